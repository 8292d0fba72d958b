#pragma once

#include <juce_core/juce_core.h>

#include <optional>

//==============================================================================
/** What ties page events to the game's own top-level document, and the
    host's events to it.

    The web engine lets every frame of the page post to the bridge, and lets
    a page of another origin, or a game-origin document its server isolates,
    take the view's place; the native side cannot tell their messages apart.
    So:
    - each editor makes a secret and a post prefix, which only the bootstrap
      script knows (it runs only in the game's top-level document, before the
      page's own scripts). Every post it makes starts with the prefix; the
      engine drops posts without it where they arrive, before the host reads
      a byte of them (a frame's flood costs the host nothing);
    - each game document makes a key of its own as it starts and registers
      it with the secret ("lwDocumentKey"); the editor takes one registration
      for each game document it allowed to load;
    - the game's emitEvent wraps each page event as {"lwKey": key,
      "payload": ...}, and only events that carry the current document's key
      reach a handler. Whatever else posts to the bridge is dropped without a
      trace;
    - the host's events go to that document only, through a function its
      bootstrap made under a name derived from the key (deliveryScript): no
      other document has it, and none is sent anything before a document has
      registered.
    The key ends with its document: at the next document the view commits to,
    and whenever the view goes. A key the page hands on (to a frame, to
    another page) is of no use.

    Message thread; the static functions are pure.
*/
class PageEventKey
{
public:
    /** A fresh secret and post prefix: 128 bits each from the system's
        secure random source, as hex. If that source fails, no secret: every
        page event is then dropped, and nothing is sent to the page.
    */
    PageEventKey();

    /** For tests: a given secret and prefix. */
    PageEventKey (const juce::String& secretText, const juce::String& postPrefixText)
        : secret (secretText), postPrefix (postPrefixText) {}

    /** What the bootstrap script carries. */
    const juce::String& getText() const noexcept        { return secret; }
    const juce::String& getPostPrefix() const noexcept  { return postPrefix; }

    /** A game document was allowed to load: its registration is taken. */
    void gameDocumentComing() noexcept                  { registrationOpen = true; }

    /** The view committed to a new document: the old one's key ends. A
        registration allowed for a game address stays open for a document
        there; anywhere else it closes.
    */
    void documentCommitted (bool atGameAddress)         { documentKey = {}; registrationOpen = registrationOpen && atGameAddress; }

    /** No document of this view is shown any more (the view has gone, or is
        made afresh): its key ends, and nothing registers until a game
        document is allowed again.
    */
    void documentGone()                                 { documentKey = {}; registrationOpen = false; }

    /** The bootstrap's "lwDocumentKey" event: {"lwKey": secret, "payload":
        the document's key (32 hex digits)}. True if taken: once for each
        game document, and only with the secret.
    */
    bool registerDocument (const juce::var& event);

    /** True while a game document is registered: only then is anything sent to the page. */
    bool hasDocument() const noexcept                   { return documentKey.isNotEmpty(); }

    /** The event's own payload if it carries the current document's key, else nothing. */
    std::optional<juce::var> unwrap (const juce::var& wrapped) const;

    /** The script that hands events to the registered document, and to no
        other; empty when none is registered.
    */
    juce::String deliveryScript (const std::vector<std::pair<juce::Identifier, juce::var>>& events) const;

    /** What the page's wrapped emitEvent sends (for tests). */
    static juce::var wrap (const juce::String& keyText, const juce::var& payload);

    /** The script that calls the delivery function of the document whose key
        is given with the events, in order; a document without that function
        runs nothing of it. Pure.
    */
    static juce::String deliveryScript (const juce::String& documentKeyText,
                                        const std::vector<std::pair<juce::Identifier, juce::var>>& events);

    /** The bootstrap's registration event. */
    static constexpr const char* registrationEventName = "lwDocumentKey";

private:
    static std::optional<juce::var> open (const juce::var& wrapped, const juce::String& expectedKey);

    juce::String secret, postPrefix, documentKey;
    bool registrationOpen = false;
};

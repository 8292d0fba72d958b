#include "PageEventKey.h"

#include "SecureRandom.h"

namespace
{
    const juce::Identifier keyProperty { "lwKey" }, payloadProperty { "payload" };
}

PageEventKey::PageEventKey()
{
    juce::uint8 bytes[32] {};

    // Without a secret every page event is dropped (nothing matches an empty
    // key): a bridge that does nothing is safe, a guessable secret is not.
    if (fillWithSecureRandomBytes (bytes, sizeof (bytes)))
    {
        secret = juce::String::toHexString (bytes, 16, 0);
        postPrefix = "lw" + juce::String::toHexString (bytes + 16, 16, 0) + ":";
    }
    else
    {
        juce::Logger::writeToLog ("Lutewyrm: the system's random source failed; page events are disabled");
    }
}

std::optional<juce::var> PageEventKey::open (const juce::var& wrapped, const juce::String& expectedKey)
{
    auto* object = wrapped.getDynamicObject();

    if (object == nullptr || expectedKey.isEmpty())
        return std::nullopt;

    const auto& given = object->getProperty (keyProperty);

    if (! given.isString() || given.toString() != expectedKey)
        return std::nullopt;

    return object->getProperty (payloadProperty);
}

bool PageEventKey::registerDocument (const juce::var& event)
{
    if (! registrationOpen)
        return false;

    const auto key = open (event, secret);

    // The document's own key: as long and as random as the secret.
    if (! key.has_value() || ! key->isString() || key->toString().length() != 32
         || ! key->toString().containsOnly ("0123456789abcdef") || key->toString() == secret)
        return false;

    documentKey = key->toString();
    registrationOpen = false;
    return true;
}

std::optional<juce::var> PageEventKey::unwrap (const juce::var& wrapped) const
{
    return open (wrapped, documentKey);
}

juce::var PageEventKey::wrap (const juce::String& keyText, const juce::var& payload)
{
    auto object = std::make_unique<juce::DynamicObject>();
    object->setProperty (keyProperty, keyText);
    object->setProperty (payloadProperty, payload);
    return object.release();
}

juce::String PageEventKey::deliveryScript (const std::vector<std::pair<juce::Identifier, juce::var>>& events) const
{
    return hasDocument() ? deliveryScript (documentKey, events) : juce::String();
}

juce::String PageEventKey::deliveryScript (const juce::String& documentKeyText,
                                           const std::vector<std::pair<juce::Identifier, juce::var>>& events)
{
    juce::Array<juce::var> list;
    list.ensureStorageAllocated ((int) events.size());

    for (auto& [name, payload] : events)
        list.add (juce::Array<juce::var> { name.toString(), payload });

    // The key is 32 hex digits (registerDocument takes no other), and the
    // events are ASCII JSON: nothing in either can leave its place. A
    // document without the function takes nothing (the call is optional).
    // One call, no function of its own: the engine compiles every script it
    // is handed afresh, and a function inside it is compiled a second time
    // when it runs.
    return "window.__lutewyrm_" + documentKeyText + "?.("
         + juce::JSON::toString (list, juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)
                                                                .withEncoding (juce::JSON::Encoding::ascii))
         + ");";
}

#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include "editor/bridge/PageEventKey.h"
#include "support/MessageThread.h"

#include <sys/random.h>

// Only the game's own documents may use the bridge: every page event carries
// the key of the document that sent it.

namespace
{
    const juce::String prefix ("lwprefix:"),
                       secret ("0123456789abcdef0123456789abcdef"),
                       documentA ("aaaaaaaaaaaaaaaa0000000000000001"),
                       documentB ("bbbbbbbbbbbbbbbb0000000000000002");

    bool passes (const PageEventKey& key, const juce::String& keyText)
    {
        return key.unwrap (PageEventKey::wrap (keyText, juce::var ("p"))).has_value();
    }
}

TEST (PageEventKey, OnlyEventsCarryingTheDocumentsKeyGetThrough)
{
    PageEventKey key (secret, prefix);
    key.gameDocumentComing();
    ASSERT_TRUE (key.registerDocument (PageEventKey::wrap (secret, documentA)));

    const auto payload = juce::JSON::parse (R"({"state": "s"})");
    const auto opened = key.unwrap (PageEventKey::wrap (documentA, payload));
    ASSERT_TRUE (opened.has_value());
    EXPECT_EQ (juce::JSON::toString (*opened, true), juce::JSON::toString (payload, true));

    for (auto* forged : { R"({"state": "s"})",
                          R"({"lwKey": "0123456789abcdef0123456789abcdef", "payload": {"state": "s"}})",     // the secret itself
                          R"({"lwKey": "aaaaaaaaaaaaaaaa000000000000000A", "payload": {"state": "s"}})",
                          R"({"lwKey": "", "payload": {}})",
                          R"({"lwKey": null, "payload": {}})",
                          R"({"lwKey": ["aaaaaaaaaaaaaaaa0000000000000001"], "payload": {}})",
                          R"({"payload": {"state": "s"}})",
                          R"(["aaaaaaaaaaaaaaaa0000000000000001", {}])",
                          R"("aaaaaaaaaaaaaaaa0000000000000001")",
                          "null" })
        EXPECT_FALSE (key.unwrap (juce::JSON::parse (forged)).has_value()) << forged;

    // A missing payload inside a sealed event reads as nothing, as a missing field does.
    EXPECT_TRUE (key.unwrap (juce::JSON::parse (R"({"lwKey": "aaaaaaaaaaaaaaaa0000000000000001"})"))->isVoid());
}

TEST (PageEventKey, EachGameDocumentRegistersOneKeyThatEndsWithIt)
{
    PageEventKey key (secret, prefix);

    // Nothing registers before a game document was allowed to load.
    EXPECT_FALSE (key.registerDocument (PageEventKey::wrap (secret, documentA)));
    EXPECT_FALSE (passes (key, documentA));

    // Only with the secret, and only a key as long and random-looking as it.
    key.gameDocumentComing();
    for (auto* bad : { R"({"lwKey": "0123456789abcdef0123456789abcdeF", "payload": "aaaaaaaaaaaaaaaa0000000000000001"})",
                       R"({"lwKey": "0123456789abcdef0123456789abcdef", "payload": "short"})",
                       R"({"lwKey": "0123456789abcdef0123456789abcdef", "payload": "AAAAAAAAAAAAAAAA0000000000000001"})",
                       R"({"lwKey": "0123456789abcdef0123456789abcdef", "payload": "0123456789abcdef0123456789abcdef"})",
                       R"({"lwKey": "0123456789abcdef0123456789abcdef", "payload": 12})",
                       R"({"lwKey": "0123456789abcdef0123456789abcdef"})" })
        EXPECT_FALSE (key.registerDocument (juce::JSON::parse (bad))) << bad;

    // One registration for the document; a second one changes nothing.
    EXPECT_TRUE (key.registerDocument (PageEventKey::wrap (secret, documentA)));
    EXPECT_FALSE (key.registerDocument (PageEventKey::wrap (secret, documentB)));
    EXPECT_TRUE (passes (key, documentA));
    EXPECT_FALSE (passes (key, documentB));

    // The next game document (a reload): the old key works until the view
    // commits to the new document, which then registers its own.
    key.gameDocumentComing();
    EXPECT_TRUE (passes (key, documentA));
    key.documentCommitted (true);
    EXPECT_FALSE (passes (key, documentA));
    EXPECT_FALSE (key.hasDocument());
    EXPECT_TRUE (key.registerDocument (PageEventKey::wrap (secret, documentB)));
    EXPECT_FALSE (passes (key, documentA));
    EXPECT_TRUE (passes (key, documentB));

    // A game address whose document never registers (its server isolates
    // it): nothing works, and the registration stays open for it only.
    key.gameDocumentComing();
    key.documentCommitted (true);
    EXPECT_FALSE (passes (key, documentB));
    EXPECT_FALSE (key.hasDocument());

    // Any other document ends the registration too.
    key.documentCommitted (false);
    EXPECT_FALSE (key.registerDocument (PageEventKey::wrap (secret, documentA)));

    // The view leaves the game: no key works, and nothing registers.
    key.gameDocumentComing();
    ASSERT_TRUE (key.registerDocument (PageEventKey::wrap (secret, documentA)));
    key.documentGone();
    EXPECT_FALSE (passes (key, documentA));
    EXPECT_FALSE (key.hasDocument());
    EXPECT_FALSE (key.registerDocument (PageEventKey::wrap (secret, documentB)));
}

// The host's events go to the registered document's own function, and to
// nothing before a document has registered.
TEST (PageEventKey, EventsGoOnlyToTheRegisteredDocument)
{
    PageEventKey key (secret, prefix);
    // A device name with a quote, a backslash, a character beyond ASCII and a
    // line terminator: each arrives as an escape.
    auto entry = std::make_unique<juce::DynamicObject>();
    entry->setProperty ("id", 0);
    entry->setProperty ("name", juce::String::fromUTF8 ("L\xc3\xbcte \"\\\xe2\x80\xa8"));
    auto lists = std::make_unique<juce::DynamicObject>();
    lists->setProperty ("outputs", juce::Array<juce::var> { juce::var (entry.release()) });
    lists->setProperty ("inputs", juce::Array<juce::var>());

    const std::vector<std::pair<juce::Identifier, juce::var>> events {
        { "midiReceive", juce::JSON::parse (R"({"port": 0, "data": [144, 60, 100], "time": 12.5})") },
        { "midiPortsChanged", juce::var (lists.release()) },
    };

    EXPECT_EQ (key.deliveryScript (events), juce::String());

    key.gameDocumentComing();
    ASSERT_TRUE (key.registerDocument (PageEventKey::wrap (secret, documentA)));
    EXPECT_EQ (key.deliveryScript (events),
               juce::String ("window.__lutewyrm_aaaaaaaaaaaaaaaa0000000000000001?.(")
               + R"([["midiReceive",{"port":0,"data":[144,60,100],"time":12.5}],)"
               + R"(["midiPortsChanged",{"outputs":[{"id":0,"name":"L\u00fcte \"\\\u2028"}],"inputs":[]}]]);)");

    key.documentCommitted (false);
    EXPECT_EQ (key.deliveryScript (events), juce::String());
}

TEST (PageEventKey, EveryEditorHasAFreshUnguessableKey)
{
    const PageEventKey a, b;
    EXPECT_NE (a.getText(), b.getText());
    EXPECT_NE (a.getPostPrefix(), b.getPostPrefix());

    for (auto* key : { &a, &b })
    {
        EXPECT_EQ (key->getText().length(), 32);
        EXPECT_TRUE (key->getText().containsOnly ("0123456789abcdef"));

        // The prefix is as unguessable as the secret, and is not the secret.
        EXPECT_EQ (key->getPostPrefix().length(), 35);
        EXPECT_FALSE (key->getPostPrefix().contains (key->getText()));
    }
}

// Run by the unit_key_without_random_source test, with a getrandom that fails.
TEST (PageEventKey, WithoutARandomSourceEveryEventIsDropped)
{
    if (juce::SystemStats::getEnvironmentVariable ("LUTEWYRM_RANDOM_FAILS", {}) != "1")
        GTEST_SKIP() << "needs the preloaded failing getrandom";

    char probe[4];
    ASSERT_EQ (getrandom (probe, sizeof (probe), 0), -1) << "the random source did not fail";

    PageEventKey key;
    EXPECT_EQ (key.getText(), juce::String());

    // Not the all-zero secret of untouched bytes, nor an empty one: no
    // document can register, so no event gets through.
    key.gameDocumentComing();
    for (auto& guess : { juce::String(), juce::String::repeatedString ("0", 32) })
    {
        EXPECT_FALSE (key.registerDocument (PageEventKey::wrap (guess, documentA))) << guess;
        EXPECT_FALSE (passes (key, documentA));
        EXPECT_FALSE (passes (key, guess));
    }
}

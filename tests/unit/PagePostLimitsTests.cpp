#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include "editor/bridge/PagePostLimits.h"

#include <string>

// What one post from the page may hold before the host parses it, and the
// bytes a second a view takes.

namespace
{
    // Built as std::string: appending to a juce::String a megabyte long
    // copies it over and over.

    /** {"k0":0,"k1":0,...} with n keys. */
    juce::String objectWithKeys (int n)
    {
        std::string text ("{");
        for (int i = 0; i < n; ++i)
            text += (i > 0 ? ",\"k" : "\"k") + std::to_string (i) + "\":0";
        return juce::String (text + "}");
    }

    juce::String nested (int depth)
    {
        return juce::String::repeatedString ("[", depth) + juce::String::repeatedString ("]", depth);
    }

    juce::String arrayOf (int values)
    {
        std::string text ("[");
        for (int i = 0; i < values; ++i)
            text += (i > 0 ? ",1" : "1");
        return juce::String (text + "]");
    }
}

TEST (PagePostLimits, PostsPastALimitAreRefusedUnread)
{
    const PagePostLimits::Limits limits { 8, 5, 9, 20 };

    struct Case { juce::String json; bool within; };

    const Case cases[] = {
        // Keys in one object: up to five.
        { objectWithKeys (5),                                                    true },
        { objectWithKeys (6),                                                    false },
        // Keys in the whole post: up to nine, however they are spread.
        { "[" + objectWithKeys (5) + "," + objectWithKeys (4) + "]",             true },
        { "[" + objectWithKeys (5) + "," + objectWithKeys (5) + "]",             false },
        // Nesting: up to eight levels of arrays and objects.
        { nested (8),                                                            true },
        { nested (9),                                                            false },
        { "{\"a\":" + nested (7) + "}",                                          true },
        { "{\"a\":" + nested (8) + "}",                                          false },
        // Values, counted by the containers and what separates elements:
        // up to twenty.
        { arrayOf (20),                                                          true },
        { arrayOf (21),                                                          false },
        // What is inside a string is text: brackets, colons, commas, quotes.
        { "{\"a\":\"{[:,:,:,:,:,:,:]} \\\" :,\"}",                               true },
        { "[\"\\\\\",{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5}]",                true },
        { "[\"\\\\\",{\"a\":1,\"b\":2,\"c\":3,\"d\":4,\"e\":5,\"f\":6}]",        false },
        // A colon outside any object follows no key: refused. Other text that
        // is not JSON is left to the parser, which refuses it.
        { "}}]]::",                                                              false },
        { "}}]],,",                                                              true },
        { "",                                                                    true },
    };

    for (auto& c : cases)
        EXPECT_EQ (PagePostLimits::isWithin (c.json, limits), c.within) << c.json;
}

TEST (PagePostLimits, TheDefaultsTakeWhatTheGameSendsAndRefuseAFloodOfKeys)
{
    // A game's own event: a few keys, a long sysex, nested settings.
    const auto sysex = "{\"eventId\":\"midiSend\",\"payload\":{\"lwKey\":\"k\",\"payload\":{\"port\":0,\"data\":"
                       + arrayOf (100000) + ",\"time\":1}}}";
    EXPECT_TRUE (PagePostLimits::isWithin (sysex));
    EXPECT_TRUE (PagePostLimits::isWithin ("{\"eventId\":\"lwStateChanged\",\"payload\":{\"lwKey\":\"k\",\"payload\":{\"state\":"
                                           + objectWithKeys (1000) + "}}}"));

    // Under a megabyte of short keys in one object.
    EXPECT_FALSE (PagePostLimits::isWithin (objectWithKeys (120000)));
    EXPECT_FALSE (PagePostLimits::isWithin (nested (100)));
}

TEST (PagePostLimits, ABudgetTakesItsBytesASecondAndNoMore)
{
    PagePostLimits::ByteBudget budget (1000.0);

    // A full second's worth at once, then nothing until time has passed.
    EXPECT_TRUE (budget.take (600, 0.0));
    EXPECT_TRUE (budget.take (400, 0.0));
    EXPECT_FALSE (budget.take (1, 0.0));

    // A tenth of a second gives back a tenth.
    EXPECT_FALSE (budget.take (101, 100.0));
    EXPECT_TRUE (budget.take (100, 100.0));
    EXPECT_FALSE (budget.take (1, 100.0));

    // A long pause fills it up to one second's worth, never more.
    EXPECT_FALSE (budget.take (1001, 60000.0));
    EXPECT_TRUE (budget.take (1000, 60000.0));
}

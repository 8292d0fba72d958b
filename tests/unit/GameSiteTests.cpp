#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include "editor/view/GameSite.h"
#include "editor/view/NavigationRules.h"
#include "editor/view/OfflinePage.h"
#include "support/MessageThread.h"

#include <regex>

// What keeps remote content inside the game's bounds: the game origin and the
// navigation rules, the offline page, and links handed to the user's browser.

using Navigation = GameSite::Navigation;

TEST (GameSite, OriginsAreWrittenAsBrowsersWriteThem)
{
    struct Case { const char* url; const char* origin; };

    const Case cases[] = {
        { "https://game.example/rpg",                 "https://game.example" },
        { "HTTPS://Game.Example:443/rpg?x=1#y",       "https://game.example" },
        { "https://game.example:8443",                "https://game.example:8443" },
        { "http://127.0.0.1:47631/rpg",               "http://127.0.0.1:47631" },
        { "http://127.0.0.1:80/rpg",                  "http://127.0.0.1" },
        { "http://user:secret@game.example/rpg",      "http://game.example" },
        { "https://evil.example@game.example/",       "https://game.example" },
        { "https://game.example@evil.example/",       "https://evil.example" },
        { "https://game.example\\@evil.example/",     "https://game.example" },    // \ ends the authority, as in browsers
        { "http://[::1]:8080/x",                      "http://[::1]:8080" },
        { "https://game.example:0443/",               "https://game.example" },
        { "https://game.example:/",                   "https://game.example" },
        { "https://game.example:99999/",              "" },
        { "https://game.example:12ab/",               "" },
        { "https:///rpg",                             "" },
        { "file:///etc/passwd",                       "" },
        { "javascript:alert(1)",                      "" },
        { "data:text/html,hi",                        "" },
        { "about:blank",                              "" },
        { "ftp://game.example/",                      "" },
        { "",                                         "" },
    };

    for (auto& c : cases)
        EXPECT_EQ (GameSite::originOf (c.url), juce::String (c.origin)) << c.url;
}

TEST (GameSite, NavigationsStayOnTheGameOrGoToTheBrowser)
{
    const auto site = GameSite::make ("https://game.example/rpg", { "https://Login.Example", "https://x.example/path", "nonsense" });
    EXPECT_EQ (site.allowedOrigins, juce::StringArray ("https://login.example"));   // only real origins count

    struct Case { const char* url; Navigation expected; };

    const Case cases[] = {
        { "https://game.example/rpg",          Navigation::showInView },
        { "https://game.example/other?page=2", Navigation::showInView },
        { "https://login.example/authorize",   Navigation::showInView },
        { "http://game.example/rpg",           Navigation::openInBrowser },     // another scheme is another origin
        { "https://game.example:8443/rpg",     Navigation::openInBrowser },
        { "https://wiki.example/help",         Navigation::openInBrowser },
        { "https://x.example/path",            Navigation::openInBrowser },
        { "mailto:bard@game.example",          Navigation::refuse },
        { "file:///home/player/.profile",      Navigation::refuse },
        { "javascript:void(0)",                Navigation::refuse },
        { "steam://run/1",                     Navigation::refuse },
    };

    for (auto& c : cases)
        EXPECT_EQ (site.classify (c.url), c.expected) << c.url;

    EXPECT_TRUE (site.isGameAddress ("https://GAME.example/x"));
    EXPECT_FALSE (site.isGameAddress ("https://login.example/authorize"));
}

// The engine's list for the top frame: every http(s) document stopped before
// its request, then the game's origin and the allowed ones let through;
// pings to the game's origin only.
TEST (NavigationRules, TheTopFrameMayLoadTheGameAndAllowedOriginsOnly)
{
    const auto site = GameSite::make ("http://127.0.0.1:8123/rpg", { "https://login.example" });
    const auto text = NavigationRules::forSite (site);

    EXPECT_EQ (text,
               R"([{"trigger":{"url-filter":"^https?://","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"block"}},)"
               R"({"trigger":{"url-filter":"^http://127\\.0\\.0\\.1:8123/","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"ignore-previous-rules"}},)"
               R"({"trigger":{"url-filter":"^https://login\\.example/","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"ignore-previous-rules"}},)"
               R"({"trigger":{"url-filter":".*","resource-type":["ping"]},"action":{"type":"block"}},)"
               R"({"trigger":{"url-filter":"^http://127\\.0\\.0\\.1:8123/","resource-type":["ping"]},"action":{"type":"ignore-previous-rules"}}])");
    EXPECT_TRUE (juce::JSON::parse (text).isArray());

    // The engine reads each pattern as a regular expression over the whole
    // address; these are what it must and must not let through.
    struct Case { const char* origin; const char* url; bool matches; };

    const Case cases[] = {
        { "http://127.0.0.1:8123", "http://127.0.0.1:8123/rpg",               true },
        { "http://127.0.0.1:8123", "http://127.0.0.1:8123/",                  true },
        { "http://127.0.0.1:8123", "http://127.0.0.1:81234/rpg",              false },   // a longer port
        { "http://127.0.0.1:8123", "http://127.0.0.1:8123@evil.example/",     false },   // a user name
        { "http://127.0.0.1:8123", "http://127a0b0c1:8123/rpg",               false },   // dots are dots
        { "http://127.0.0.1:8123", "https://127.0.0.1:8123/rpg",              false },
        { "http://127.0.0.1:8123", "http://evil.example/http://127.0.0.1:8123/", false },
        { "http://[::1]:8123",     "http://[::1]:8123/rpg",                   true },
        { "http://[::1]:8123",     "http://1:8123/rpg",                       false },
        { "https://game.example",  "https://game.example/rpg?x=1",            true },
        { "https://game.example",  "https://game.example.evil.example/rpg",   false },
    };

    for (auto& c : cases)
    {
        const std::regex pattern (NavigationRules::originPattern (c.origin).toStdString(), std::regex::icase);
        EXPECT_EQ (std::regex_search (std::string (c.url), pattern), c.matches) << c.origin << " / " << c.url;
    }

    // With no allowed origins (or the game's own listed again) one lift only.
    EXPECT_EQ (NavigationRules::forSite (GameSite::make ("https://game.example/rpg", { "https://game.example" }))
                   .length() - NavigationRules::forSite (GameSite::make ("https://game.example/rpg")).length(), 0);
}

//==============================================================================
TEST (OfflinePage, WaitsLongerAfterEachFailure)
{
    const int expected[] = { 2, 2, 4, 8, 16, 32, 60, 60, 60 };

    for (int failures = 0; failures < 9; ++failures)
        EXPECT_EQ (OfflinePage::retryDelaySeconds (failures), expected[failures]) << failures;

    EXPECT_EQ (OfflinePage::retryDelaySeconds (1000), 60);
}

TEST (OfflinePage, ShowsTheAddressAndErrorAsText)
{
    const auto page = OfflinePage::compose ("<p data-a=\"{{address}}\">{{error}}</p><i>{{retrySeconds}}</i>{{other}}",
                                            "https://game.example/rpg?a=1&b=\"2\"",
                                            "Could not connect: <b>refused</b> {{address}}", 8);
    EXPECT_EQ (page, "<p data-a=\"https://game.example/rpg?a=1&amp;b=&quot;2&quot;\">"
                     "Could not connect: &lt;b&gt;refused&lt;/b&gt; {{address}}</p><i>8</i>{{other}}");

    // The real template has all three places, and the data: address carries it byte for byte.
    const auto real = OfflinePage::compose (OfflinePage::getTemplate(), "https://game.example/rpg", "Connection refused", 4);
    EXPECT_TRUE (real.contains ("data-address=\"https://game.example/rpg\""));
    EXPECT_TRUE (real.contains ("data-retry-seconds=\"4\""));
    EXPECT_TRUE (real.contains (">Connection refused<"));
    EXPECT_FALSE (real.contains ("{{"));

    const auto address = OfflinePage::toDataAddress (real);
    ASSERT_TRUE (address.startsWith ("data:text/html;charset=utf-8;base64,"));
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE (juce::Base64::convertFromBase64 (decoded, address.fromFirstOccurrenceOf (",", false, false)));
    EXPECT_EQ (decoded.toUTF8(), real);
}

//==============================================================================
// The browser launcher hands the address to the shell; on Linux the framework
// is patched to single-quote it, so nothing in it runs as a command.
TEST (ExternalLinks, AddressesReachTheBrowserVerbatim)
{
    const auto dir = juce::File::createTempFile ("links");
    ASSERT_TRUE (dir.createDirectory());
    const auto log = dir.getChildFile ("opened.txt"), marker = dir.getChildFile ("pwned");
    const auto stub = dir.getChildFile ("xdg-open");
    ASSERT_TRUE (stub.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$#:$1\" >> \"" + log.getFullPathName() + "\"\n", false, false, "\n"));
    ASSERT_TRUE (stub.setExecutePermission (true));

    const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", {});
    setenv ("PATH", (dir.getFullPathName() + ":" + path).toRawUTF8(), 1);

    const juce::String addresses[] = {
        "https://wiki.example/help?page=1&lang=en#top",
        "https://evil.example/$(touch " + marker.getFullPathName() + ")",
        "https://evil.example/`touch " + marker.getFullPathName() + "`",
        "https://evil.example/a'b\"c;touch " + marker.getFullPathName() + ";$HOME",
    };

    for (auto& address : addresses)
        EXPECT_TRUE (juce::Process::openDocument (address, {}));

    ASSERT_TRUE (waitFor ([&] { return juce::StringArray::fromLines (log.loadFileAsString().trim()).size() >= 4; }))
        << "the browser stub was not started four times";

    setenv ("PATH", path.toRawUTF8(), 1);

    auto lines = juce::StringArray::fromLines (log.loadFileAsString().trim());
    lines.sort (false);
    juce::StringArray expected;
    for (auto& address : addresses)
        expected.add ("1:" + address);
    expected.sort (false);

    EXPECT_EQ (lines, expected);
    EXPECT_FALSE (marker.exists());
    dir.deleteRecursively();
}

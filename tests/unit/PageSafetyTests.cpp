#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include "editor/GameSite.h"
#include "editor/NavigationRules.h"
#include "editor/OfflinePage.h"
#include "editor/PageEventKey.h"
#include "editor/SaveFileName.h"
#include "support/MessageThread.h"

#include <regex>
#include <sys/random.h>
#include <thread>

// What keeps remote content inside the game's bounds: the game origin and the
// navigation rules, the page-event key, the offline page, and safe file names.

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
// its request, then the game's origin and the allowed ones let through.
TEST (NavigationRules, TheTopFrameMayLoadTheGameAndAllowedOriginsOnly)
{
    const auto site = GameSite::make ("http://127.0.0.1:8123/rpg", { "https://login.example" });
    const auto text = NavigationRules::forSite (site);

    EXPECT_EQ (text,
               R"([{"trigger":{"url-filter":"^https?://","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"block"}},)"
               R"({"trigger":{"url-filter":"^http://127\\.0\\.0\\.1:8123/","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"ignore-previous-rules"}},)"
               R"({"trigger":{"url-filter":"^https://login\\.example/","resource-type":["document"],"load-context":["top-frame"]},"action":{"type":"ignore-previous-rules"}}])");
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
namespace
{
    const juce::String secret ("0123456789abcdef0123456789abcdef"),
                       documentA ("aaaaaaaaaaaaaaaa0000000000000001"),
                       documentB ("bbbbbbbbbbbbbbbb0000000000000002");

    bool passes (const PageEventKey& key, const juce::String& keyText)
    {
        return key.unwrap (PageEventKey::wrap (keyText, juce::var ("p"))).has_value();
    }
}

TEST (PageEventKey, OnlyEventsCarryingTheDocumentsKeyGetThrough)
{
    PageEventKey key (secret);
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
    PageEventKey key (secret);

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

    // The next game document (a reload): its key replaces the old one.
    key.gameDocumentComing();
    EXPECT_TRUE (passes (key, documentA));          // until the new document registers
    EXPECT_TRUE (key.registerDocument (PageEventKey::wrap (secret, documentB)));
    EXPECT_FALSE (passes (key, documentA));
    EXPECT_TRUE (passes (key, documentB));

    // The view leaves the game: no key works, and nothing registers.
    key.documentGone();
    EXPECT_FALSE (passes (key, documentB));
    EXPECT_FALSE (key.registerDocument (PageEventKey::wrap (secret, documentA)));
}

TEST (PageEventKey, EveryEditorHasAFreshUnguessableKey)
{
    const PageEventKey a, b;
    EXPECT_NE (a.getText(), b.getText());

    for (auto& key : { a.getText(), b.getText() })
    {
        EXPECT_EQ (key.length(), 32);
        EXPECT_TRUE (key.containsOnly ("0123456789abcdef"));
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
    EXPECT_FALSE (key.isUsable());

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
TEST (SaveFileName, OnlyOneSafeNameInsideTheChosenFolder)
{
    struct Case { juce::String suggested, safe; };

    const Case cases[] = {
        { "song.txt",                    "song.txt" },
        { "../x.txt",                    "x.txt" },
        { "../.profile",                 "profile" },
        { ".bash_aliases",               "bash_aliases" },
        { " . .hidden.txt",              "hidden.txt" },
        { "/etc/passwd",                 "passwd" },
        { "a/b.txt",                     "b.txt" },
        { "..\\..\\Windows\\win.ini",    "win.ini" },
        { "C:\\Users\\me\\notes.txt",    "notes.txt" },
        { "C:notes.txt",                 "Cnotes.txt" },
        { "two\nlines.txt",              "twolines.txt" },
        { "tab\there\r.txt",             "tabhere.txt" },
        { "what?<is>|this*\".txt",       "whatisthis.txt" },
        { "..",                          "lutewyrm.txt" },
        { ".",                           "lutewyrm.txt" },
        { "notes/",                      "lutewyrm.txt" },
        { "\n",                          "lutewyrm.txt" },
        { "   ",                         "lutewyrm.txt" },
        { "trailing. . ",                "trailing" },
        { "NUL.txt",                     "_NUL.txt" },
        { "con",                         "_con" },
        { "com1.log",                    "_com1.log" },
        { "com0.log",                    "com0.log" },
        { "console.txt",                 "console.txt" },
        { juce::String::fromUTF8 ("Lut\xc3\xa9 \xe2\x99\xaa.txt"), juce::String::fromUTF8 ("Lut\xc3\xa9 \xe2\x99\xaa.txt") },
        { juce::String::repeatedString ("a", 300) + ".txt", juce::String::repeatedString ("a", 196) + ".txt" },
        { "CONIN$.txt",                  "_CONIN$.txt" },
        { "conout$",                     "_conout$" },
        { juce::String::fromUTF8 ("COM\xc2\xb9.txt"), juce::String::fromUTF8 ("_COM\xc2\xb9.txt") },
        { juce::String::fromUTF8 ("lpt\xc2\xb3"),     juce::String::fromUTF8 ("_lpt\xc2\xb3") },
        { juce::String::fromUTF8 ("COM\xc2\xb4.txt"), juce::String::fromUTF8 ("COM\xc2\xb4.txt") },    // only 1-3 as superscripts
        // U+202E would show "notes\u202Etxt.bat" as "notestab.txt"; soft hyphen, zero-width
        // space, BOM, word joiner, isolates and tag characters are invisible too.
        { juce::String::fromUTF8 ("notes\xe2\x80\xaetxt.bat"),                       "notestxt.bat" },
        { juce::String::fromUTF8 ("a\xc2\xad" "b\xe2\x80\x8b" "c\xef\xbb\xbf" "d\xe2\x81\xa0" "e\xe2\x81\xa6" "f\xf3\xa0\x80\x81.txt"), "abcdef.txt" },
        { juce::String::fromUTF8 ("\xe2\x80\x8f.bashrc"),                             "bashrc" },
    };

    for (auto& c : cases)
        EXPECT_EQ (safeSaveFileName (c.suggested), c.safe) << c.suggested;
}

TEST (SaveFileName, FitsInTheFileSystemsNameLimitWithItsExtension)
{
    // Linux file systems take 255 bytes of UTF-8; 200 four-byte characters
    // are 800. The cut never splits a character and keeps the extension.
    const auto fourByte = juce::String::charToString ((juce::juce_wchar) 0x1f3b5);      // a musical note
    const auto twoByte = juce::String::charToString ((juce::juce_wchar) 0xe9);

    struct Case { juce::String suggested; int characters; juce::String extension; };

    const Case cases[] = {
        { juce::String::repeatedString (fourByte, 200) + ".txt",  (255 - 4) / 4 + 4, ".txt" },
        { juce::String::repeatedString (twoByte, 300) + ".song",  (255 - 5) / 2 + 5, ".song" },
        { juce::String::repeatedString (fourByte, 100),           255 / 4,           "" },
        { "x" + juce::String::repeatedString (fourByte, 70),      1 + (255 - 1) / 4, "" },
    };

    for (auto& c : cases)
    {
        const auto safe = safeSaveFileName (c.suggested);
        EXPECT_LE (safe.getNumBytesAsUTF8(), (size_t) 255);
        EXPECT_EQ (safe.length(), c.characters);
        EXPECT_TRUE (safe.endsWith (c.extension)) << safe;
        EXPECT_EQ (juce::String::fromUTF8 (safe.toRawUTF8()), safe);      // whole characters only
    }
}

TEST (SaveFileName, TheDialogNeverStartsInAHiddenPlace)
{
    // The dialog's folder comes from the XDG user folders under HOME.
    const auto home = juce::File::createTempFile ("home");
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    struct Case { const char* desktopLine; const char* folders; const char* expected; };

    const Case cases[] = {
        { nullptr,                               "",                    "" },           // nothing: home
        { nullptr,                               "Desktop",             "Desktop" },
        { "XDG_DESKTOP_DIR=\"$HOME/\"",           "Documents",           "Documents" },
        { "XDG_DESKTOP_DIR=\"$HOME/\"",           "",                    "" },
        { "XDG_DESKTOP_DIR=\"$HOME/.cache/d\"",   ".cache/d Documents",  "Documents" },
        { "XDG_DESKTOP_DIR=\"$HOME/Desk\"",       "Desk",                "Desk" },
    };

    for (auto& c : cases)
    {
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory());

        for (auto& folder : juce::StringArray::fromTokens (c.folders, false))
            ASSERT_TRUE (home.getChildFile (folder).createDirectory());

        if (c.desktopLine != nullptr)
        {
            ASSERT_TRUE (home.getChildFile (".config").createDirectory());
            ASSERT_TRUE (home.getChildFile (".config/user-dirs.dirs").replaceWithText (juce::String (c.desktopLine) + "\n"));
        }

        const auto expected = juce::String (c.expected).isEmpty() ? home : home.getChildFile (c.expected);
        EXPECT_EQ (saveDialogFolder().getFullPathName(), expected.getFullPathName()) << c.desktopLine << " / " << c.folders;
    }

    setenv ("HOME", previousHome.toRawUTF8(), 1);
    home.deleteRecursively();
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

    const auto deadline = juce::Time::getMillisecondCounter() + 60000;
    while (log.loadFileAsString().trim().isEmpty()
           || juce::StringArray::fromLines (log.loadFileAsString().trim()).size() < 4)
    {
        ASSERT_LT (juce::Time::getMillisecondCounter(), deadline) << "the browser stub was not started four times";
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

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

/*
 * Checks the two functions that decide what a page-suggested file is called and where the save
 * dialog opens. Tables of rows feed safeSaveFileName with paths, control characters, device names
 * and overlong text, and compare the whole result. A second table measures the cut in UTF-8 bytes.
 * The folder test points HOME at a scratch directory, rebuilds it for each row and puts the old
 * value back at the end, since the environment is shared by the whole process.
 */
#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include "editor/files/SaveFileName.h"

// The name and the folder of a file the page asks to save.

TEST (SaveFileName, OnlyOneSafeNameInsideTheChosenFolder)
{
    struct Case { juce::String suggested, safe; };

    // Expected results show the order of the rules. Only the part after the last slash or
    // backslash counts, so "../.profile" becomes ".profile" and then loses its leading dot. A
    // colon is no separator, it is just removed, hence "Cnotes.txt". When nothing is left, as with
    // "notes/", the fallback name is used. Device names get an underscore only when the whole part
    // before the extension matches: "com1.log" does, "com10.log" and "console.txt" do not. The
    // length rows show a limit of 200 characters including the extension: 196 + 4.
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
        { "com0.log",                    "_com0.log" },
        { "LPT0",                        "_LPT0" },
        { "com10.log",                   "com10.log" },
        { "console.txt",                 "console.txt" },
        { juce::String::fromUTF8 ("Lut\xc3\xa9 \xe2\x99\xaa.txt"), juce::String::fromUTF8 ("Lut\xc3\xa9 \xe2\x99\xaa.txt") },
        { juce::String::repeatedString ("a", 300) + ".txt", juce::String::repeatedString ("a", 196) + ".txt" },
        // What Windows would drop at the end of the cut name is dropped
        // here, so the name shown is the name saved, and no device hides
        // behind the spaces.
        { juce::String::repeatedString ("a", 198) + ". " + juce::String::repeatedString ("b", 100),
          juce::String::repeatedString ("a", 198) },
        { "COM1" + juce::String::repeatedString (" ", 300) + "x", "_COM1" },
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

// The 200-character limit is not enough for multi-byte text, so these rows need the byte limit as
// well.
TEST (SaveFileName, FitsInTheFileSystemsNameLimitWithItsExtension)
{
    // Linux file systems take 255 bytes of UTF-8; 200 four-byte characters
    // are 800. The cut never splits a character and keeps the extension.
    const auto fourByte = juce::String::charToString ((juce::juce_wchar) 0x1f3b5);      // a musical note
    const auto twoByte = juce::String::charToString ((juce::juce_wchar) 0xe9);

    struct Case { juce::String suggested; int characters; juce::String extension; };

    // Integer division gives the whole characters that fit beside the extension. In the first row
    // (255 - 4) / 4 is 62, so the name has 66 characters and 252 bytes; a 63rd note would make
    // 256. The last two rows have fewer than 200 characters, so only the byte limit can shorten
    // them.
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
        // The exact count also catches a cut that removes more than it must, which the upper bound
        // alone would let through.
        EXPECT_EQ (safe.length(), c.characters);
        EXPECT_TRUE (safe.endsWith (c.extension)) << safe;
        EXPECT_EQ (juce::String::fromUTF8 (safe.toRawUTF8()), safe);      // whole characters only
    }
}

TEST (SaveFileName, TheDialogNeverStartsInAHiddenPlace)
{
    // The dialog's folder comes from the XDG user folders under HOME.
    const auto home = juce::File::createTempFile ("home");
    // Read before HOME is replaced, so that it can be restored after the loop.
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    struct Case { const char* desktopLine; const char* folders; const char* expected; };

    // A null desktopLine means no user-dirs.dirs is written. The folders are separated by spaces,
    // and expected is relative to home. A desktop set to home itself is passed over for Documents,
    // and so is one below a hidden folder, even though ".cache/d" exists.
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
        // Folders left from the row before would change the answer: the fourth row expects home,
        // but would find the Documents made for the third.
        home.deleteRecursively();
        ASSERT_TRUE (home.createDirectory());

        // Splits at whitespace, so an empty list creates nothing. Missing parents such as ".cache"
        // are created too.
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

    // Tests that run later in this process would otherwise see a HOME that is about to be deleted.
    setenv ("HOME", previousHome.toRawUTF8(), 1);
    home.deleteRecursively();
}

#include "support/EditorHarness.h"
#include "support/ProcessInfo.h"
#include "editor/bridge/PagePostLimits.h"

#include <thread>
#include <tuple>

// What the web engine would do for the page by itself, outside the bridge:
// save files, ask for passwords, show documents its server isolated or marked
// as files, accept messages of any size, and show a page that no decision
// allowed. Real view, virtual devices, HOME and the XDG folders in a
// temporary folder of the test's own.

using Wrapper = juce::AudioProcessor::WrapperType;
using Server = PageServerEnvironment;

namespace
{
    juce::String quoted (const juce::String& text)     { return juce::JSON::toString (text); }

    juce::String run (const juce::StringArray& command)
    {
        juce::ChildProcess p;
        return p.start (command) ? p.readAllProcessOutput().trim() : juce::String();
    }

    /** HOME in a fresh temporary folder for the test's editors (the web
        engine's child takes it when it starts), with or without a download
        folder configured in the XDG user folders.
    */
    struct TemporaryHome
    {
        explicit TemporaryHome (bool withDownloadFolder)
        {
            home = juce::File::createTempFile ("home");
            home.createDirectory();
            previous = juce::SystemStats::getEnvironmentVariable ("HOME", {});
            setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

            if (withDownloadFolder)
            {
                home.getChildFile ("Downloads").createDirectory();
                home.getChildFile (".config").createDirectory();
                home.getChildFile (".config/user-dirs.dirs").replaceWithText ("XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n");
            }
        }

        ~TemporaryHome()
        {
            setenv ("HOME", previous.toRawUTF8(), 1);
            home.deleteRecursively();
        }

        /** Files under HOME whose names hold any of these parts. */
        juce::StringArray filesNamed (const juce::StringArray& parts) const
        {
            juce::StringArray found;

            for (const auto& entry : juce::RangedDirectoryIterator (home, true, "*", juce::File::findFiles))
                for (auto& part : parts)
                    if (entry.getFile().getFileName().contains (part))
                        found.add (entry.getFile().getFullPathName());

            return found;
        }

        juce::File home;
        juce::String previous;
    };

}

//==============================================================================
// A download attribute (from the game or from any frame, with no click) and
// an attachment answer: the engine saves nothing, anywhere under HOME.
TEST (EngineDoors, TheEngineSavesNoFileByItself)
{
    for (auto withDownloadFolder : { false, true })
    {
        SCOPED_TRACE (withDownloadFolder ? "with a download folder" : "without a download folder");
        TemporaryHome home (withDownloadFolder);
        EditorHarness h (Wrapper::wrapperType_Standalone);
        h.open();

        const auto refused = [&] { return onMessageThread<int> ([&] { return h.editor().getBrowser().getDownloadsRefused(); }); };

        // The game itself: a blob link with a download attribute, clicked by script.
        ASSERT_EQ (h.eval ("(function () { var a = document.createElement ('a');"
                           " a.href = URL.createObjectURL (new Blob (['by the game\\n'], { type: 'text/plain' }));"
                           " a.download = 'lw-probe-game.txt'; document.body.appendChild (a); a.click (); return true; })()"),
                   juce::var (true));

        // Frames on another origin and on the game's, one asking for a dot file.
        ASSERT_EQ (h.eval ("(function () { window.tried = 0;"
                           " addEventListener ('message', function (e) { if (e.data === 'download-tried') ++window.tried; });"
                           " [" + quoted (Server::address (Server::foreignPort, "/fixtures/download-probe.html")) + ", "
                                + quoted (Server::address (Server::foreignPort, "/fixtures/download-probe.html?name=.bash_aliases")) + ", "
                                + quoted (Server::address (Server::gamePort(), "/fixtures/download-probe.html?name=lw-probe-same-origin.txt")) + "]"
                           " .forEach (function (src) { var f = document.createElement ('iframe'); f.src = src; document.body.appendChild (f); });"
                           " return true; })()"), juce::var (true));
        ASSERT_TRUE (h.waitForPage ("window.tried === 3"));

        // Each of the four was refused by the view as it started.
        ASSERT_TRUE (waitFor ([&] { return refused() == 4; })) << refused() << " of 4 downloads refused";

        // Answers to the game's own top-level navigation that mark a file to
        // save: every disposition but "inline", in any case, with or without
        // parameters. None is shown as the page (the game document stays),
        // and none is saved.
        ASSERT_EQ (h.eval ("window.stillHere = true; true"), juce::var (true));

        for (auto* query : { "attachment", "disposition=Attachment%3B%20filename%3Dlw-probe-x.html", "disposition=foo" })
        {
            const auto failuresBefore = onMessageThread<int> ([&] { return h.editor().getBrowser().getLoadFailures(); });
            h.eval ("location.href = " + quoted (Server::address (Server::gamePort(), "/fixtures/isolated-probe.html?" + juce::String (query))) + "; true");

            // The engine stops it as it would a download (a failed load of
            // anything but the game's page changes nothing). One shown as
            // the page ends the case: the next would only wait out its time.
            ASSERT_TRUE (waitFor ([&] { return onMessageThread<int> ([&] { return h.editor().getBrowser().getLoadFailures(); }) > failuresBefore; }))
                << query << " was not refused";
            ASSERT_EQ (h.eval ("window.stillHere === true && window.done === undefined && lwDemo.ready"), juce::var (true)) << query;
        }

        // Refused before anything was written: nothing is there.
        EXPECT_EQ (home.filesNamed ({ "lw-probe", "bash_aliases" }), juce::StringArray());
    }
}

//==============================================================================
// A server that asks for a password gets no dialog from the engine: the
// request is refused and the answer's own page loads, in a frame and as the page.
TEST (EngineDoors, NoPasswordDialogFromTheEngine)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();

    ASSERT_EQ (h.eval ("(function () { window.frameLoaded = false; var f = document.createElement ('iframe');"
                       " f.onload = function () { window.frameLoaded = true; };"
                       " f.src = " + quoted (Server::address (Server::foreignPort, "/auth")) + "; document.body.appendChild (f);"
                       " return true; })()"), juce::var (true));
    EXPECT_TRUE (h.waitForPage ("window.frameLoaded === true")) << "the frame's load waited for a password";

    // The game's own origin, as the page: an allowed load that is answered 401.
    h.eval ("location.href = " + quoted (Server::address (Server::gamePort(), "/auth")) + "; true");
    EXPECT_TRUE (h.waitForPage ("document.title === 'no entry'")) << "the page's load waited for a password";
}

//==============================================================================
// A document of the game's own origin that its server isolates (a sandbox
// policy: its origin is "null") gets nothing of the bootstrap, not even the
// framework's bridge object, reaches nothing, and hears nothing: the game
// had opened its input, and the host plays the track and plugs a device in
// while the isolated document is shown. Whatever bridge object it finds or
// makes, nothing arrives; the host counts what it kept back.
TEST (EngineDoors, AnIsolatedGameDocumentHearsNothing)
{
    EditorHarness h (Wrapper::wrapperType_VST3);
    h.devices.plugOutput ("Lute", "out-0");
    h.open();
    ASSERT_TRUE (h.eval ("lwDemo.selectOutput ('Lute')"));
    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState().contains ("\"Lute\""); }));
    const auto stateBefore = h.processor->getWebState();

    // The game hears the track: its input is open.
    h.sendTheGamesEvents();
    ASSERT_TRUE (h.waitForPage ("lwDemo.received.length > 0"));

    h.eval ("location.href = " + quoted (Server::address (Server::gamePort(), "/fixtures/isolated-probe.html?sandbox")) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.done === true"));
    EXPECT_EQ (h.eval ("JSON.stringify (report)"),
               juce::var (R"({"midi":"undefined","ports":"undefined","declared":false,"juce":false,"id":"undefined"})"));

    const auto keptBack = [&] { return onMessageThread<int> ([&] { return h.editor().getEventsDroppedWithoutDocument(); }); };
    const auto keptBefore = keptBack();

    // The track plays and a device comes: both would be for the game.
    h.sendTheGamesEvents();
    ASSERT_TRUE (waitFor ([&] { return keptBack() >= keptBefore + 2; })) << "the host sent the isolated document its events";

    // Evaluated after anything the host might have sent it.
    EXPECT_EQ (h.eval ("window.received"), juce::var (0));

    // Back to the game, whose own report proves that everything posted
    // before it was handled.
    h.eval ("location.href = " + quoted (LUTEWYRM_PAGE_URL) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true"));
    ASSERT_TRUE (h.eval ("lwDemo.sendNote (64, 80)"));
    ASSERT_TRUE (h.devices.waitForSent ("out-0", 1, 60000));

    EXPECT_EQ (h.processor->getWebState(), stateBefore);
    const auto sent = h.devices.getSent ("out-0");
    ASSERT_FALSE (sent.empty());
    for (auto& message : sent)
        EXPECT_NE (message.message.getRawData()[0], 0x9f) << "the isolated document's note reached the device";
}

//==============================================================================
// An advert frame floods the bridge with big objects of many keys, plain and
// with a guessed prefix, and no click: none of it reaches the host's JSON
// reader (no page event arrives but the game's own), the host's memory stays
// where it was, and the game's notes still reach their device. How long the
// host's message thread is held then is a benchmark figure.
TEST (EngineDoors, AFloodOfPostsFromAFrameCostsTheHostNothing)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.devices.plugOutput ("Lute", "out-0");
    h.open();

    // Read, dropped as unkeyed, refused by the post limits: a post of the
    // frame's that reached the host at all shows in one of them.
    const auto counts = [&] { return onMessageThread<std::tuple<int, int, int>> ([&] { auto& e = h.editor();
                                                                                    return std::make_tuple (e.getPageEventsReceived(),
                                                                                                            e.getDroppedPageEvents(),
                                                                                                            e.getPostsRefused()); }); };
    const auto residentBefore = ProcessInfo::treeResidentMiB (getpid()) - ProcessInfo::treeResidentMiB (ProcessInfo::children (getpid(), "--juce-gtkwebkitfork-child").at (0));
    const auto [receivedBefore, droppedBefore, refusedBefore] = counts();

    constexpr int posts = 60;
    ASSERT_EQ (h.eval ("(function () { window.flooded = null;"
                       " addEventListener ('message', function (e) { if (String (e.data).indexOf ('lw-flooded:') === 0) window.flooded = e.data; });"
                       " var f = document.createElement ('iframe');"
                       " f.src = " + quoted (Server::address (Server::foreignPort, "/fixtures/post-flood.html?keys=20000&posts=" + juce::String (posts))) + ";"
                       " document.body.appendChild (f); return true; })()"), juce::var (true));
    ASSERT_TRUE (h.waitForPage ("window.flooded !== null", 120000)) << "the frame never finished its flood";
    EXPECT_TRUE (h.eval ("window.flooded").toString().startsWith ("lw-flooded:" + juce::String (posts) + ":"));

    // The game's own note, after the flood: it goes out, and it is the only
    // page event the host read since (with its clock questions).
    ASSERT_TRUE (h.eval ("lwDemo.selectOutput ('Lute') && lwDemo.sendNote (64, 80)"));
    ASSERT_TRUE (h.devices.waitForSent ("out-0", 1, 60000));

    const auto [receivedAfter, droppedAfter, refusedAfter] = counts();
    EXPECT_EQ (refusedAfter, refusedBefore) << "posts from the frame reached the host's post limits";
    EXPECT_EQ (droppedAfter, droppedBefore) << "posts from the frame reached the host's JSON reader";
    EXPECT_LT (receivedAfter - receivedBefore, posts) << "the host read more than the game's own events";

    const auto residentAfter = ProcessInfo::treeResidentMiB (getpid()) - ProcessInfo::treeResidentMiB (ProcessInfo::children (getpid(), "--juce-gtkwebkitfork-child").at (0));
    EXPECT_LT (residentAfter - residentBefore, 20.0) << "the host grew by " << residentAfter - residentBefore << " MiB";
}

//==============================================================================
// What one post of the game's may hold: one past a limit is dropped unread
// and counted, one just within it is handled.
TEST (EngineDoors, AGamePostPastALimitIsDroppedAndCounted)
{
    EditorHarness h (Wrapper::wrapperType_VST3);
    h.open();

    const auto refused = [&] { return onMessageThread<int> ([&] { return h.editor().getPostsRefused(); }); };
    const auto report = [&] (int keys, const juce::String& marker)
    {
        return h.eval ("(function () { var s = { marker: " + quoted (marker) + " };"
                       " for (var i = 1; i < " + juce::String (keys) + "; ++i) s['k' + i] = i;"
                       " window.__JUCE__.backend.emitEvent ('lwStateChanged', { state: s }); return true; })()");
    };

    const PagePostLimits::Limits limits;
    const auto refusedBefore = refused();

    ASSERT_EQ (report (limits.maxKeysPerObject + 1, "past"), juce::var (true));
    ASSERT_TRUE (waitFor ([&] { return refused() == refusedBefore + 1; })) << "the post past the limit was not refused";

    ASSERT_EQ (report (limits.maxKeysPerObject, "within"), juce::var (true));
    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState().contains ("\"within\""); }))
        << "the post within the limit was not handled";
    EXPECT_EQ (refused(), refusedBefore + 1);
}

//==============================================================================
// Each posted message is read only up to 1 MiB (the whole message as the
// bridge carries it: event name, key and payload as JSON). System-exclusive
// messages show it: every one that gets through reaches the device.
TEST (EngineDoors, PostedMessagesHaveASizeLimit)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.devices.plugOutput ("Lute", "out-0");
    h.open();

    // Each data byte 1 is two characters of JSON ("1,").
    const auto sendSysex = [&] (int dataBytes)
    {
        return h.eval ("(function () { var data = [0xf0]; for (var i = 0; i < " + juce::String (dataBytes) + "; ++i) data.push (1);"
                       " data.push (0xf7); window.__JUCE__.backend.emitEvent ('midiSend', { port: 0, data: data }); return true; })()");
    };

    constexpr int limit = 1 << 20;
    const auto below = limit / 2 - 1000, above = limit / 2 + 10;

    ASSERT_EQ (sendSysex (below), juce::var (true));
    ASSERT_EQ (sendSysex (above), juce::var (true));
    ASSERT_EQ (h.eval ("window.__JUCE__.backend.emitEvent ('midiSend', { port: 0, data: [0x90, 60, 1] }); true"), juce::var (true));
    ASSERT_TRUE (h.devices.waitForSent ("out-0", 2, 60000));

    // The note came last, so both messages before it were handled by then.
    std::vector<int> sizes;
    for (auto& sent : h.devices.getSent ("out-0"))
        sizes.push_back (sent.message.getRawDataSize());

    EXPECT_EQ (sizes, (std::vector<int> { below + 2, 3 }));
}

//==============================================================================
// A frame the player clicked once may send the top document away; where it
// lands without a decision (about:blank) the game comes back.
TEST (EngineDoors, APageShownWithoutADecisionGivesWayToTheGame)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();

    h.eval ("window.lwMarker = true; location.href = 'about:blank'; true");
    ASSERT_TRUE (h.waitForPage ("window.lwMarker === undefined && window.lwDemo !== undefined && lwDemo.ready === true"
                                " && location.href === " + quoted (LUTEWYRM_PAGE_URL)))
        << "the view stayed on about:blank";
}

//==============================================================================
// The offline page stands in for the game only: when a page the build allows
// cannot be reached, the game stays as it was, and the engine shows no error
// page of its own either (its "load-failed" handler says it took care).
TEST (EngineDoors, AFailedLoadOfAnotherPageLeavesTheGameAsItWas)
{
    constexpr int closedPort = 47639;
    const auto site = GameSite::make (LUTEWYRM_PAGE_URL, { Server::address (closedPort, "") });
    EditorHarness h (Wrapper::wrapperType_Standalone, site);
    h.open();

    auto& view = h.editor().getBrowser();
    const auto failuresBefore = onMessageThread<int> ([&] { return view.getLoadFailures(); });
    h.eval ("window.lwMarker = true; location.href = " + quoted (Server::address (closedPort, "/sign-in")) + "; true");
    ASSERT_TRUE (waitFor ([&] { return onMessageThread<int> ([&] { return view.getLoadFailures(); }) > failuresBefore; }))
        << "the load did not fail";

    // The failure was handled without putting up the offline page, and the
    // game's document is still the one shown.
    EXPECT_EQ (onMessageThread<int> ([&] { return view.getOfflinePagesShown(); }), 0);
    EXPECT_EQ (h.eval ("window.lwMarker === true && location.href === " + quoted (LUTEWYRM_PAGE_URL)
                       + " && document.getElementById ('offline') === null"), juce::var (true));
}

//==============================================================================
// game → allowed page → game, then a frame moves the view back, with no
// click: the move is refused. The allowed page does not come back, and the
// game's document, its events (the player's notes, device names) and its key
// stay its own.
TEST (EngineDoors, AHistoryMoveBackToAnotherOriginIsRefused)
{
    const auto site = GameSite::make (LUTEWYRM_PAGE_URL, { Server::address (Server::allowedPort, "") });
    EditorHarness h (Wrapper::wrapperType_VST3, site);
    h.open();

    h.eval ("location.href = " + quoted (Server::address (Server::allowedPort, "/fixtures/post-everything.html")) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.done === true && location.port === '" + juce::String (Server::allowedPort) + "'"));
    h.eval ("location.href = " + quoted (LUTEWYRM_PAGE_URL) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true"));

    auto& view = h.editor().getBrowser();
    const auto refusedBefore = onMessageThread<int> ([&] { return view.getLoadFailures(); });
    ASSERT_EQ (h.eval ("(function () { window.lwMarker = 'game'; window.lwMoved = null;"
                       " addEventListener ('message', function (e) { if (String (e.data).indexOf ('lw-history-moved:') === 0) window.lwMoved = e.data; });"
                       " var f = document.createElement ('iframe');"
                       " f.src = " + quoted (Server::address (Server::foreignPort, "/fixtures/history-mover.html?moves=2&every=300")) + ";"
                       " document.body.appendChild (f); return true; })()"), juce::var (true));
    ASSERT_TRUE (h.waitForPage ("window.lwMoved === 'lw-history-moved:2'"));

    // The engine refused the move at its answer (the allowed page was asked
    // for, as it would be for a link), and the game's document stayed.
    ASSERT_TRUE (waitFor ([&] { return onMessageThread<int> ([&] { return view.getLoadFailures(); }) > refusedBefore; }))
        << "the move was never refused";
    EXPECT_EQ (h.eval ("window.lwMarker + ' ' + location.href"), juce::var ("game " + juce::String (LUTEWYRM_PAGE_URL)));

    // The game's events reach the game: a host-track note, and its own
    // report of its settings.
    const auto heard = h.eval ("lwDemo.received.length");
    h.sendTheGamesEvents();
    ASSERT_TRUE (h.waitForPage ("lwDemo.received.length > " + heard.toString()));
    h.eval ("window.__JUCE__.backend.emitEvent ('lwStateChanged', { state: 'still the game' }); true");
    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState() == "still the game"; }));
    EXPECT_EQ (h.eval ("window.lwMarker"), juce::var ("game"));
}

//==============================================================================
// A game document's key works only while that document is shown: handed to
// another page, or kept by a frame of the next game document, it is refused.
TEST (EngineDoors, AKeyHandedOnStopsWorkingWhenItsDocumentGoes)
{
    const auto site = GameSite::make (LUTEWYRM_PAGE_URL, { Server::address (Server::allowedPort, "") });
    EditorHarness h (Wrapper::wrapperType_VST3, site);
    h.open();

    // The game reads its own post prefix and key off one of its events, which
    // gets through, and hands both on.
    // (The event crosses as the task ends, so the game listens until it has.)
    h.eval ("(function () { var handler = window.webkit.messageHandlers.__JUCE__, post = handler.postMessage; window.lwHanded = null;"
            " handler.postMessage = function (m) { var at = m.indexOf ('{'), o = JSON.parse (m.slice (at));"
            " if (o.payload && o.payload.lwKey) { window.lwHanded = encodeURIComponent (m.slice (0, at)) + '~' + o.payload.lwKey; handler.postMessage = post; }"
            " return post.call (handler, m); };"
            " window.__JUCE__.backend.emitEvent ('lwStateChanged', { state: 'by the game' }); return true; })()");
    ASSERT_TRUE (h.waitForPage ("window.lwHanded !== null"));
    const auto handed = h.eval ("window.lwHanded").toString();
    ASSERT_EQ (handed.fromLastOccurrenceOf ("~", false, false).length(), 32) << handed;
    const auto key = handed;
    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState() == "by the game"; }));

    // Counted by name: a game document's clock questions still on their way
    // as it goes are dropped too, and rightly.
    const auto droppedReports = [&] { return onMessageThread<int> ([&] { return h.editor().getDroppedPageEvents ("lwStateChanged"); }); };

    const auto postsWithTheOldKey = [&] (const std::function<void()>& post)
    {
        const auto dropped = droppedReports();
        post();
        EXPECT_TRUE (waitFor ([&] { return droppedReports() > dropped; }))
            << "the post never reached the editor, or was not dropped";
        EXPECT_EQ (droppedReports(), dropped + 1);
        EXPECT_EQ (h.processor->getWebState(), "by the game");
    };

    // Handed to a page the build allows, which the game sends the view to.
    postsWithTheOldKey ([&]
    {
        h.eval ("location.href = " + quoted (Server::address (Server::allowedPort, "/fixtures/post-with-key.html#" + key)) + "; true");
        ASSERT_TRUE (h.waitForPage ("window.done === true && location.port === '" + juce::String (Server::allowedPort) + "'"));
    });

    // Kept by a frame of the next game document.
    h.eval ("location.href = " + quoted (LUTEWYRM_PAGE_URL) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true"));
    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState() != "by the game"; }));       // the new document reported
    h.eval ("window.__JUCE__.backend.emitEvent ('lwStateChanged', { state: 'by the game' }); true");
    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState() == "by the game"; }));

    postsWithTheOldKey ([&]
    {
        ASSERT_EQ (h.eval ("(function () { window.framePosted = false;"
                           " addEventListener ('message', function (e) { if (e.data === 'posted-with-key') window.framePosted = true; });"
                           " var f = document.createElement ('iframe');"
                           " f.src = " + quoted (Server::address (Server::gamePort(), "/fixtures/post-with-key.html#" + key)) + ";"
                           " document.body.appendChild (f); return true; })()"), juce::var (true));
        ASSERT_TRUE (h.waitForPage ("window.framePosted === true"));
    });
}

//==============================================================================
// A frame alerting over and over, asking to confirm, for text, to print and
// for the full screen, with no click: it gets its answers at once, as if the
// player had dismissed each (the game, which shares its script engine, goes
// on answering), no window of the engine's opens, and nothing is printed.
TEST (EngineDoors, NoEngineDialogsPrintOrFullScreen)
{
    TemporaryHome home (false);
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.devices.plugOutput ("Lute", "out-0");
    h.open();

    const auto windows = [] { return juce::StringArray::fromLines (run ({ "xdotool", "search", "--onlyvisible", "--name", "." })).size(); };
    const auto windowsBefore = windows();

    ASSERT_EQ (h.eval ("(function () { window.answers = null;"
                       " addEventListener ('message', function (e) { if (String (e.data).indexOf ('lw-dialogs:') === 0) window.answers = e.data.slice (11); });"
                       " var f = document.createElement ('iframe'); f.src = " + quoted (Server::address (Server::foreignPort, "/fixtures/dialog-looper.html")) + ";"
                       " document.body.appendChild (f); return true; })()"), juce::var (true));
    ASSERT_TRUE (h.waitForPage ("window.answers !== null")) << "the frame was held by a dialog";

    const auto answers = juce::JSON::parse (h.eval ("window.answers").toString());
    EXPECT_EQ (answers["confirm"], juce::var (false));
    EXPECT_TRUE (answers["prompt"].isVoid() || answers["prompt"] == juce::var()) << juce::JSON::toString (answers);
    EXPECT_EQ (answers["print"], juce::var ("returned"));
    EXPECT_EQ (answers["fullscreenElement"], juce::var (false));
    EXPECT_NE (answers["fullscreen"], juce::var ("granted"));

    // The game goes on: its note reaches the device.
    ASSERT_TRUE (h.eval ("lwDemo.selectOutput ('Lute') && lwDemo.sendNote (64, 80)"));
    ASSERT_TRUE (h.devices.waitForSent ("out-0", 1, 60000));

    EXPECT_EQ (windows(), windowsBefore) << run ({ "xdotool", "search", "--onlyvisible", "--name", "." });
    EXPECT_EQ (home.filesNamed ({ ".pdf", ".ps" }), juce::StringArray());
}

//==============================================================================
// <a ping> would send a request of the page's choosing on every click.
TEST (EngineDoors, ALinkPingsNothing)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();
    const auto logStart = Server::requestLogSize();

    ASSERT_EQ (h.eval ("(function () { var a = document.createElement ('a'); a.id = 'lw-ping'; a.href = '#pinged';"
                       " a.setAttribute ('ping', " + quoted (Server::address (Server::foreignPort, "/ping")) + ");"
                       " a.textContent = 'ping'; a.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:99999;display:block';"
                       " document.body.appendChild (a); return true; })()"), juce::var (true));
    const auto centre = onMessageThread<juce::Point<int>> ([&] { return h.editor().getBrowser().getScreenBounds().getCentre(); });
    run ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });
    ASSERT_TRUE (h.waitForPage ("location.hash === '#pinged'")) << "the link was never followed";

    // A request the page makes after the click reaches the server after
    // any ping would have.
    h.eval ("fetch (" + quoted (Server::address (Server::gamePort(), "/fixtures/isolated-probe.html?after-ping")) + "); true");
    ASSERT_TRUE (waitFor ([&] { return Server::requestsSince (logStart).joinIntoString ("\n").contains ("after-ping"); }));

    for (auto& line : Server::requestsSince (logStart))
        EXPECT_FALSE (line.contains ("/ping")) << line;
}

//==============================================================================
// A view that cannot have its list of where the page may go (here its data
// folder cannot be made) loads nothing at all: the editor shows its plain
// message, and no server hears from the view.
TEST (EngineDoors, ARuleListThatCannotBeStoredShowsNothing)
{
    const auto dataHome = juce::File::createTempFile ("data-home");
    ASSERT_TRUE (dataHome.createDirectory());
    ASSERT_TRUE (dataHome.getChildFile ("LUTE WYRM RPG").replaceWithText ("a file where the folder would be"));
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    setenv ("XDG_DATA_HOME", dataHome.getFullPathName().toRawUTF8(), 1);

    const auto logStart = Server::requestLogSize();
    {
        EditorHarness h (Wrapper::wrapperType_Standalone);
        h.openOnly();

        EXPECT_TRUE (waitFor ([&] { return onMessageThread<bool> ([&] { auto* notice = h.editor().getViewGoneNotice();
                                                                        return notice != nullptr && notice->isShowing(); }); }))
            << "no message in place of the view";

        // The message came once the view's helper had ended, before it ever
        // asked for a page.
        EXPECT_EQ (Server::requestsSince (logStart), juce::StringArray());
    }

    setenv ("XDG_DATA_HOME", previous.toRawUTF8(), 1);
    dataHome.deleteRecursively();
}

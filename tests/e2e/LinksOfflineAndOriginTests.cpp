#include "support/EditorHarness.h"
#include "support/ProcessInfo.h"

#include <algorithm>
#include <functional>
#include <thread>

// The page is remote content: frames inside it, pages of other origins and
// popups must not reach the player's MIDI devices, the saved state or the file
// system; links leave for the user's browser; an unreachable server gets the
// program's own offline page. Real view, virtual devices, the page server of
// EditorHarness on the game's origin and on others.

using Wrapper = juce::AudioProcessor::WrapperType;
using Server = PageServerEnvironment;

namespace
{
    juce::String quoted (const juce::String& text)     { return juce::JSON::toString (text); }

    /** The editor's dropped page events of each name that post-everything.html
        posts, from the moment this is made. Counted by name: a game document's
        own clock questions still on their way when it goes are dropped too.
    */
    struct DroppedPosts
    {
        explicit DroppedPosts (EditorHarness& h) : harness (h), before (now()) {}

        std::vector<int> now() const
        {
            return onMessageThread<std::vector<int>> ([this]
            {
                std::vector<int> counts;
                for (const auto& name : { "lwStateChanged", "midiSend", "fileDownload" })
                    counts.push_back (harness.editor().getDroppedPageEvents (name));
                return counts;
            });
        }

        /** before + n for each name. */
        std::vector<int> expected (int n) const
        {
            auto counts = before;
            for (auto& count : counts)
                count += n;
            return counts;
        }

        EditorHarness& harness;
        const std::vector<int> before;
    };

    juce::String run (const juce::StringArray& command)
    {
        juce::ChildProcess p;
        return p.start (command) ? p.readAllProcessOutput().trim() : juce::String();
    }

    /** A stand-in for the user's browser: an xdg-open first on PATH that records its argument. */
    struct BrowserStub
    {
        BrowserStub()
        {
            folder = juce::File::createTempFile ("browser");
            folder.createDirectory();
            log = folder.getChildFile ("opened.txt");
            const auto stub = folder.getChildFile ("xdg-open");
            stub.replaceWithText ("#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + log.getFullPathName() + "\"\n", false, false, "\n");
            stub.setExecutePermission (true);

            previousPath = juce::SystemStats::getEnvironmentVariable ("PATH", {});
            setenv ("PATH", (folder.getFullPathName() + ":" + previousPath).toRawUTF8(), 1);
        }

        ~BrowserStub()
        {
            setenv ("PATH", previousPath.toRawUTF8(), 1);
            folder.deleteRecursively();
        }

        juce::StringArray opened() const      { return juce::StringArray::fromLines (log.loadFileAsString().trim()); }

        bool waitForOpened (int count) const
        {
            const auto deadline = juce::Time::getMillisecondCounter() + 60000;

            while (log.loadFileAsString().trim().isEmpty() || opened().size() < count)
            {
                if (juce::Time::getMillisecondCounter() > deadline)
                    return false;

                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }

            return true;
        }

        juce::File folder, log;
        juce::String previousPath;
    };

    /** Covers the game page with one element and clicks it like a player (a
        real pointer event, so the engine treats it as the user's own action).
        Returns once the element has had its click: pointer events reach the
        page on another path than scripts do, and on a busy machine a click
        not yet handled would land on the next overlay instead.
    */
    void clickOverlay (EditorHarness& h, const juce::String& elementHtml)
    {
        static int overlays = 0;
        const auto id = juce::String (++overlays);

        ASSERT_EQ (h.eval ("(function () { var old = document.getElementById ('lw-overlay'); if (old) old.remove();"
                           " var box = document.createElement ('div'); box.innerHTML = " + quoted (elementHtml) + ";"
                           " var e = box.firstChild; e.id = 'lw-overlay';"
                           " e.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:99999;display:block;opacity:0.01';"
                           " e.addEventListener ('click', function () { window.lwOverlayClicked = " + id + "; }, true);"
                           " document.body.appendChild (e); return true; })()"), juce::var (true));

        const auto centre = onMessageThread<juce::Point<int>> ([&] { return h.editor().getBrowser().getScreenBounds().getCentre(); });
        run ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });
        ASSERT_TRUE (h.waitForPage ("window.lwOverlayClicked === " + id)) << "the click never reached the page";
    }

    std::vector<Bytes> sentTo (VirtualMidiDevices& devices, const juce::String& identifier)
    {
        std::vector<Bytes> out;
        for (auto& s : devices.getSent (identifier))
            out.push_back (bytesOf (s.message));
        return out;
    }

    void closeSaveDialogs()
    {
        for (auto pid : ProcessInfo::children (getpid(), "zenity"))
            kill (pid, SIGTERM);

        waitFor ([] { return ProcessInfo::children (getpid(), "zenity").empty(); }, 60000);
    }

    /** The game's own three events, whose arrival proves that everything
        posted before them has been handled.
    */
    void gameDoesAllThree (EditorHarness& h)
    {
        ASSERT_EQ (h.eval ("lwDemo.selectOutput ('Lute') && lwDemo.sendNote (64, 80) && lwDemo.saveNotes()"), juce::var (true));
        ASSERT_TRUE (h.devices.waitForSent ("out-0", 1, 60000));
        ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState().contains ("\"Lute\""); }, 60000));
        ASSERT_TRUE (waitFor ([] { return ! ProcessInfo::children (getpid(), "zenity").empty(); }, 60000));
    }

    void expectNothingStolen (EditorHarness& h)
    {
        EXPECT_FALSE (h.processor->getWebState().contains ("stolen"));
        EXPECT_EQ (sentTo (h.devices, "out-0"), (std::vector<Bytes> { { 0x90, 64, 80 } }));
        EXPECT_EQ (ProcessInfo::children (getpid(), "zenity").size(), 1u);       // the game's own
        EXPECT_TRUE (run ({ "xdotool", "search", "--name", "^Save stolen.txt$" }).isEmpty());
        closeSaveDialogs();
    }
}

//==============================================================================
TEST (PageOrigin, FramesOfAnyOriginCannotDriveTheBridge)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.devices.plugOutput ("Lute", "out-0");
    h.open();

    // The game reports its settings once; the attacks come after, and the
    // state is read before the game reports again.
    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState().isNotEmpty(); }, 60000));
    const auto stateBefore = h.processor->getWebState();
    const DroppedPosts dropped (h);

    // A frame on the game's own origin and one on another, each posting
    // straight to the engine's message handler from its own window: three
    // events, each without and with a guessed key.
    ASSERT_EQ (h.eval ("(function () { window.framesDone = 0;"
                       " addEventListener ('message', function (e) { if (e.data === 'posted-everything') ++window.framesDone; });"
                       " [" + quoted (Server::address (Server::gamePort(), "/fixtures/post-everything.html")) + ", "
                            + quoted (Server::address (Server::foreignPort, "/fixtures/post-everything.html")) + "]"
                       " .forEach (function (src) { var f = document.createElement ('iframe'); f.src = src; document.body.appendChild (f); });"
                       " return true; })()"), juce::var (true));
    ASSERT_TRUE (h.waitForPage ("window.framesDone === 2", 60000));

    // The frames found the engine's handler but none of the game's globals.
    EXPECT_EQ (h.eval ("(function () { var f = document.getElementsByTagName ('iframe')[0].contentWindow.report;"
                       " return f.doors + ' ' + f.ports + ' ' + f.id; })()"), juce::var ("1 undefined undefined"));

    EXPECT_EQ (h.processor->getWebState(), stateBefore);
    EXPECT_TRUE (h.devices.getSent ("out-0").empty());
    EXPECT_TRUE (ProcessInfo::children (getpid(), "zenity").empty());

    // The game's own three events come after their twelve posts (four of
    // each event) on the same way to the editor: by the time those are
    // handled, none of the frames' had even been read there.
    gameDoesAllThree (h);
    EXPECT_EQ (dropped.now(), dropped.expected (0)) << "the frames' posts reached the editor";
    expectNothingStolen (h);
}

TEST (PageOrigin, AnAllowedOriginLoadsWithoutTheBootstrapAndReachesNothing)
{
    const auto site = GameSite::make (LUTEWYRM_PAGE_URL, { Server::address (Server::allowedPort, "") });
    EditorHarness h (Wrapper::wrapperType_VST3, site);
    h.devices.plugOutput ("Lute", "out-0");
    h.open();

    ASSERT_TRUE (waitFor ([&] { return h.processor->getWebState().isNotEmpty(); }, 60000));
    const auto stateBefore = h.processor->getWebState();
    const DroppedPosts dropped (h);

    // The game sends the view to the allowed origin (a sign-in page, say),
    // which uses whatever it finds.
    h.eval ("location.href = " + quoted (Server::address (Server::allowedPort, "/fixtures/post-everything.html")) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.done === true && location.port === '" + juce::String (Server::allowedPort) + "'", 60000));
    // It finds the engine's handler, but not even the framework's bridge object.
    EXPECT_EQ (h.eval ("JSON.stringify (report)"),
               juce::var (R"({"doors":1,"ports":"undefined","inputs":"undefined","id":"undefined","state":"undefined","shim":false})"));
    EXPECT_EQ (h.eval ("'__JUCE__' in window"), juce::var (false));
    EXPECT_EQ (h.processor->getWebState(), stateBefore);
    EXPECT_TRUE (h.devices.getSent ("out-0").empty());

    // Host-track MIDI and device lists are the game's: none reach this page.
    h.sendTheGamesEvents();
    EXPECT_EQ (h.eval ("window.received"), juce::var (0));

    // Back to the game, which finds everything as before and still works.
    h.eval ("location.href = " + quoted (LUTEWYRM_PAGE_URL) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true", 60000));
    EXPECT_EQ (h.eval ("_juceMidiPorts.length + ' ' + (_lwInstanceId === " + quoted (h.processor->getInstanceId()) + ")"),
               juce::var ("1 true"));

    // Its six posts (three events, through the engine's handler without and
    // with a guessed key) came before the game's own events: none of them
    // was ever read by the editor.
    gameDoesAllThree (h);
    EXPECT_EQ (dropped.now(), dropped.expected (0)) << "the allowed page's posts reached the editor";
    expectNothingStolen (h);
}

//==============================================================================
TEST (Links, NewWindowsAndOtherSitesOpenInTheUsersBrowser)
{
    BrowserStub browser;
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();

    const auto help = juce::String ("https://wiki.example/help?topic=lute&lang=en#top");
    const auto foreign = Server::address (Server::foreignPort, "/fixtures/post-everything.html");
    const auto popup = Server::address (Server::foreignPort, "/fixtures/post-everything.html?popup");

    clickOverlay (h, "<a target='_blank' href='file:///etc/passwd'>file</a>");         // never launched
    clickOverlay (h, "<a target='_blank' href='" + help + "'>help</a>");
    ASSERT_TRUE (browser.waitForOpened (1));
    clickOverlay (h, "<a href='" + foreign + "'>elsewhere</a>");
    ASSERT_TRUE (browser.waitForOpened (2));
    clickOverlay (h, "<button onclick='window.open (" + quoted (popup).replace ("\"", "&quot;") + ")'>popup</button>");
    ASSERT_TRUE (browser.waitForOpened (3));

    // A last link, whose launch comes after anything the earlier ones set off:
    // each of them launched the browser exactly once.
    const auto last = juce::String ("https://wiki.example/last");
    clickOverlay (h, "<a target='_blank' href='" + last + "'>last</a>");
    ASSERT_TRUE (browser.waitForOpened (4));

    EXPECT_EQ (browser.opened(), juce::StringArray (help, foreign, popup, last));

    // The view stayed on the game all along.
    EXPECT_EQ (h.eval ("location.href === " + quoted (LUTEWYRM_PAGE_URL) + " && lwDemo.ready"), juce::var (true));
}

//==============================================================================
namespace
{
    /** Lines of the server's log that name any of these parts. */
    juce::StringArray requestsNaming (juce::int64 logOffset, const juce::StringArray& parts)
    {
        juce::StringArray found;

        for (auto& line : Server::requestsSince (logOffset))
            for (auto& part : parts)
                if (line.contains (part))
                    found.addIfNotAlreadyThere (line);

        return found;
    }
}

// Other sites, from a link the player clicks in the game and from a frame
// that sends the page away with no click: the view sends none of them a
// request, the game stays as it was with no offline page, and each link the
// player clicked reaches the user's browser exactly once, a frame's never.
// (Except a restricted port such as SMTP's, which the engine refuses before
// anything else, as browsers do.) Where a server listens, its log shows that
// nothing was asked of it: the foreign origin, and a server of this test's
// own in place of a dead link (the engine may open a connection ahead, which
// sends nothing of the player's). The HTTPS server's certificate is one the
// view refuses, and an unknown host has nobody to listen: for those two,
// only the browser and the game's page are checked.
TEST (Links, OtherSitesAreNeverRequestedFromTheView)
{
    constexpr int closedPort = 47640;

    const auto ownLog = juce::File::createTempFile ("own-server-log");
    juce::ChildProcess ownServer;
    ASSERT_TRUE (startFixtureServer (ownServer, { "--http", juce::String (closedPort), "--log", ownLog.getFullPathName() }, { closedPort }));

    struct Row { juce::String link, fromFrame; bool launches = true; };

    const Row rows[] = {
        { Server::address (closedPort, "/dead-link"),                                  Server::address (closedPort, "/dead-frame") },
        { Server::address (Server::httpsPort, "/rpg?from=link", "https"),               Server::address (Server::httpsPort, "/rpg?from=frame", "https") },
        { "http://lw-unknown-host.invalid/link",                                       "http://lw-unknown-host.invalid/frame" },
        { Server::address (Server::foreignPort, "/fixtures/post-everything.html?from=link"),
          Server::address (Server::foreignPort, "/fixtures/post-everything.html?from=frame") },
        { "http://127.0.0.1:25/link",                                                  "http://127.0.0.1:25/frame", false },
    };

    BrowserStub browser;
    const auto logStart = Server::requestLogSize();
    juce::StringArray launched, fromFrames;

    // The player's links, in an editor of their own (the browser opens a few
    // times a minute at most).
    {
        EditorHarness h (Wrapper::wrapperType_Standalone);
        h.open();
        auto& view = h.editor().getBrowser();
        h.eval ("window.lwMarker = true; true");

        for (auto& row : rows)
        {
            clickOverlay (h, "<a href='" + row.link + "'>elsewhere</a>");

            if (row.launches)
            {
                launched.add (row.link);
                ASSERT_TRUE (browser.waitForOpened (launched.size())) << row.link;
            }
        }

        EXPECT_EQ (onMessageThread<int> ([&] { return view.getOfflinePagesShown(); }), 0);
        EXPECT_EQ (h.eval ("window.lwMarker === true && location.href === " + quoted (LUTEWYRM_PAGE_URL) + " && lwDemo.ready"),
                   juce::var (true));
    }

    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();
    auto& view = h.editor().getBrowser();
    h.eval ("window.lwMarker = true; true");

    // A game address that redirects elsewhere: the hop is stopped before its
    // request, and as the engine does not say where it led, the browser gets
    // the game's address, and follows the redirect itself. Then a form that
    // posts to another site (its body must never leave the view).
    const auto redirected = Server::address (Server::foreignPort, "/fixtures/post-everything.html?from=redirect");
    const auto redirecting = Server::address (Server::gamePort(), "/redirect?to=" + juce::URL::addEscapeChars (redirected, true));
    clickOverlay (h, "<a href='" + redirecting + "'>hop</a>");
    launched.add (redirecting);
    ASSERT_TRUE (browser.waitForOpened (launched.size())) << redirecting;

    const auto posted = Server::address (Server::foreignPort, "/fixtures/post-everything.html?from=post");
    clickOverlay (h, "<form method='post' action='" + posted + "'><input type='hidden' name='secret' value='lw'>"
                     "<button type='submit' style='width:100%;height:100%'>send</button></form>");
    launched.add (posted);
    ASSERT_TRUE (browser.waitForOpened (launched.size())) << posted;

    // Frames from another origin (an advert, say), each sending the page away
    // as soon as it runs, after telling the game. The engine lets a frame the
    // player never touched do that only now and then (right after a click in
    // the page, say); whenever it does, the address is stopped before its
    // request, and with no click of the player's for it, it goes nowhere.
    h.eval ("document.getElementById ('lw-overlay').remove(); window.lwFramesRan = 0;"
            " window.addEventListener ('message', function (e) { if (e.data === 'lw-frame-ran') ++window.lwFramesRan; }); true");

    for (auto& row : rows)
    {
        h.eval ("(function () { var f = document.createElement ('iframe'); f.src = "
                + quoted (Server::address (Server::foreignPort, "/fixtures/top-navigator.html?to=" + juce::URL::addEscapeChars (row.fromFrame, true)))
                + "; document.body.appendChild (f); return true; })()");
        fromFrames.add (row.fromFrame);
        ASSERT_TRUE (h.waitForPage ("window.lwFramesRan === " + juce::String (fromFrames.size()))) << row.fromFrame;
    }

    // Last, the player follows a link of the game's: the page has one
    // navigation at a time, so once this one has reached the browser the
    // frames' are done with.
    const auto last = Server::address (Server::foreignPort, "/fixtures/post-everything.html?from=game");
    clickOverlay (h, "<a href='" + last + "'>last</a>");
    ASSERT_TRUE (waitFor ([&] { return browser.opened().contains (last); }, 60000));

    // The links once each, in order, then the game's own: nothing of the frames'.
    launched.add (last);
    EXPECT_EQ (browser.opened(), launched);

    // No request reached the servers behind those addresses, and the game's
    // document was never replaced.
    EXPECT_EQ (requestsNaming (logStart, { "from=" }), juce::StringArray());
    ownServer.kill();
    auto ownRequests = juce::StringArray::fromLines (ownLog.loadFileAsString());
    ownRequests.removeEmptyStrings();
    for (auto& line : ownRequests)
        EXPECT_TRUE (line.endsWith (" connect")) << line;
    ownLog.deleteFile();
    EXPECT_EQ (onMessageThread<int> ([&] { return view.getOfflinePagesShown(); }), 0);
    EXPECT_EQ (h.eval ("window.lwMarker === true && location.href === " + quoted (LUTEWYRM_PAGE_URL) + " && lwDemo.ready"),
               juce::var (true));
}

// A frame that loops top.location: with no click at all it opens nothing; a
// click in it lets it open the browser once, however often it tries.
TEST (Links, AFrameOpensTheBrowserOnlyOnceForAClick)
{
    BrowserStub browser;
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();
    auto& view = h.editor().getBrowser();

    const auto elsewhere = Server::address (Server::foreignPort, "/fixtures/post-everything.html?from=looper");
    const auto looper = [&] (bool click)
    {
        return Server::address (Server::foreignPort, juce::String ("/fixtures/top-looper.html?") + (click ? "click&" : "")
                                                       + "times=20&to=" + juce::URL::addEscapeChars (elsewhere + "&looped", true));
    };

    h.eval ("window.lwMarker = true; window.lwLooped = null;"
            " addEventListener ('message', function (e) { if (String (e.data).indexOf ('lw-looped:') === 0) window.lwLooped = e.data; });"
            " (function () { var f = document.createElement ('iframe'); f.src = " + quoted (looper (false)) + ";"
            " document.body.appendChild (f); return true; })()");
    ASSERT_TRUE (h.waitForPage ("window.lwLooped === 'lw-looped:20'"));

    // A link the player clicks, whose launch comes after anything the loop
    // set off.
    const auto first = juce::String ("https://wiki.example/first");
    clickOverlay (h, "<a target='_blank' href='" + first + "'>first</a>");
    ASSERT_TRUE (browser.waitForOpened (1));
    EXPECT_EQ (browser.opened(), juce::StringArray (first)) << "the frame opened the browser without a click";

    // The frame over the whole page, clicked once.
    h.eval ("document.getElementById ('lw-overlay').remove(); window.lwLooped = null; window.lwFrameReady = false;"
            " (function () { var f = document.createElement ('iframe');"
            " f.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:99999;border:0';"
            " f.id = 'lw-looper'; f.onload = function () { window.lwFrameReady = true; };"
            " f.src = " + quoted (looper (true)) + "; document.body.appendChild (f); return true; })()");
    ASSERT_TRUE (h.waitForPage ("window.lwFrameReady === true"));
    const auto centre = onMessageThread<juce::Point<int>> ([&] { return view.getScreenBounds().getCentre(); });
    run ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });
    ASSERT_TRUE (h.waitForPage ("window.lwLooped === 'lw-looped:20'"));

    h.eval ("document.getElementById ('lw-looper').remove(); true");
    const auto last = juce::String ("https://wiki.example/last");
    clickOverlay (h, "<a target='_blank' href='" + last + "'>last</a>");
    ASSERT_TRUE (waitFor ([&] { return browser.opened().contains (last); }, 60000));

    const auto opened = browser.opened();
    ASSERT_GE (opened.size(), 2);
    EXPECT_EQ (opened[0], first);
    EXPECT_EQ (opened[opened.size() - 1], last);
    EXPECT_LE (opened.size() - 2, 1) << opened.joinIntoString (" ");
    EXPECT_EQ (h.eval ("window.lwMarker === true && location.href === " + quoted (LUTEWYRM_PAGE_URL)), juce::var (true));
}

// A frame with no click moving the view's history back, as far as it goes
// and a step at a time, again and again: the game's document is never
// reloaded or replaced, whether the game has moved between documents of its
// own (the moves back are refused) or not (there is nowhere to go back to:
// the game's page is the first in a fresh view's history).
TEST (Links, AFrameCannotMoveTheGameThroughTheHistory)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();
    auto& view = h.editor().getBrowser();

    const auto frameMovesTheHistory = [&] (const juce::String& marker)
    {
        ASSERT_EQ (h.eval ("(function () { window.lwMarker = " + quoted (marker) + "; window.lwMoved = null;"
                           " addEventListener ('message', function (e) { if (String (e.data).indexOf ('lw-history-moved:') === 0) window.lwMoved = e.data; });"
                           " var f = document.createElement ('iframe');"
                           " f.src = " + quoted (Server::address (Server::foreignPort, "/fixtures/history-mover.html?moves=4&every=300")) + ";"
                           " document.body.appendChild (f); return true; })()"), juce::var (true));

        // The document that started the frame hears it finish: it is still there.
        ASSERT_TRUE (h.waitForPage ("window.lwMoved === 'lw-history-moved:4' && window.lwMarker === " + quoted (marker)))
            << "the document that started the frame is gone";
    };

    // A fresh editor: nothing before the game's page.
    frameMovesTheHistory ("first");
    EXPECT_EQ (onMessageThread<int> ([&] { return view.getGameRestores(); }), 0);

    // The game moves on to a document of its own; a frame there moves back,
    // and is refused at the answer.
    h.eval ("location.href = " + quoted (LUTEWYRM_PAGE_URL + juce::String ("?second")) + "; true");
    ASSERT_TRUE (h.waitForPage ("location.search === '?second' && window.lwDemo !== undefined && lwDemo.ready === true"));
    const auto refusedBefore = onMessageThread<int> ([&] { return view.getLoadFailures(); });
    frameMovesTheHistory ("second");
    ASSERT_TRUE (waitFor ([&] { return onMessageThread<int> ([&] { return view.getLoadFailures(); }) > refusedBefore; }))
        << "the moves back were never refused";

    EXPECT_EQ (h.eval ("window.lwMarker + ' ' + location.search"), juce::var ("second ?second"));
    EXPECT_EQ (onMessageThread<int> ([&] { return view.getGameRestores(); }), 0);
}

// A frame the player launched sending the page to about:blank: the game
// comes back. A page that keeps doing so does not make the view load the
// game over and over: after a few times a minute it says so instead.
TEST (Links, AFrameCannotLeaveTheViewWithoutTheGame)
{
    EditorHarness h (Wrapper::wrapperType_Standalone);
    h.open();
    auto& view = h.editor().getBrowser();

    h.eval ("window.lwMarker = 2; window.lwFrameReady = false; (function () { var f = document.createElement ('iframe');"
            " f.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%;z-index:99999;border:0';"
            " f.onload = function () { window.lwFrameReady = true; };"
            " f.src = " + quoted (Server::address (Server::foreignPort, "/fixtures/top-navigator.html?click&to=about:blank")) + ";"
            " document.body.appendChild (f); return true; })()");
    ASSERT_TRUE (h.waitForPage ("window.lwFrameReady === true"));
    const auto centre = onMessageThread<juce::Point<int>> ([&] { return view.getScreenBounds().getCentre(); });
    run ({ "xdotool", "mousemove", juce::String (centre.x), juce::String (centre.y), "click", "1" });
    ASSERT_TRUE (h.waitForPage ("window.lwMarker === undefined && window.lwDemo !== undefined && lwDemo.ready === true"
                                " && location.href === " + quoted (LUTEWYRM_PAGE_URL)))
        << "the game did not come back after about:blank";

    EXPECT_EQ (onMessageThread<int> ([&] { return view.getOfflinePagesShown(); }), 0);

    // The same again, by the game's own hand, until the view gives up.
    for (int restores = 1; restores < GameWebView::maxGameRestoresPerMinute; ++restores)
    {
        h.eval ("window.lwMarker = 3; location.href = 'about:blank'; true");
        ASSERT_TRUE (h.waitForPage ("window.lwMarker === undefined && window.lwDemo !== undefined && lwDemo.ready === true"));
    }

    EXPECT_EQ (onMessageThread<int> ([&] { return view.getGameRestores(); }), GameWebView::maxGameRestoresPerMinute);
    h.eval ("location.href = 'about:blank'; true");
    ASSERT_TRUE (waitFor ([&] { return onMessageThread<bool> ([&] { return h.editor().getViewGoneNotice() != nullptr; }); }))
        << "the view went on loading the game";
    EXPECT_EQ (onMessageThread<juce::String> ([&] { return h.editor().getViewGoneNotice()->getExplanation(); }),
               juce::String (ViewGoneNotice::keptAway));
    EXPECT_EQ (onMessageThread<int> ([&] { return view.getGameRestores(); }), GameWebView::maxGameRestoresPerMinute);
}

//==============================================================================
TEST (Offline, TheGameLoadsByItselfOnceTheServerAnswers)
{
    constexpr int latePort = 47635;
    EditorHarness h (Wrapper::wrapperType_Standalone, GameSite::make (Server::address (latePort, "/rpg")));
    h.openOnly();

    ASSERT_TRUE (h.waitForPage ("document.title.indexOf ('out of reach') >= 0"
                                " && document.getElementById ('address').textContent === " + quoted (Server::address (latePort, "/rpg")),
                                60000));
    EXPECT_EQ (h.eval ("typeof _juceMidiPorts + ' ' + location.protocol"), juce::var ("undefined data:"));

    juce::ChildProcess late;
    ASSERT_TRUE (startFixtureServer (late, { "--http", juce::String (latePort) }, { latePort }));
    EXPECT_TRUE (h.waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true", 120000)) << "the game did not come back";
    late.kill();
}

// The game's own address redirecting to another site as the view loads it:
// nothing is requested there, and the view treats it as the game out of reach.
TEST (Offline, AGameAddressThatLeadsElsewhereIsOutOfReach)
{
    BrowserStub browser;
    const auto elsewhere = Server::address (Server::foreignPort, "/fixtures/post-everything.html?from=game-redirect");
    const auto logStart = Server::requestLogSize();
    EditorHarness h (Wrapper::wrapperType_Standalone,
                     GameSite::make (Server::address (Server::gamePort(), "/redirect?to=" + juce::URL::addEscapeChars (elsewhere, true))));
    h.openOnly();

    ASSERT_TRUE (h.waitForPage ("document.title.indexOf ('out of reach') >= 0", 60000));
    EXPECT_EQ (h.eval ("typeof _juceMidiPorts"), juce::var ("undefined"));
    EXPECT_EQ (requestsNaming (logStart, { "from=game-redirect" }), juce::StringArray());

    // A launch is decided on the message thread before the offline page is
    // asked for, so the count is final here; the browser's log alone could
    // miss one still starting.
    EXPECT_EQ (onMessageThread<int> ([&] { return h.editor().getBrowser().getBrowserLaunches(); }), 0);
    EXPECT_EQ (browser.opened(), juce::StringArray());
}

// The offline page stands in for the game's own address only, and tries
// that address again, whatever the view had shown before: here a page the
// build allows, shown while the game was out of reach.
TEST (Offline, TheOfflinePageStandsInForTheGamesAddressOnly)
{
    constexpr int closedPort = 47641, closedSignInPort = 47642;
    const auto game = Server::address (closedPort, "/rpg");
    EditorHarness h (Wrapper::wrapperType_Standalone, GameSite::make (game, { Server::address (Server::allowedPort, ""),
                                                                             Server::address (closedSignInPort, "") }));
    h.openOnly();
    ASSERT_TRUE (h.waitForPage ("document.title.indexOf ('out of reach') >= 0"));
    auto& view = h.editor().getBrowser();

    // The player reaches a page the build allows (a sign-in page, say).
    const auto allowed = Server::address (Server::allowedPort, "/fixtures/post-everything.html");
    h.eval ("location.href = " + quoted (allowed) + "; true");
    ASSERT_TRUE (h.waitForPage ("window.done === true && location.port === '" + juce::String (Server::allowedPort) + "'"));

    // That page fails to load a page of its own: no offline page for it.
    const auto shownBefore = onMessageThread<int> ([&] { return view.getOfflinePagesShown(); });
    const auto failuresBefore = onMessageThread<int> ([&] { return view.getLoadFailures(); });
    h.eval ("window.lwMarker = true; location.href = " + quoted (Server::address (closedSignInPort, "/sign-in")) + "; true");
    ASSERT_TRUE (waitFor ([&] { return onMessageThread<int> ([&] { return view.getLoadFailures(); }) > failuresBefore; }));
    EXPECT_EQ (onMessageThread<int> ([&] { return view.getOfflinePagesShown(); }), shownBefore);
    EXPECT_EQ (h.eval ("window.lwMarker === true"), juce::var (true));

    // The game's address fails again: the offline page comes, and it tries
    // the game's address, not the page shown before.
    h.eval ("location.href = " + quoted (game + "?again") + "; true");
    ASSERT_TRUE (h.waitForPage ("document.title.indexOf ('out of reach') >= 0"));
    EXPECT_EQ (h.eval ("document.getElementById ('offline').getAttribute ('data-address')"), juce::var (game));
}

TEST (Offline, ACertificateErrorIsNeverIgnored)
{
    EditorHarness h (Wrapper::wrapperType_Standalone, GameSite::make (Server::address (Server::httpsPort, "/rpg", "https")));
    h.openOnly();

    // The offline page, and after its first retry the offline page again (with
    // a longer wait): the page itself never loads.
    ASSERT_TRUE (h.waitForPage ("document.title.indexOf ('out of reach') >= 0", 60000));
    ASSERT_TRUE (h.waitForPage ("document.getElementById ('offline').getAttribute ('data-retry-seconds') === '4'", 60000));
    EXPECT_EQ (h.eval ("typeof window.lwDemo"), juce::var ("undefined"));
}

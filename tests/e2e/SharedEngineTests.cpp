// Several editors in one host process, as a DAW with one instance per track
// has them: one helper process and one web engine serve them all, each with
// its own page, key and instance, and when that engine ends (killed, or a page
// that never stops) every editor says so and comes back on "Try again".

#include "support/EditorHarness.h"
#include "support/ProcessInfo.h"

#include <csignal>

using Wrapper = juce::AudioProcessor::WrapperType;

namespace
{
    constexpr const char* helperMarker = "--juce-gtkwebkitfork-child";

    std::vector<int> helpers()      { return ProcessInfo::children (getpid(), helperMarker); }

    // The engine's own processes under the one helper.
    std::vector<int> engineProcesses (const std::string& name)
    {
        std::vector<int> found;

        for (auto helper : helpers())
            for (auto pid : ProcessInfo::children (helper, name))
                found.push_back (pid);

        return found;
    }

    struct Editors
    {
        explicit Editors (int count)
        {
            for (int i = 0; i < count; ++i)
                all.push_back (std::make_unique<EditorHarness> (Wrapper::wrapperType_VST3));

            for (auto& h : all)
                h->open();
        }

        EditorHarness& operator[] (size_t i)    { return *all[i]; }

        std::vector<std::unique_ptr<EditorHarness>> all;
    };

    bool showsViewGoneNotice (EditorHarness& h)
    {
        return onMessageThread<bool> ([&]
        {
            auto* notice = h.editor().getViewGoneNotice();
            return notice != nullptr && notice->isShowing() && ! h.editor().getBrowser().isVisible();
        });
    }

    // The page reports a state and the processor keeps it: the bridge works
    // both ways for this editor.
    bool roundTripWorks (EditorHarness& h, const juce::String& state)
    {
        h.eval ("window.__JUCE__.backend.emitEvent ('lwStateChanged', { state: " + juce::JSON::toString (state) + " }); true");
        return waitFor ([&] { return h.processor->getWebState() == state; });
    }

    // Clicks the notice's "Try again"; false when the editor shows no notice,
    // and the case ends there rather than going on over a view that hangs.
    [[nodiscard]] bool tryAgain (EditorHarness& h)
    {
        return onMessageThread<bool> ([&]
        {
            auto* notice = h.editor().getViewGoneNotice();

            if (notice == nullptr)
                return false;

            notice->getTryAgainButton().triggerClick();
            return true;
        });
    }

    bool gameIsBack (EditorHarness& h)
    {
        return waitFor ([&] { return onMessageThread<bool> ([&] { return h.editor().getViewGoneNotice() == nullptr; }); })
            && h.waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true");
    }
}

//==============================================================================
TEST (SharedEngine, EditorsShareOneHelperOneNetworkAndOneWebProcess)
{
    Editors editors (3);

    EXPECT_EQ (helpers().size(), 1u);
    EXPECT_EQ (engineProcesses ("WebKitNetworkProcess").size(), 1u);
    EXPECT_EQ (engineProcesses ("WebKitWebProcess").size(), 1u);

    // Each page its own instance, its own settings, its own bridge.
    juce::StringArray ids;
    for (size_t i = 0; i < 3; ++i)
    {
        ids.add (editors[i].eval ("window._lwInstanceId").toString());
        EXPECT_EQ (ids[(int) i], editors[i].processor->getInstanceId());
        EXPECT_TRUE (roundTripWorks (editors[i], "editor " + juce::String ((int) i)));
    }

    ids.removeDuplicates (false);
    EXPECT_EQ (ids.size(), 3);

    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (editors[i].processor->getWebState(), "editor " + juce::String ((int) i));
}

// An event sealed with one editor's post prefix and key, posted in another
// editor's page, is dropped there: the views share an engine, never a key.
TEST (SharedEngine, AnEventSealedForOneEditorIsDroppedByAnother)
{
    Editors editors (2);
    auto& a = editors[0];
    auto& b = editors[1];

    // A's own event, as it crosses: its prefix and its sealed text.
    a.eval ("(function () { var handler = window.webkit.messageHandlers.__JUCE__, post = handler.postMessage; window.lwSealed = null;"
            " handler.postMessage = function (m) { if (m.indexOf ('sealed for a') >= 0) { window.lwSealed = m; handler.postMessage = post; }"
            " return post.call (handler, m); };"
            " window.__JUCE__.backend.emitEvent ('lwStateChanged', { state: 'sealed for a' }); return true; })()");
    ASSERT_TRUE (a.waitForPage ("window.lwSealed !== null"));
    ASSERT_TRUE (waitFor ([&] { return a.processor->getWebState() == "sealed for a"; }));
    const auto sealed = a.eval ("window.lwSealed").toString();

    ASSERT_TRUE (roundTripWorks (b, "b's own"));
    const auto receivedBefore = onMessageThread<int> ([&] { return b.editor().getPageEventsReceived(); });

    // Then an event of B's own that changes nothing: it crosses after the
    // other, so once it is in, the other has been dropped or taken.
    b.eval ("window.webkit.messageHandlers.__JUCE__.postMessage (" + juce::JSON::toString (sealed.replace ("sealed for a", "posted in b")) + ");"
            " window.__JUCE__.backend.emitEvent ('midiClear', { port: 0 }); true");

    ASSERT_TRUE (waitFor ([&] { return onMessageThread<int> ([&] { return b.editor().getPageEventsReceived(); }) > receivedBefore; }));
    EXPECT_EQ (b.processor->getWebState(), "b's own");
    EXPECT_EQ (a.processor->getWebState(), "sealed for a");
}

// Closing editors one by one: the others keep working, nothing is left open,
// and the last one takes the helper with it: the helper leaves by itself,
// before the host's backstop would end it (which holds the closing editor's
// message thread meanwhile).
TEST (SharedEngine, ClosingEditorsLeavesTheOthersWorkingAndTheLastEndsTheHelper)
{
    const auto terminations = juce::File::createTempFile ("helper-terminations");
    onMessageThread ([&] { setenv ("LUTEWYRM_TEST_HELPER_TERMINATIONS", terminations.getFullPathName().toRawUTF8(), 1); });

    {
        Editors warmUp (1);     // the engine's libraries and caches, once
    }
    ASSERT_TRUE (waitFor ([] { return helpers().empty(); }));
    const auto descriptors = ProcessInfo::openDescriptors();

    {
        Editors editors (3);
        editors[1].close();

        EXPECT_TRUE (roundTripWorks (editors[0], "first, after one closed"));
        EXPECT_TRUE (roundTripWorks (editors[2], "third, after one closed"));
        EXPECT_EQ (helpers().size(), 1u);

        editors[0].close();
        EXPECT_TRUE (roundTripWorks (editors[2], "third, alone"));
    }

    EXPECT_TRUE (waitFor ([] { return helpers().empty(); })) << "the helper outlived the last editor";
    onMessageThread ([] { unsetenv ("LUTEWYRM_TEST_HELPER_TERMINATIONS"); });
    EXPECT_EQ (terminations.loadFileAsString(), juce::String()) << "the helper stayed until its host ended it";
    terminations.deleteFile();

    EXPECT_TRUE (waitFor ([&] { return ProcessInfo::openDescriptors() <= descriptors; }))
        << ProcessInfo::openDescriptors() << " descriptors open, " << descriptors << " before";
}

// The shared web process killed (a crash, the system short of memory): every
// editor says so, the helper stays, and "Try again" in each brings its game
// back, the first into a new web process and the others into that one.
TEST (SharedEngine, AWebProcessThatDiesShowsInEveryEditorAndEachComesBack)
{
    Editors editors (3);
    const auto helper = helpers();
    const auto web = engineProcesses ("WebKitWebProcess");
    ASSERT_EQ (web.size(), 1u);

    kill (web[0], SIGKILL);

    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE (waitFor ([&] { return showsViewGoneNotice (editors[i]); })) << "editor " << i << " shows nothing";

    EXPECT_EQ (helpers(), helper) << "the helper went with the web process";

    ASSERT_TRUE (tryAgain (editors[0])) << "editor 0 has no notice";
    ASSERT_TRUE (gameIsBack (editors[0]));
    EXPECT_TRUE (roundTripWorks (editors[0], "back"));

    for (size_t i = 1; i < 3; ++i)
    {
        ASSERT_TRUE (tryAgain (editors[i])) << "editor " << i << " has no notice";
        ASSERT_TRUE (gameIsBack (editors[i])) << "editor " << i;
        EXPECT_TRUE (roundTripWorks (editors[i], "back " + juce::String ((int) i)));
    }

    EXPECT_EQ (engineProcesses ("WebKitWebProcess").size(), 1u);
}

// A page that never returns from a script holds the shared web process: it
// is ended within the watchdog's time, so no editor hangs for good.
TEST (SharedEngine, APageThatNeverStopsIsEndedAndEveryEditorComesBack)
{
    Editors editors (2);

    editors[0].eval ("setTimeout (function () { for (;;) {} }, 0); true");

    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE (waitFor ([&] { return showsViewGoneNotice (editors[i]); }, 90000)) << "editor " << i << " hangs";

    for (size_t i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (tryAgain (editors[i])) << "editor " << i << " has no notice";
        ASSERT_TRUE (gameIsBack (editors[i])) << "editor " << i;
        EXPECT_TRUE (roundTripWorks (editors[i], "after the endless script " + juce::String ((int) i)));
    }
}

// The helper itself killed: every editor says so, and "Try again" starts a
// new one.
TEST (SharedEngine, AHelperThatDiesShowsInEveryEditorAndANewOneStarts)
{
    Editors editors (2);
    const auto helper = helpers();
    ASSERT_EQ (helper.size(), 1u);

    kill (helper[0], SIGKILL);

    for (size_t i = 0; i < 2; ++i)
        EXPECT_TRUE (waitFor ([&] { return showsViewGoneNotice (editors[i]); })) << "editor " << i << " shows nothing";

    for (size_t i = 0; i < 2; ++i)
    {
        ASSERT_TRUE (tryAgain (editors[i])) << "editor " << i << " has no notice";
        ASSERT_TRUE (gameIsBack (editors[i])) << "editor " << i;
        EXPECT_TRUE (roundTripWorks (editors[i], "new helper " + juce::String ((int) i)));
    }

    const auto now = helpers();
    ASSERT_EQ (now.size(), 1u);
    EXPECT_NE (now[0], helper[0]);
}

// One data folder, one store: web storage written in one editor is seen,
// with its "storage" event, in another.
TEST (SharedEngine, WebStorageWrittenInOneEditorIsSeenInAnother)
{
    Editors editors (2);

    editors[1].eval ("window.lwStorage = null; addEventListener ('storage', function (e) {"
                     " if (e.key === 'lw-shared') window.lwStorage = e.newValue; }); true");
    editors[0].eval ("localStorage.setItem ('lw-shared', 'from the first editor ' + Date.now()); true");

    ASSERT_TRUE (editors[1].waitForPage ("window.lwStorage !== null && window.lwStorage.indexOf ('from the first editor') === 0"));
    EXPECT_EQ (editors[1].eval ("localStorage.getItem ('lw-shared')"), editors[0].eval ("localStorage.getItem ('lw-shared')"));
}

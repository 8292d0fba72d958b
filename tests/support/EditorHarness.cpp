/*
 * Runs the plug-in's editor in a real window on pages from a local server, and lets a test thread
 * question the page inside it. runWithEditors keeps the main thread on JUCE's message loop while
 * the test body runs on a worker; the harness hops from that worker to the message thread to touch
 * the window. Waiting, reloading, measuring the page's clock and reading received MIDI all build
 * on eval. The server must be up before an editor opens. Runs started by this program share its
 * server and request log through environment variables.
 */
#include "EditorHarness.h"

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

#include <thread>
#include <unistd.h>

//==============================================================================
bool startFixtureServer (juce::ChildProcess& server, const juce::StringArray& arguments, const juce::Array<int>& ports)
{
    // Ready when our server says it has bound every port: a port that
    // answers may be someone else's server, whose pages the tests must never use.
    const auto readyFile = juce::File::createTempFile ("fixture-ready");
    const auto script = juce::File (LUTEWYRM_SOURCE_DIR).getChildFile ("tests/e2e/fixture_server.py");
    juce::StringArray command { "python3", script.getFullPathName(), "--ready-file", readyFile.getFullPathName(),
                                "--parent", juce::String ((int) getpid()) };
    command.addArray (arguments);

    // With no stream flags the server's output is not piped to us, so it cannot stall on a pipe
    // nobody reads.
    if (! server.start (command, 0))
        return false;

    const auto deadline = juce::Time::getMillisecondCounter() + 60000;

    // createTempFile only picks an unused name, so the file exists once the server has written it
    // and not before.
    while (! readyFile.existsAsFile())
    {
        // Checking the process too makes a server that has quit fail the test within one 50 ms
        // round instead of after a minute.
        if (! server.isRunning() || juce::Time::getMillisecondCounter() > deadline)
        {
            juce::StringArray list;
            for (auto port : ports)
                list.add (juce::String (port));

            ADD_FAILURE() << "the fixture server did not bind its ports " << list.joinIntoString (", ")
                          << " (taken by another program?)";
            return false;
        }

        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    readyFile.deleteFile();
    return true;
}

// Gives 0 when the page's URL names no port, which SetUp turns down.
int PageServerEnvironment::gamePort()
{
    return juce::URL (LUTEWYRM_PAGE_URL).getPort();
}

juce::String PageServerEnvironment::address (int port, const juce::String& path, const juce::String& scheme)
{
    return scheme + "://127.0.0.1:" + juce::String (port) + path;
}

void PageServerEnvironment::SetUp()
{
    const juce::URL page (LUTEWYRM_PAGE_URL);
    ASSERT_TRUE (page.getDomain() == "127.0.0.1" && gamePort() > 0)
        << "the end-to-end tests need a build that loads the local page, not " << LUTEWYRM_PAGE_URL;

    // A test that runs this program again (see WebViewRobustness) serves its pages itself.
    if (juce::SystemStats::getEnvironmentVariable ("LUTEWYRM_PAGES_SERVED_BY_PARENT", {}) == "1")
        return;

    // A self-signed certificate, which the web view must refuse.
    certificateFolder = juce::File::createTempFile ("certificate");
    ASSERT_TRUE (certificateFolder.createDirectory());
    const auto cert = certificateFolder.getChildFile ("cert.pem"), key = certificateFolder.getChildFile ("key.pem");
    juce::ChildProcess openssl;
    // "-nodes" writes the key without a passphrase; openssl would otherwise prompt for one.
    ASSERT_TRUE (openssl.start (juce::StringArray { "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                                                    "-subj", "/CN=127.0.0.1", "-keyout", key.getFullPathName(),
                                                    "-out", cert.getFullPathName() }));
    openssl.waitForProcessToFinish (60000);
    ASSERT_TRUE (cert.existsAsFile()) << openssl.readAllProcessOutput();

    // Children of this program (which use this server) find the log by name.
    const auto log = juce::File::createTempFile ("fixture-requests");
    setenv ("LUTEWYRM_FIXTURE_LOG", log.getFullPathName().toRawUTF8(), 1);

    // The list of ports at the end only feeds the failure message. What the server binds comes
    // from the arguments, so a new port belongs in both.
    ASSERT_TRUE (startFixtureServer (server, { "--log", log.getFullPathName(),
                                               "--http", juce::String (gamePort()),
                                               "--http", juce::String (foreignPort),
                                               "--http", juce::String (allowedPort),
                                               "--https", juce::String (httpsPort),
                                               "--cert", cert.getFullPathName(), "--key", key.getFullPathName() },
                                     { gamePort(), foreignPort, allowedPort, httpsPort }))
        << "the page server did not start";
}

void PageServerEnvironment::TearDown()
{
    if (server.isRunning())
        server.kill();
    certificateFolder.deleteRecursively();

    // Only the run that made the log deletes it: a child run would take it away from the parent's
    // server while that is still in use.
    if (juce::SystemStats::getEnvironmentVariable ("LUTEWYRM_PAGES_SERVED_BY_PARENT", {}) != "1")
        juce::File (juce::SystemStats::getEnvironmentVariable ("LUTEWYRM_FIXTURE_LOG", {})).deleteFile();
}

static juce::File requestLog()
{
    return juce::File (juce::SystemStats::getEnvironmentVariable ("LUTEWYRM_FIXTURE_LOG", {}));
}

// Take this as a mark before an action, then pass it to requestsSince() to get the requests the
// action caused.
juce::int64 PageServerEnvironment::requestLogSize()
{
    return requestLog().getSize();
}

juce::StringArray PageServerEnvironment::requestsSince (juce::int64 offset)
{
    juce::MemoryBlock block;
    requestLog().loadFileAsData (block);
    // A mark outside the file is pulled to its nearest end: 500 in a log of 300 bytes gives 300
    // and so no lines, a negative one gives the whole log.
    const auto from = (size_t) juce::jlimit ((juce::int64) 0, (juce::int64) block.getSize(), offset);
    auto lines = juce::StringArray::fromLines (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + from,
                                                                       (int) (block.getSize() - from)));
    lines.removeEmptyStrings();
    return lines;
}

//==============================================================================
HostWindow::HostWindow (std::unique_ptr<juce::AudioProcessorEditor> e) : editor (std::move (e))
{
    addAndMakeVisible (*editor);
    setSize (editor->getWidth(), editor->getHeight());
    setTopLeftPosition (20, 20);
    addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowIsResizable);
    setVisible (true);
}

HostWindow::~HostWindow()
{
    // Assigning null clears the pointer before the editor is deleted, so a childBoundsChanged()
    // during its destruction matches no child.
    editor = nullptr;
}

void HostWindow::childBoundsChanged (juce::Component* child)
{
    // Like a host, follow the editor's own size changes.
    if (child == editor.get())
        setSize (editor->getWidth(), editor->getHeight());
}

//==============================================================================
EditorHarness::EditorHarness (juce::AudioProcessor::WrapperType w, std::optional<GameSite> s) : wrapper (w), site (std::move (s))
{
    processor = makeProcessor (devices, wrapper);
    processor->setRateAndBufferSizeDetails (48000.0, 512);
    processor->prepareToPlay (48000.0, 512);
}

EditorHarness::~EditorHarness()
{
    // The editor holds a reference to the processor, so it has to go first, and on the message
    // thread.
    close();
}

void EditorHarness::open()
{
    openOnly();
    ASSERT_TRUE (waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true", 60000))
        << "the page did not get ready";
}

// Returns once the window exists, while the page may still be loading. A site of the harness's own
// needs the editor's constructor, since createEditor() takes no argument.
void EditorHarness::openOnly()
{
    onMessageThread ([this]
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (site.has_value()
                                                                ? new LUTEWYRMRPGAudioProcessorEditor (*processor, *site)
                                                                : processor->createEditor());
        window = std::make_unique<HostWindow> (std::move (editor));
    });
}

void EditorHarness::close()
{
    onMessageThread ([this] { window = nullptr; });
}

LUTEWYRMRPGAudioProcessorEditor& EditorHarness::editor()
{
    // The cast is unchecked: it needs an open window, and both ways openOnly() makes an editor
    // must yield this type.
    return static_cast<LUTEWYRMRPGAudioProcessorEditor&> (window->getEditor());
}

// Call this from the test thread only: on the message thread it would block the loop that delivers
// the answer. A script error, a timeout and a replaced view all give a void var.
juce::var EditorHarness::eval (const juce::String& script, int timeoutMs)
{
    struct Outcome
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        juce::var value;
    };

    // Shared with the callback, because an answer may still arrive after this function has given
    // up and returned.
    auto outcome = std::make_shared<Outcome>();
    int viewsMade = 0;

    onMessageThread ([&]
    {
        // Counted in the same message-thread call that sends the script, so no view can be
        // replaced between the two.
        viewsMade = editor().getBrowsersMade();
        editor().getBrowser().evaluateJavascript (script, [outcome] (juce::WebBrowserComponent::EvaluationResult r)
        {
            std::lock_guard<std::mutex> l (outcome->lock);

            if (auto* v = r.getResult())
                outcome->value = *v;

            outcome->finished = true;
            outcome->done.notify_all();
        });
    });

    // A view the editor replaces (a restore, a reload from older settings)
    // never answers what it was asked: give up on it once it has gone.
    const auto viewReplaced = [&]
    {
        return onMessageThread<int> ([&] { return editor().getBrowsersMade(); }) != viewsMade;
    };

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    std::unique_lock<std::mutex> l (outcome->lock);

    while (! outcome->finished && std::chrono::steady_clock::now() < deadline)
    {
        if (outcome->done.wait_for (l, std::chrono::milliseconds (100), [&] { return outcome->finished; }))
            break;

        // The callback takes this lock on the message thread, and viewReplaced() waits for that
        // thread: holding the lock here could leave each waiting for the other.
        l.unlock();
        const auto gone = viewReplaced();
        l.lock();

        if (gone)
            break;
    }

    return outcome->value;
}

bool EditorHarness::waitForPage (const juce::String& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (juce::Time::getMillisecondCounter() < deadline)
    {
        // The condition must be an expression. One that names something not yet defined throws and
        // counts as false, and so does a void answer from a replaced view, so polling goes on
        // across page loads.
        if ((bool) eval ("(function () { try { return !!(" + condition + "); } catch (e) { return false; } })()"))
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    return false;
}

void EditorHarness::reload()
{
    // The old document lives on briefly after location.reload(). Were its ready flag still set,
    // the wait below could be satisfied by the page that is about to go.
    eval ("window.lwDemo.ready = false; location.reload(); true");
    ASSERT_TRUE (waitForPage ("window.lwDemo !== undefined && lwDemo.ready === true"));
}

void EditorHarness::sendTheGamesEvents()
{
    juce::AudioBuffer<float> audio (2, 512);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    processor->processBlock (audio, midi);
    onMessageThread ([&] { editor().getBridge().drainHostMidi(); editor().getBridge().emitPortsChanged(); });
}

// Narrows the range that host time minus page time must lie in. With before 1000, page 200 and
// after 1010 it is 799 to 810; a second trip of 2000, 1203 and 2004 gives 796 to 801, leaving 799
// to 801.
PageClock measurePageClock (EditorHarness& harness, int trips)
{
    PageClock clock;

    for (int i = 0; i < trips; ++i)
    {
        const auto before = juce::Time::getMillisecondCounterHiRes();
        const auto page = (double) harness.eval ("performance.now()");
        const auto after = juce::Time::getMillisecondCounterHiRes();
        // The 1.0 allows for a page time rounded down by up to a millisecond. The upper bound
        // needs no such room, as rounding down only raises it.
        clock.lo = std::max (clock.lo, before - page - 1.0);
        clock.hi = std::min (clock.hi, after - page);
    }

    return clock;
}

bool waitForPageClockSettled (EditorHarness& harness, int timeoutMs)
{
    // The shim's last first round is due 1 s into the document: a timer of
    // ours set after that fires after the shim's, so once it has, that round
    // has begun.
    if (! harness.waitForPage ("performance.now() > 1000", timeoutMs))
        return false;

    harness.eval ("window.lwTestTimerFired = false; setTimeout (function () { window.lwTestTimerFired = true; }, 0); true");

    if (! harness.waitForPage ("window.lwTestTimerFired === true", timeoutMs))
        return false;

    // A round under way asks again as each answer comes in, and its
    // questions and answers travel in order with our evaluations: while it
    // lasts, every evaluation sees at least one more question answered.
    const auto answered = [&] { return onMessageThread<int> ([&] { return harness.editor().getBridge().getClockPingsAnswered(); }); };

    // Each stage has the full timeoutMs to itself, so a call can last several times that long.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + timeoutMs;

    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        const auto before = answered();

        // The evaluation must really have answered, since a void result says nothing about the
        // order of messages. Counts of 7 then 8 mean a round is under way; 8 and 8 mean it is
        // over.
        if (harness.eval ("true") == juce::var (true) && answered() == before)
            return true;
    }

    return false;
}

std::vector<Bytes> receivedOn (EditorHarness& harness, const juce::String& inputName)
{
    // JSON::toString quotes and escapes the name, so a quote or backslash in it stays part of the
    // string.
    const auto list = harness.eval ("lwDemo.received.filter (function (m) { return m.input === "
                                    + juce::JSON::toString (inputName) + "; }).map (function (m) { return m.data; })");
    std::vector<Bytes> out;

    // No answer from the page gives an empty list, just as no messages do.
    if (auto* messages = list.getArray())
        for (auto& m : *messages)
        {
            Bytes bytes;
            if (auto* data = m.getArray())
                for (auto& b : *data)
                    bytes.push_back ((juce::uint8) (int) b);
            out.push_back (bytes);
        }

    return out;
}

//==============================================================================
int runWithEditors (int argc, char** argv, std::function<void()> body)
{
    // The web view runs WebKit in a child started from this executable.
    if (argc > 1 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
        return juce_gtkWebkitMain (argc, argv);

    // JUCE takes a process for a standalone application when this pointer is set, even though no
    // application object is made here. It is set before JUCE starts up.
    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI juce;
    PageServerEnvironment server;
    server.SetUp();

    // The body blocks while it waits for the page, so it needs a thread of its own: the loop below
    // has to keep running to serve it.
    std::thread worker ([&]
    {
        body();
        // This posts a quit message, so it also works when the body ends before the loop has
        // begun.
        juce::MessageManager::getInstance()->stopDispatchLoop();
    });

    juce::MessageManager::getInstance()->runDispatchLoop();
    worker.join();
    // Only after the join, when no test can still be loading a page.
    server.TearDown();
    // The body returns nothing, so a caller that wants the tests' result has the body store it.
    return 0;
}

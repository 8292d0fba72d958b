// Figures for the page path in a real WebKitGTK view with virtual devices.
// Run it under Xvfb (see bench/README.md):
//   tools/run-under-xvfb.sh 1920x1080 build/bench/lutewyrm_page_bench
//
// 1. device -> page -> device round trip, one message at a time (page MIDI
//    thru), with the page drawing and not, split at the page's handler; and a
//    bare bridge, with and without the same kind of drawing and under the
//    stand-in page itself, settled and warmed up alike; the CPU per trip of the
//    host, the helper and the web engine
// 2. throughput each way for 10 s at 10k, 20k and 40k messages/s offered, with
//    loss counted and the CPU per message of the host and of the web view's
//    helper; and device -> page with the page's thru echoing every message back
// 3. host track -> page latency, from processBlock to the page's handler
// 4. editor construction -> page ready, and memory of the process tree, against
//    a bare juce::WebBrowserComponent loading the same page
// 5. message times: received timeStamps against the true times, host-track
//    spacing against sample time, and how late timed sends leave while the
//    page is busy (the host's sender against the page's own setTimeout)

#include "../tests/support/EditorHarness.h"
#include "../tests/support/ProcessInfo.h"

#include <condition_variable>
#include <deque>
#include <thread>

namespace
{
    using Clock = std::chrono::steady_clock;

    double msSince (Clock::time_point t)
    {
        return std::chrono::duration<double, std::milli> (Clock::now() - t).count();
    }

    double percentile (std::vector<double> v, double p)
    {
        if (v.empty())
            return 0.0;

        std::sort (v.begin(), v.end());
        return v[(size_t) juce::jlimit (0.0, (double) v.size() - 1, std::ceil (p / 100.0 * (double) v.size()) - 1)];
    }

    //==============================================================================
    /** The standalone editor with one input and one output, the page attached to the input. */
    void openWithKeyboardAndLute (EditorHarness& h)
    {
        h.devices.plugInput ("Keys", "in-0");
        h.devices.plugOutput ("Lute", "out-0");
        h.devices.setRecording (false);
        h.open();
        waitFor ([&] { return h.devices.getNumStartedInputs ("in-0") == 1; });
    }

    /** A plain JUCE web view in a window of its own, loading the game page. */
    struct BareView
    {
        explicit BareView (juce::WebBrowserComponent::Options options)
        {
            onMessageThread ([&]
            {
                browser = std::make_unique<juce::WebBrowserComponent> (options);
                window = std::make_unique<juce::Component>();
                window->setSize (1440, 900);
                browser->setBounds (window->getLocalBounds());
                window->addAndMakeVisible (*browser);
                window->addToDesktop (juce::ComponentPeer::windowHasTitleBar);
                window->setVisible (true);
                browser->goToURL (LUTEWYRM_PAGE_URL);
            });
        }

        ~BareView()
        {
            onMessageThread ([&] { browser = nullptr; window = nullptr; });
        }

        std::unique_ptr<juce::WebBrowserComponent> browser;
        std::unique_ptr<juce::Component> window;
    };

    /** CPU seconds so far of this process alone and of the web view's helper
        with its engine processes (the page server is neither).
    */
    struct CpuSplit { double host = 0, helper = 0; };

    CpuSplit cpuNow()
    {
        const auto helpers = ProcessInfo::children (getpid(), "--juce-gtkwebkitfork-child");
        const auto servers = ProcessInfo::children (getpid(), "fixture_server");
        CpuSplit c;
        c.helper = helpers.empty() ? 0.0 : ProcessInfo::treeCpuSeconds (helpers.front());
        c.host = ProcessInfo::treeCpuSeconds (getpid()) - c.helper - (servers.empty() ? 0.0 : ProcessInfo::treeCpuSeconds (servers.front()));
        return c;
    }

    /** Trips made and not counted before each round trip's count, on both
        sides alike. The page's code runs faster once the engine has compiled
        it again for what it does often, after some thousand calls; the
        product's page runs more code than the bare bridge's, so a count of
        trips, not a time, brings both to their lasting speed.
    */
    constexpr int warmUpTrips = 2000;

    /** CPU time so far, in microseconds, of the host (this process, without
        the thread that times the trips: it waits by spinning), the web
        view's helper, and the web engine's processes under it.
    */
    struct CpuOfTrips
    {
        double host = 0, helper = 0, engine = 0;
    };

    CpuOfTrips cpuOfTripsNow()
    {
        timespec timingThread {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &timingThread);
        const auto split = cpuNow();
        const auto helpers = ProcessInfo::children (getpid(), "--juce-gtkwebkitfork-child");
        CpuOfTrips c;
        c.host = (split.host - (double) timingThread.tv_sec - (double) timingThread.tv_nsec * 1.0e-9) * 1.0e6;

        for (auto pid : helpers.empty() ? std::vector<int>() : ProcessInfo::children (helpers.front()))
            c.engine += ProcessInfo::treeCpuSeconds (pid) * 1.0e6;

        c.helper = split.helper * 1.0e6 - c.engine;
        return c;
    }

    /** The CPU spent from `before` to now, added to `sum`. */
    void addCpuSince (CpuOfTrips& sum, const CpuOfTrips& before)
    {
        const auto now = cpuOfTripsNow();
        sum.host += now.host - before.host;
        sum.helper += now.helper - before.helper;
        sum.engine += now.engine - before.engine;
    }

    struct Trips
    {
        std::vector<double> total, toPage, fromPage;      // ms: the whole trip, and its two halves
        CpuOfTrips cpu;                                   // over the trips counted
    };

    /** Round trips, one message at a time, each timed whole and at the page:
        injected -> the page's handler -> the device. The page draws what it
        hears or not; the trips start once the page's clock is settled and a
        second has passed, and after warmUpTrips trips, as for the bare bridge.
    */
    Trips roundTripTimes (int count, bool drawing)
    {
        EditorHarness h (juce::AudioProcessor::wrapperType_Standalone);
        openWithKeyboardAndLute (h);
        h.eval ("lwDemo.selectOutput ('Lute') && lwDemo.setThru (true) && lwDemo.setDrawing (" + juce::String (drawing ? "true" : "false") + ")");
        waitForPageClockSettled (h);
        settle (1000);
        const auto clock = measurePageClock (h);
        h.eval ("lwDemo.clearReceived(); true");

        std::atomic<int> arrived { 0 };
        std::vector<double> deviceAt ((size_t) (count + warmUpTrips) + 100);
        h.devices.setSendObserver ([&] (const juce::String&, const VirtualMidiDevices::SentMessage& m)
        {
            const auto n = (size_t) arrived.load();
            if (n < deviceAt.size())
                deviceAt[n] = m.sentMs;
            ++arrived;
        });

        Trips trips;
        CpuOfTrips cpuBefore;
        std::vector<double> injectedAt;
        for (int i = -warmUpTrips; i < count; ++i)
        {
            if (i == 0)
                cpuBefore = cpuOfTripsNow();

            const auto target = arrived.load() + 1;
            const auto start = Clock::now();
            injectedAt.push_back (juce::Time::getMillisecondCounterHiRes());
            h.devices.injectInput ("in-0", juce::MidiMessage::noteOn (1, (i % 128 + 128) % 128, (juce::uint8) 100));

            while (arrived.load() < target && msSince (start) < 1000.0)
                std::this_thread::yield();

            if (i >= 0)
                trips.total.push_back (msSince (start));
        }

        addCpuSince (trips.cpu, cpuBefore);
        h.devices.setSendObserver (nullptr);
        // When each reached the game's handler, as the page records it.
        const auto pageAt = h.eval ("lwDemo.received.map (function (m) { return m.at; })");

        if (auto* stamps = pageAt.getArray())
        {
            for (int i = warmUpTrips; i < stamps->size() && i < (int) injectedAt.size() && i < arrived.load(); ++i)
            {
                const auto atPage = clock.toNative ((double) (*stamps)[i]);
                trips.toPage.push_back (atPage - injectedAt[(size_t) i]);
                trips.fromPage.push_back (deviceAt[(size_t) i] - atPage);
            }
        }

        return trips;
    }

    /** Hands numbers to a thread of its own, which passes each on: the way a
        device's input thread (the virtual one, as a real driver's) wakes and
        hands a message to the host, so that a bare bridge's trip starts as a
        device's does.
    */
    class DriverThread
    {
    public:
        explicit DriverThread (std::function<void (int)> handOnToUse)
            : handOn (std::move (handOnToUse)), thread ([this] { run(); }) {}

        ~DriverThread()
        {
            {
                const std::scoped_lock lock (queueLock);
                quit = true;
            }

            queueChanged.notify_all();
            thread.join();
        }

        void enqueue (int n)
        {
            {
                const std::scoped_lock lock (queueLock);
                queue.push_back (n);
            }

            queueChanged.notify_all();
        }

    private:
        void run()
        {
            for (;;)
            {
                std::unique_lock lock (queueLock);
                queueChanged.wait (lock, [this] { return quit || ! queue.empty(); });

                if (queue.empty())
                    return;

                const auto n = queue.front();
                queue.pop_front();
                lock.unlock();
                handOn (n);
            }
        }

        std::function<void (int)> handOn;
        std::mutex queueLock;
        std::condition_variable queueChanged;
        std::deque<int> queue;
        bool quit = false;
        std::thread thread;
    };

    /** What the bare web view's page does with a "ping". The view always
        loads the stand-in page, which, without the host's script, finds no
        Web MIDI and stays idle unless the bench gives it one.
    */
    enum class BarePage
    {
        answers,            // answers it with a "pong", through one native listener
        drawsALedger,       // also keeps a ledger of what it heard and draws it and a lit key once a frame
        runsTheStandInPage  // hands it, as a note from an input, to the stand-in page, its thru on and
                            // its drawing off, through a Web MIDI of the fewest lines: the page's own
                            // work on each message, without the host's bridge
    };

    /** A Web MIDI for the stand-in page with one input, "Keys", fed by the
        "ping" events, and one output, "Lute", whose sends go back as "pong"
        events; the page set up as the round trip sets it up in the editor.
    */
    const char* const bareWebMidi = R"(
        (function () {
            var backend = window.__JUCE__.backend;
            var input = { id: "0", name: "Keys", type: "input", state: "connected", connection: "open", onmidimessage: null,
                          addEventListener: function () {}, removeEventListener: function () {},
                          open: function () { return Promise.resolve (this); }, close: function () { return Promise.resolve (this); } };
            var output = { id: "0", name: "Lute", type: "output", state: "connected", connection: "open",
                           send: function (data) { backend.emitEvent ("pong", data[1]); }, clear: function () {},
                           open: function () { return Promise.resolve (this); }, close: function () { return Promise.resolve (this); } };
            var access = { inputs: new Map ([["0", input]]), outputs: new Map ([["0", output]]), sysexEnabled: false,
                           onstatechange: null, addEventListener: function () {}, removeEventListener: function () {} };
            Navigator.prototype.requestMIDIAccess = function () { return Promise.resolve (access); };
            backend.addEventListener ("ping", function (n) {
                if (typeof input.onmidimessage === "function")
                    input.onmidimessage ({ data: new Uint8Array ([0x90, (n % 128 + 128) % 128, 100]), target: input,
                                           timeStamp: performance.now(), type: "midimessage" });
            });
            (function setUp () {
                if (window.lwDemo && window.lwDemo.ready && window.lwDemo.selectOutput ("Lute"))
                    window.lwDemo.setThru (true) && window.lwDemo.setDrawing (false);
                else
                    setTimeout (setUp, 20);
            })();
        })();)";

    /** The same trip through a bare web view, whose page does what `page` says. */
    Trips bareBridgeTimes (int count, BarePage page)
    {
        std::atomic<int> pongs { 0 };
        const juce::String ledger = page == BarePage::drawsALedger
            ? "var lines = [], queued = false, pre = null, key = null;"
              "function frame () { queued = false;"
              " if (pre === null && document.body) { pre = document.createElement ('pre'); key = document.createElement ('div');"
              "   key.style.cssText = 'width:20px;height:60px;background:#eee'; document.body.appendChild (key); document.body.appendChild (pre); }"
              " if (pre === null) return;"
              " pre.textContent = lines.slice (-24).join ('\\n'); key.style.background = key.style.background === 'gold' ? '#eee' : 'gold'; }"
              "function heard (p) { lines.push ('ping ' + p + ' ' + performance.now().toFixed (2)); if (lines.length > 10000) lines = lines.slice (5000);"
              " if (! queued) { queued = true; requestAnimationFrame (frame); } }"
            : "function heard () {}";
        const juce::String answer = "window.__JUCE__.backend.addEventListener ('ping', function (p) {"
                                    " heard (p); window.__JUCE__.backend.emitEvent ('pong', p); });";
        BareView view (juce::WebBrowserComponent::Options()
                           .withNativeIntegrationEnabled()
                           .withUserScript (page == BarePage::runsTheStandInPage ? juce::String (bareWebMidi) : ledger + answer)
                           .withEventListener ("pong", [&pongs] (const juce::var&) { ++pongs; }));
        auto& browser = view.browser;

        // Ready once a ping comes back.
        while (pongs.load() == 0)
        {
            onMessageThread ([&] { browser->emitEventIfBrowserIsVisible ("ping", juce::var (0)); });
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
        }

        // The product's page settles its clock within its first second or
        // so, and then waits a second: the same time here.
        settle (2000);
        Trips trips;
        CpuOfTrips cpuBefore;
        DriverThread driver ([&browser] (int n)
        {
            juce::MessageManager::callAsync ([&browser, n] { browser->emitEventIfBrowserIsVisible ("ping", juce::var (n)); });
        });

        for (int i = -warmUpTrips; i < count; ++i)
        {
            if (i == 0)
                cpuBefore = cpuOfTripsNow();

            const auto target = pongs.load() + 1;
            const auto start = Clock::now();
            driver.enqueue (i);

            while (pongs.load() < target && msSince (start) < 1000.0)
                std::this_thread::yield();

            if (i >= 0)
                trips.total.push_back (msSince (start));
        }

        addCpuSince (trips.cpu, cpuBefore);
        return trips;
    }

    void printTimes (const char* what, const std::vector<double>& times)
    {
        printf ("%s, %d messages: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                what, (int) times.size(), percentile (times, 50), percentile (times, 99), percentile (times, 100));
    }

    void printCpuPerTrip (const char* what, const Trips& trips)
    {
        const auto n = std::max<double> (1.0, (double) trips.total.size());
        printf ("  CPU per trip, %s: host %.1f us, helper %.1f us, web engine %.1f us\n",
                what, trips.cpu.host / n, trips.cpu.helper / n, trips.cpu.engine / n);
    }

    void roundTrip (int count = 1000)
    {
        // Alternating rounds, so that every variant meets the same machine.
        Trips drawn, undrawn, bare, bareDom, bareStandIn;
        const auto add = [] (Trips& to, const Trips& from)
        {
            to.total.insert (to.total.end(), from.total.begin(), from.total.end());
            to.toPage.insert (to.toPage.end(), from.toPage.begin(), from.toPage.end());
            to.fromPage.insert (to.fromPage.end(), from.fromPage.begin(), from.fromPage.end());
            to.cpu.host += from.cpu.host;
            to.cpu.helper += from.cpu.helper;
            to.cpu.engine += from.cpu.engine;
        };

        for (int round = 0; round < 4; ++round)
        {
            add (drawn, roundTripTimes (count / 4, true));
            add (undrawn, roundTripTimes (count / 4, false));
            add (bare, bareBridgeTimes (count / 4, BarePage::answers));
            add (bareDom, bareBridgeTimes (count / 4, BarePage::drawsALedger));
            add (bareStandIn, bareBridgeTimes (count / 4, BarePage::runsTheStandInPage));
        }

        printTimes ("round trip device -> page -> device, the page drawing", drawn.total);
        printTimes ("  to the page's handler", drawn.toPage);
        printTimes ("  from the page's handler to the device", drawn.fromPage);
        printTimes ("round trip device -> page -> device, the page not drawing", undrawn.total);
        printTimes ("  to the page's handler", undrawn.toPage);
        printTimes ("  from the page's handler to the device", undrawn.fromPage);
        printTimes ("a bare bridge (native -> page -> native, one listener)", bare.total);
        printTimes ("a bare bridge whose page keeps and draws a ledger", bareDom.total);
        printTimes ("a bare bridge under the stand-in page, not drawing", bareStandIn.total);
        printf ("  not drawing against the bare bridge: %.2fx (median), %.2fx (p99)\n",
                percentile (undrawn.total, 50) / percentile (bare.total, 50), percentile (undrawn.total, 99) / percentile (bare.total, 99));
        printf ("  drawing against the bare bridge that draws: %.2fx (median), %.2fx (p99)\n",
                percentile (drawn.total, 50) / percentile (bareDom.total, 50), percentile (drawn.total, 99) / percentile (bareDom.total, 99));
        // Where along the distribution the excess lies: all through it, or in the tail.
        printf ("  not drawing against the bare bridge at p75 / p90 / p95 / p98: %.2fx / %.2fx / %.2fx / %.2fx\n",
                percentile (undrawn.total, 75) / percentile (bare.total, 75), percentile (undrawn.total, 90) / percentile (bare.total, 90),
                percentile (undrawn.total, 95) / percentile (bare.total, 95), percentile (undrawn.total, 98) / percentile (bare.total, 98));
        printCpuPerTrip ("the page not drawing", undrawn);
        printCpuPerTrip ("the bare bridge", bare);
        printCpuPerTrip ("the page drawing", drawn);
        printCpuPerTrip ("the bare bridge that draws", bareDom);
        printCpuPerTrip ("the bare bridge under the stand-in page", bareStandIn);
        printf ("  not drawing against the bare bridge under the stand-in page: %.2fx (median), %.2fx (p99)\n",
                percentile (undrawn.total, 50) / percentile (bareStandIn.total, 50),
                percentile (undrawn.total, 99) / percentile (bareStandIn.total, 99));
    }

    void evalRoundTrip()
    {
        EditorHarness h (juce::AudioProcessor::wrapperType_Standalone);
        h.open();
        settle (1000);
        std::vector<double> times;
        for (int i = 0; i < 50; ++i)
        {
            const auto start = Clock::now();
            h.eval ("1");
            times.push_back (msSince (start));
        }
        printf ("script evaluation round trip, idle page: median %.2f ms, p99 %.2f ms\n", percentile (times, 50), percentile (times, 99));
    }

    void printCpuPerMessage (const CpuSplit& before, int64_t messages)
    {
        const auto after = cpuNow();

        if (messages > 0)
            printf ("  CPU per message: host %.1f us, helper and web engine %.1f us\n",
                    (after.host - before.host) * 1.0e6 / (double) messages, (after.helper - before.helper) * 1.0e6 / (double) messages);
    }

    /** With echoed, the page's thru sends every message on to the Lute, so
        the same stream also flows page -> device (and that direction is not
        timed on its own).
    */
    void throughput (int ratePerSecond, double seconds, bool echoed = false)
    {
        EditorHarness h (juce::AudioProcessor::wrapperType_Standalone);
        openWithKeyboardAndLute (h);

        // Set either way: the standalone page keeps its settings from the
        // editors before (the round trip turns thru on).
        h.eval (echoed ? "lwDemo.selectOutput ('Lute') && lwDemo.setThru (true)" : "lwDemo.setThru (false)");

        // Device to page.
        {
            const auto cpu = cpuNow();
            const auto start = Clock::now();
            int64_t sent = 0;

            while (msSince (start) < seconds * 1000.0)
            {
                const auto due = (int64_t) (msSince (start) * ratePerSecond / 1000.0);
                for (; sent < due; ++sent)
                    h.devices.injectInput ("in-0", juce::MidiMessage::noteOn (1, (int) (sent % 128), (juce::uint8) 100));

                std::this_thread::sleep_for (std::chrono::microseconds (500));
            }

            const auto sendTime = msSince (start);
            h.waitForPage ("lwDemo.receivedCount >= " + juce::String (sent), 20000);
            const auto received = (int64_t) (double) h.eval ("lwDemo.receivedCount");
            const auto total = msSince (start);
            printf ("device -> page%s: %lld sent in %.1f s at %d/s, %lld received (%lld lost), all in by %.2f s: %.0f messages/s\n",
                    echoed ? " (each echoed back by thru)" : "", (long long) sent, sendTime / 1000.0, ratePerSecond, (long long) received,
                    (long long) (sent - received), total / 1000.0, (double) received * 1000.0 / total);
            printCpuPerMessage (cpu, received);

            if (echoed)
            {
                waitFor ([&] { return h.devices.getNumSent() >= received; }, 20000);
                const auto echoedIn = msSince (start);
                const auto echoes = (int64_t) h.devices.getNumSent();
                printf ("  echoes at the device: %lld (%lld lost), all in by %.2f s: %.0f messages/s\n", (long long) echoes,
                        (long long) (sent - echoes), echoedIn / 1000.0, (double) echoes * 1000.0 / echoedIn);
            }
        }

        if (echoed)
            return;

        // Page to device: the page sends in timed batches from its own script.
        {
            h.devices.clearSent();
            const auto cpu = cpuNow();
            const auto start = Clock::now();
            // Sends what is due by the clock every few milliseconds, so timer
            // jitter does not lower the offered rate.
            h.eval ("(function () { navigator.requestMIDIAccess().then (function (a) {"
                    "  var o = a.outputs.get ('0'), n = 0, start = performance.now();"
                    "  var tick = setInterval (function () {"
                    "    var elapsed = performance.now() - start;"
                    "    for (var due = Math.floor (elapsed * " + juce::String (ratePerSecond) + " / 1000); n < due; ++n)"
                    "      o.send ([0x90, n % 128, 100]);"
                    "    if (elapsed >= " + juce::String (seconds * 1000.0) + ") { clearInterval (tick); window.benchSent = n; }"
                    "  }, 5); }); return true; })()");
            h.waitForPage ("window.benchSent !== undefined", (int) (seconds * 1000.0) + 20000);
            const auto sent = (int64_t) (double) h.eval ("window.benchSent");
            waitFor ([&] { return h.devices.getNumSent() >= sent; }, 20000);
            const auto total = msSince (start);
            const auto arrived = h.devices.getNumSent();
            printf ("page -> device: %lld sent at %d/s, %lld arrived (%lld lost) in %.2f s: %.0f messages/s\n",
                    (long long) sent, ratePerSecond, (long long) arrived, (long long) (sent - arrived),
                    total / 1000.0, (double) arrived * 1000.0 / total);
            printCpuPerMessage (cpu, (int64_t) arrived);
        }
    }

    /** From processBlock to the page's handler, at a block size (48 kHz),
        the blocks played in real time with a note or two in each.
    */
    void hostTrackLatency (int blockSize, bool drawing, int blocks = 500)
    {
        EditorHarness h (juce::AudioProcessor::wrapperType_VST3);
        h.processor->setRateAndBufferSizeDetails (48000.0, blockSize);
        h.processor->prepareToPlay (48000.0, blockSize);
        h.open();
        h.eval ("lwDemo.setDrawing (" + juce::String (drawing ? "true" : "false") + ")");
        waitForPageClockSettled (h);
        settle (1000);

        // Both ends on one clock: the page's, as the bench measures it, mapped
        // onto ours (the wall clock and performance.timeOrigin are not fine
        // enough for this).
        const auto clock = measurePageClock (h);
        std::vector<double> sentAt;
        juce::AudioBuffer<float> audio (2, blockSize);
        const auto blockPeriod = std::chrono::microseconds ((long) (blockSize * 1.0e6 / 48000.0));
        auto due = Clock::now();

        for (int block = 0; block < blocks; ++block)
        {
            juce::MidiBuffer midi;
            const auto count = 1 + block % 2;
            for (int i = 0; i < count; ++i)
                midi.addEvent (juce::MidiMessage::noteOn (1, (int) (sentAt.size() % 128), (juce::uint8) (1 + block % 100)), i);

            const auto now = juce::Time::getMillisecondCounterHiRes();
            h.processor->processBlock (audio, midi);
            for (int i = 0; i < count; ++i)
                sentAt.push_back (now);

            due += blockPeriod;
            std::this_thread::sleep_until (due);
        }

        h.waitForPage ("lwDemo.receivedCount >= " + juce::String ((int) sentAt.size()), 20000);
        const auto pageTimes = h.eval ("lwDemo.received.map (function (m) { return m.at; })");
        std::vector<double> latencies;

        if (auto* t = pageTimes.getArray())
            for (int i = 0; i < t->size() && i < (int) sentAt.size(); ++i)
                latencies.push_back (clock.toNative ((double) (*t)[i]) - sentAt[(size_t) i]);

        printf ("host track -> page, %d-sample blocks, the page %s, %d messages: median %.2f ms, p99 %.2f ms, max %.2f ms (clock known to +/- %.2f ms)\n",
                blockSize, drawing ? "drawing" : "not drawing", (int) latencies.size(), percentile (latencies, 50), percentile (latencies, 99), percentile (latencies, 100),
                clock.uncertainty());
    }

    void hostTrackLatency()
    {
        for (auto drawing : { true, false })
            for (auto blockSize : { 64, 128, 512 })
                hostTrackLatency (blockSize, drawing);
    }

    //==============================================================================
    double nowMs()   { return juce::Time::getMillisecondCounterHiRes(); }

    std::vector<double> numbersOf (const juce::var& list)
    {
        std::vector<double> out;
        if (auto* a = list.getArray())
            for (auto& v : *a)
                out.push_back ((double) v);
        return out;
    }

    void printSpread (const char* what, std::vector<double> values)
    {
        for (auto& v : values)
            v = std::abs (v);

        printf ("%s, %d messages: median %.3f ms, p99 %.3f ms, max %.3f ms\n",
                what, (int) values.size(), percentile (values, 50), percentile (values, 99), percentile (values, 100));
    }

    /** timeStamp of device input against the device's stamp, mapped with the
        bench's own measure of the page's clock.
    */
    void inputStampError (int count = 1000)
    {
        EditorHarness h;
        h.devices.plugInput ("Keys", "in-0");
        h.open();
        waitFor ([&] { return h.devices.getNumStartedInputs ("in-0") == 1; });
        juce::Thread::sleep (1500);     // past the shim's first rounds of clock questions
        h.eval ("window.stamps = []; navigator.requestMIDIAccess().then (function (a) {"
                "  a.inputs.get ('0').addEventListener ('midimessage', function (e) { window.stamps.push (e.timeStamp); }); })");
        waitFor ([&] { return h.devices.getNumStartedInputs ("in-0") == 1; });

        std::vector<double> played;
        for (int i = 0; i < count; ++i)
        {
            const auto due = nowMs() + 2.0;
            while (nowMs() < due)
                std::this_thread::yield();

            auto message = juce::MidiMessage::noteOn (1, i % 128, (juce::uint8) 100);
            message.setTimeStamp (nowMs() * 0.001);
            played.push_back (message.getTimeStamp() * 1000.0);
            h.devices.injectInput ("in-0", message);
        }

        h.waitForPage ("window.stamps.length >= " + juce::String (count), 20000);
        const auto stamps = numbersOf (h.eval ("window.stamps"));
        const auto clock = measurePageClock (h);
        std::vector<double> errors;
        for (size_t i = 0; i < stamps.size() && i < played.size(); ++i)
            errors.push_back (clock.toNative (stamps[i]) - played[i]);

        printSpread ("device input timeStamp error", errors);
        printf ("  (the bench knows the page's clock within +/- %.3f ms)\n", clock.uncertainty());
    }

    /** Host-track notes, one per 10 ms block at varying sample positions:
        the spacing of their timeStamps, and of their arrival, against sample time.
    */
    void hostTrackSpacing (int blocks = 500)
    {
        EditorHarness h (juce::AudioProcessor::wrapperType_VST3);
        h.open();
        prepare (*h.processor, 48000.0, 480);

        // Steady play, not a document's first second: the shim's first
        // rounds of clock questions (at 0, 250 and 1000 ms) are done by then.
        juce::Thread::sleep (1500);

        std::vector<double> sampleTimes;
        juce::AudioBuffer<float> audio (2, 480);
        const auto start = nowMs();

        for (int block = 0; block < blocks; ++block)
        {
            while (nowMs() < start + block * 10.0)
                std::this_thread::yield();

            juce::MidiBuffer midi;
            const auto position = (block * 173) % 480;
            midi.addEvent (juce::MidiMessage::noteOn (1, block % 128, (juce::uint8) 100), position);
            sampleTimes.push_back ((block * 480 + position) / 48.0);
            h.processor->processBlock (audio, midi);
        }

        h.waitForPage ("lwDemo.receivedCount >= " + juce::String (blocks), 20000);
        const auto stamps = numbersOf (h.eval ("lwDemo.received.map (function (m) { return m.t; })"));
        const auto arrivals = numbersOf (h.eval ("lwDemo.received.map (function (m) { return m.at; })"));
        std::vector<double> stampErrors, arrivalErrors;

        for (size_t i = 1; i < stamps.size() && i < sampleTimes.size(); ++i)
        {
            const auto gap = sampleTimes[i] - sampleTimes[i - 1];
            stampErrors.push_back (stamps[i] - stamps[i - 1] - gap);
            if (std::abs (stampErrors.back()) > 1.0 && getenv ("LUTEWYRM_DEBUG_TIMES") != nullptr)
                printf ("  gap %d: %.3f ms off (stamps %.3f, %.3f; arrivals %.3f, %.3f)\n", (int) i, stampErrors.back(),
                        stamps[i - 1], stamps[i], arrivals[i - 1], arrivals[i]);
            arrivalErrors.push_back (arrivals[i] - arrivals[i - 1] - gap);
        }

        printSpread ("host-track timeStamp spacing error", stampErrors);
        printSpread ("host-track arrival spacing error (what a page would see without the stamps)", arrivalErrors);
    }

    /** Sends timed 50 ms ahead, one every 25 ms, while the page runs a 20 ms
        busy loop every 30 ms: through the shim (timed by the host), and in the
        same run through the page's own setTimeout, as a shim timing sends
        itself would.
    */
    void timedSendLateness (int count = 200)
    {
        EditorHarness h;
        h.devices.plugOutput ("Lute", "out-0");
        h.open();
        const auto clock = measurePageClock (h);

        for (const bool native : { true, false })
        {
            h.devices.clearSent();
            const auto send = native ? juce::String ("out.send ([0x90, n % 128, 100], due);")
                                     : juce::String ("setTimeout (function () { out.send ([0x90, n % 128, 100]); }, due - performance.now());");
            h.eval ("(function () { window.dues = []; var n = 0;"
                    "  navigator.requestMIDIAccess().then (function (a) {"
                    "    var out = a.outputs.get ('0');"
                    "    var busy = setInterval (function () { var until = performance.now() + 20; while (performance.now() < until) {} }, 30);"
                    "    var sender = setInterval (function () {"
                    "      var due = performance.now() + 50; window.dues.push (due); " + send +
                    "      if (++n === " + juce::String (count) + ") { clearInterval (sender); setTimeout (function () { clearInterval (busy); }, 200); }"
                    "    }, 25);"
                    "  }); return true; })()");
            h.devices.waitForSent ("out-0", (size_t) count, 60000);

            const auto dues = numbersOf (h.eval ("window.dues"));
            const auto sent = h.devices.getSent ("out-0");
            std::vector<double> lateness;
            for (size_t i = 0; i < dues.size() && i < sent.size(); ++i)
                lateness.push_back (sent[i].sentMs - clock.toNative (dues[i]));

            printSpread (native ? "timed send lateness, page busy, sent by the host"
                                : "timed send lateness, page busy, the page's setTimeout", lateness);
        }

        printf ("  (the bench knows the page's clock within +/- %.3f ms)\n", clock.uncertainty());
    }

    void messageTimes()
    {
        inputStampError();
        hostTrackSpacing();
        timedSendLateness();
    }

    //==============================================================================
    struct LoadFigures { double ms = 0, mib = 0; };

    LoadFigures measureEditor()
    {
        EditorHarness h (juce::AudioProcessor::wrapperType_VST3);
        settle (300);
        const auto start = Clock::now();
        h.open();     // returns once the page's script has its MIDI access
        const auto ms = msSince (start);
        settle (1500);
        return { ms, ProcessInfo::treeResidentMiB (getpid()) };
    }

    LoadFigures measureBareBrowser()
    {
        settle (300);
        const auto start = Clock::now();
        auto view = std::make_unique<BareView> (juce::WebBrowserComponent::Options());
        auto& browser = view->browser;

        // The same moment as for the editor: the page's script has started and answered.
        for (;;)
        {
            std::atomic<int> state { 0 };
            onMessageThread ([&]
            {
                browser->evaluateJavascript ("window.lwDemo !== undefined && lwDemo.status !== 'starting'",
                                             [&state] (juce::WebBrowserComponent::EvaluationResult r)
                                             {
                                                 state = (r.getResult() != nullptr && (bool) *r.getResult()) ? 2 : 1;
                                             });
            });

            while (state == 0)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));

            if (state == 2 || msSince (start) > 30000)
                break;

            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }

        const auto ms = msSince (start);
        settle (1500);
        const auto mib = ProcessInfo::treeResidentMiB (getpid());
        view = nullptr;
        return { ms, mib };
    }

    void loadTimeAndMemory()
    {
        std::vector<double> editorMs, bareMs, editorMiB, bareMiB;

        for (int round = 0; round < 5; ++round)
        {
            const auto e = measureEditor();
            const auto b = measureBareBrowser();
            editorMs.push_back (e.ms);   editorMiB.push_back (e.mib);
            bareMs.push_back (b.ms);     bareMiB.push_back (b.mib);
        }

        const auto em = percentile (editorMs, 50), bm = percentile (bareMs, 50);
        const auto er = percentile (editorMiB, 50), br = percentile (bareMiB, 50);
        printf ("construction -> page ready (median of 5): editor %.0f ms, bare web view %.0f ms: %.2fx\n", em, bm, em / bm);
        printf ("resident memory of the process tree (median of 5): editor %.1f MiB, bare web view %.1f MiB: %.2fx\n",
                er, br, er / br);
    }
}

int main (int argc, char** argv)
{
    return runWithEditors (argc, argv, []
    {
        // LUTEWYRM_QUICK=1: only a short round-trip and host-track check, for tuning the page.
        if (getenv ("LUTEWYRM_QUICK") != nullptr)
        {
            evalRoundTrip();
            roundTrip (200);
            hostTrackLatency (512, true, 100);
            return;
        }

        // LUTEWYRM_ROUND_TRIP_ONLY=1: the round trip against the bare bridge only.
        if (getenv ("LUTEWYRM_ROUND_TRIP_ONLY") != nullptr)
        {
            roundTrip();
            return;
        }

        // LUTEWYRM_HOST_TRACK_ONLY=1: host track -> page at the three block sizes only.
        if (getenv ("LUTEWYRM_HOST_TRACK_ONLY") != nullptr)
        {
            hostTrackLatency();
            return;
        }

        // LUTEWYRM_TIMES_ONLY=1: the message-time figures only.
        if (getenv ("LUTEWYRM_TIMES_ONLY") != nullptr)
        {
            messageTimes();
            return;
        }

        // LUTEWYRM_THROUGHPUT_ONLY=1: the round trip and the throughput each way only.
        if (getenv ("LUTEWYRM_THROUGHPUT_ONLY") != nullptr)
        {
            roundTrip();
            for (auto rate : { 10000, 20000, 40000 })
                throughput (rate, 10.0);
            for (auto rate : { 20000, 40000 })
                throughput (rate, 10.0, true);
            return;
        }

        roundTrip();
        for (auto rate : { 10000, 20000, 40000 })
            throughput (rate, 10.0);
        for (auto rate : { 20000, 40000 })
            throughput (rate, 10.0, true);
        hostTrackLatency();
        messageTimes();
        loadTimeAndMemory();
    });
}

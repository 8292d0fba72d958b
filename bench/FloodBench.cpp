// What a frame that floods the bridge costs the host: a plug-in's editor (a
// VST3 instance in this process, whose message thread stands in for a DAW's
// user interface) showing the game page, 20 s with and 20 s without a
// cross-origin frame that posts objects of 120,000 short keys (about 1.15 MB
// each as posted) every 50 ms, 20 s worth of posts, watched until its last.
// Printed: the longest gap between ticks of a 10 ms timer on the message
// thread, the host process's resident memory before and after, and how many
// posts the frame made. Run it under Xvfb:
//   tools/run-under-xvfb.sh 1920x1080 build/bench/lutewyrm_flood_bench
// LUTEWYRM_FLOOD_SECONDS sets each run's length (20).

#include "../tests/support/EditorHarness.h"
#include "../tests/support/ProcessInfo.h"

#include <thread>

namespace
{
    /** The longest gap between ticks of a 10 ms timer, on the message thread. */
    struct GapWatch final : private juce::Timer
    {
        GapWatch()             { onMessageThread ([this] { last = juce::Time::getMillisecondCounterHiRes(); startTimer (10); }); }
        ~GapWatch() override   { onMessageThread ([this] { stopTimer(); }); }

        double longestMs() const    { return onMessageThread<double> ([this] { return longest; }); }

    private:
        void timerCallback() override
        {
            const auto now = juce::Time::getMillisecondCounterHiRes();
            longest = std::max (longest, now - last);
            last = now;
        }

        double last = 0.0, longest = 0.0;
    };

    double hostResidentMiB()
    {
        // This process only: the web view's helper and WebKit's processes are not the host.
        const auto status = ProcessInfo::readFile ("/proc/self/status");
        const auto at = status.find ("VmRSS:");
        return at == std::string::npos ? 0.0 : std::stod (status.substr (at + 6)) / 1024.0;
    }

    void run (bool withFrame, double seconds)
    {
        EditorHarness h (juce::AudioProcessor::wrapperType_VST3);
        h.open();
        settle (2000);

        const auto before = hostResidentMiB();
        const auto posts = (int) (seconds * 1000.0 / 50.0);
        GapWatch watch;

        if (withFrame)
            h.eval ("(function () { window.flooded = null;"
                    " addEventListener ('message', function (e) { if (String (e.data).indexOf ('lw-flooded:') === 0) window.flooded = e.data; });"
                    " var f = document.createElement ('iframe');"
                    " f.src = " + juce::JSON::toString (PageServerEnvironment::address (PageServerEnvironment::foreignPort,
                                                        "/fixtures/post-flood.html?keys=120000&every=50&posts=" + juce::String (posts))) + ";"
                    " document.body.appendChild (f); return true; })()");

        const auto start = juce::Time::getMillisecondCounterHiRes();
        settle ((int) (seconds * 1000.0));

        // Making and posting ~1 MiB objects is slow in the frame too: the
        // gap is watched until its last post, however long the flood takes.
        if (withFrame && ! h.waitForPage ("window.flooded !== null", 300000))
            printf ("the frame did not finish its flood in 300 s\n");

        const auto elapsed = (juce::Time::getMillisecondCounterHiRes() - start) / 1000.0;
        const auto longest = watch.longestMs();
        const auto after = hostResidentMiB();
        const auto report = withFrame ? h.eval ("window.flooded").toString() : juce::String ("-");

        printf ("%-28s over %.1f s: longest message-thread gap %.1f ms; host resident %.1f -> %.1f MiB (%+.1f); frame: %s; page events read %d, posts refused %d\n",
                withFrame ? "with the flooding frame:" : "without it:", elapsed, longest, before, after, after - before,
                report.toRawUTF8(),
                onMessageThread<int> ([&] { return h.editor().getPageEventsReceived(); }),
                onMessageThread<int> ([&] { return h.editor().getPostsRefused(); }));
    }
}

int main (int argc, char** argv)
{
    return runWithEditors (argc, argv, []
    {
        const auto seconds = juce::SystemStats::getEnvironmentVariable ("LUTEWYRM_FLOOD_SECONDS", "20").getDoubleValue();
        run (false, seconds);
        run (true, seconds);
    });
}

#pragma once

#include "WakeSignal.h"

#include <atomic>
#include <functional>
#include <thread>

//==============================================================================
/** A thread of ours that sleeps until it is woken or its time-out passes, then
    does one round of work.

    wake() is real-time safe (a semaphore post: no lock, no allocation), so the
    audio thread can call it. Each round returns how long to sleep before the
    next one unless woken: milliseconds, or a negative number for until woken.
    Wakes are counted, so a wake that comes before the thread sleeps (or before
    it has started) is never lost.

    Threads: start() and stop() on one owning thread, never in a round; wake()
    on any thread; the work on the thread itself.
*/
class WakingThread
{
public:
    WakingThread() = default;

    /** Stops the thread if it runs. */
    ~WakingThread()                             { stop(); }

    /** Starts the thread, unless it runs already. The first round comes with
        the first wake, or after firstSleepMs (negative: only with a wake).
    */
    void start (const char* name, std::function<double()> roundOfWork, double firstSleepMs = -1.0);

    /** Lets the round under way, if any, end, and joins the thread: no round
        starts afterwards.
    */
    void stop();

    /** Any thread, real-time safe: the next round starts now, or as soon as
        the one under way ends.
    */
    void wake() noexcept                        { signal.post(); }

private:
    void run (const char* name, std::function<double()> work, double firstSleepMs);

    WakeSignal signal;
    std::atomic<bool> quit { false };
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (WakingThread)
};

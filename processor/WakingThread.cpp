/*
 * Runs a loop of sleeping, checking quit and working, in which each round's result is the next
 * sleep's time-out.
 */
#include "WakingThread.h"

void WakingThread::start (const char* name, std::function<double()> roundOfWork, double firstSleepMs)
{
    if (thread.joinable())
        return;

    quit = false;
    thread = std::thread ([this, name, work = std::move (roundOfWork), firstSleepMs] { run (name, work, firstSleepMs); });
}

void WakingThread::stop()
{
    if (! thread.joinable())
        return;

    // Set before the post: in the other order the thread could wake, miss quit and sleep again,
    // leaving join() waiting.
    quit = true;
    signal.post();
    thread.join();
}

void WakingThread::run (const char* name, std::function<double()> work, double firstSleepMs)
{
    juce::Thread::setCurrentThreadName (name);

    for (auto timeoutMs = firstSleepMs;;)
    {
        signal.wait (timeoutMs);

        if (quit)
            return;

        timeoutMs = work();
    }
}

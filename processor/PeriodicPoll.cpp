/*
 * Runs the function on a WakingThread, whose callback returns the interval as its next sleep.
 */
#include "PeriodicPoll.h"

PeriodicPoll::PeriodicPoll (const char* threadName, double intervalMs, std::function<void()> function)
{
    thread.start (threadName, [intervalMs, function = std::move (function)]
    {
        function();
        return intervalMs;
    }, intervalMs);
}

PeriodicPoll::~PeriodicPoll()
{
    thread.stop();
}

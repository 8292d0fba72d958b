/*
 * Wraps each platform's own semaphore, created with a count of 0, so that wait() sleeps until
 * post() raises the count. A wait that succeeds takes one post away, and posts that find nobody
 * waiting are kept: after two of them, the next two waits return at once. Each wait() converts the
 * milliseconds to its system call's unit and rounds up, so a tiny time-out still sleeps.
 */
#include "WakeSignal.h"

#if JUCE_WINDOWS
 #include <windows.h>
#endif

#include <cmath>
#include <ctime>

//==============================================================================
// Linux and the BSDs: a POSIX semaphore.
#if JUCE_LINUX || JUCE_BSD

WakeSignal::WakeSignal()            { sem_init (&semaphore, 0, 0); }
WakeSignal::~WakeSignal()           { sem_destroy (&semaphore); }
void WakeSignal::post() noexcept    { sem_post (&semaphore); }

bool WakeSignal::wait (double timeoutMs) noexcept
{
    for (;;)
    {
        int result;

        if (timeoutMs < 0)
        {
            result = sem_wait (&semaphore);
        }
        else
        {
            // The monotonic clock, so that a change of the wall clock cannot
            // stretch or cut a wait.
            timespec deadline;
            clock_gettime (CLOCK_MONOTONIC, &deadline);

            // tv_nsec must stay below 1000000000, so whole seconds are carried over: 900000000 ns
            // plus a time-out of 250 ms makes 1150000000, which adds 1 to tv_sec and leaves
            // 150000000.
            const auto ns = (long long) deadline.tv_nsec + (long long) std::ceil (timeoutMs * 1.0e6);
            deadline.tv_sec += (time_t) (ns / 1000000000LL);
            deadline.tv_nsec = (long) (ns % 1000000000LL);
            result = sem_clockwait (&semaphore, CLOCK_MONOTONIC, &deadline);
        }

        if (result == 0)
            return true;

        // EINTR means that a signal handler cut the sleep short, which is neither a post nor a
        // time-out, so the loop waits again.
        if (errno != EINTR)
            return false;
    }
}

//==============================================================================
// Windows: a kernel semaphore.
#elif JUCE_WINDOWS

WakeSignal::WakeSignal()            { semaphore = CreateSemaphoreW (nullptr, 0, 0x7fffffff, nullptr); }
WakeSignal::~WakeSignal()           { CloseHandle ((HANDLE) semaphore); }
void WakeSignal::post() noexcept    { ReleaseSemaphore ((HANDLE) semaphore, 1, nullptr); }

bool WakeSignal::wait (double timeoutMs) noexcept
{
    // Whole milliseconds are the finest step here: 0.4 becomes 1, where truncating to 0 would
    // return without sleeping.
    const auto ms = timeoutMs < 0 ? INFINITE : (DWORD) std::ceil (timeoutMs);
    return WaitForSingleObject ((HANDLE) semaphore, ms) == WAIT_OBJECT_0;
}

//==============================================================================
// macOS: a dispatch semaphore (unnamed POSIX semaphores do not work there).
#elif JUCE_MAC

WakeSignal::WakeSignal()            { semaphore = dispatch_semaphore_create (0); }
WakeSignal::~WakeSignal()           { dispatch_release (semaphore); }
void WakeSignal::post() noexcept    { dispatch_semaphore_signal (semaphore); }

bool WakeSignal::wait (double timeoutMs) noexcept
{
    // dispatch_time() takes nanoseconds, so 1.5 ms becomes 1500000.
    const auto when = timeoutMs < 0 ? DISPATCH_TIME_FOREVER
                                    : dispatch_time (DISPATCH_TIME_NOW, (int64_t) std::ceil (timeoutMs * 1.0e6));
    return dispatch_semaphore_wait (semaphore, when) == 0;
}

#endif

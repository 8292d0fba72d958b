#include "support/MessageThread.h"

#include <juce_events/juce_events.h>
#include <gtest/gtest.h>
#include "support/JucePrinters.h"
#include "support/ProcessInfo.h"

#include <unistd.h>

// The Linux message loop calls back for ready file descriptors. A host that
// deletes a plug-in instance from one such callback unregisters the instance's
// own descriptors, and frees what their callbacks use, in the middle of a pass.

#if JUCE_LINUX
TEST (LinuxEventLoop, CallbackUnregisteredEarlierInTheSamePassDoesNotRun)
{
    int pipes[2][2];
    ASSERT_EQ (pipe (pipes[0]), 0);
    ASSERT_EQ (pipe (pipes[1]), 0);

    // Both descriptors are readable before the loop looks, so both are in one pass.
    for (auto& p : pipes)
        ASSERT_EQ (write (p[1], "x", 1), 1);

    std::atomic<int> calls { 0 };

    onMessageThread ([&]
    {
        // Whichever runs first unregisters the other, as a host that deletes
        // the other's owner would; the other must then not run.
        for (int i = 0; i < 2; ++i)
        {
            const auto other = pipes[1 - i][0];
            juce::LinuxEventLoop::registerFdCallback (pipes[i][0], [&calls, other] (int fd)
            {
                char byte;
                [[maybe_unused]] const auto n = read (fd, &byte, 1);
                ++calls;
                juce::LinuxEventLoop::unregisterFdCallback (other);
                juce::LinuxEventLoop::unregisterFdCallback (fd);
            });
        }
    });

    ASSERT_TRUE (waitFor ([&] { return calls.load() > 0; }));
    onMessageThread ([] {});      // the pass that made the first call is over
    onMessageThread ([] {});

    EXPECT_EQ (calls.load(), 1);

    onMessageThread ([&]
    {
        for (auto& p : pipes)
            juce::LinuxEventLoop::unregisterFdCallback (p[0]);
    });

    for (auto& p : pipes)
    {
        close (p[0]);
        close (p[1]);
    }
}
// The message thread sleeps in the loop for up to 2 s at a time when there is
// nothing to do. Other threads (a plug-in host's, the plug-in's own message
// thread) register, remove and dispatch descriptors meanwhile, and must not
// wait for it to wake: the loop must not hold its lock while it sleeps.
TEST (LinuxEventLoop, ADescriptorIsRegisteredWithoutWaitingForTheSleepingLoop)
{
    const auto messageThread = onMessageThread<int> ([] { return (int) gettid(); });
    const auto self = (int) gettid();

    const auto state = [] (int tid)
    {
        const auto stat = ProcessInfo::readFile ("/proc/self/task/" + std::to_string (tid) + "/stat");
        const auto end = stat.rfind (')');
        return end != std::string::npos && end + 2 < stat.size() ? stat[end + 2] : '?';
    };
    const auto ownSleeps = [self] { return ProcessInfo::threadSleeps (getpid()).count[self]; };

    int pipeEnds[2];
    ASSERT_EQ (pipe (pipeEnds), 0);

    // A call that had to wait for the lock went to sleep on it, which shows
    // as a sleep of this thread's own; one that did not, did not sleep.
    int withoutSleeping = 0;

    for (int round = 0; round < 10; ++round)
    {
        for (int look = 0; look < 5000 && state (messageThread) != 'S'; ++look)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));     // until the loop is idle

        const auto before = ownSleeps();
        juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [] (int) {});
        juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);

        if (ownSleeps() == before)
            ++withoutSleeping;
    }

    close (pipeEnds[0]);
    close (pipeEnds[1]);

    // A thread that waits for a lock now and then (the loop takes it briefly
    // when it wakes) is allowed; one that waits every time found it held.
    EXPECT_GE (withoutSleeping, 5) << "of 10 registrations while the loop slept";
}
#endif

#include "midi/MidiListListeners.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

// Device changes are told on the thread that saw them while listeners come
// and go on another (a processor made or deleted as a device is plugged in);
// meant to run under ThreadSanitizer too. Once a connection's destructor has
// returned its callback never runs again, so what the callback uses may go
// at once.
TEST (DeviceListConcurrency, AListenerThatHasGoneIsNeverCalledAgain)
{
    MidiListListeners listeners;
    std::atomic<bool> done { false };
    std::thread teller ([&]
    {
        while (! done)
            listeners.notify();
    });

    // A failed assertion leaves early: the teller still ends.
    const juce::ScopeGuard stopTeller { [&] { done = true; if (teller.joinable()) teller.join(); } };
    std::atomic<int> callsAfterGoing { 0 };

    for (int round = 0; round < 2000; ++round)
    {
        // Owned by the listener too, so that a call coming after the round
        // (the fault under test) still has them to count in.
        struct Round { std::atomic<bool> gone { false }; std::atomic<int> calls { 0 }; };
        auto r = std::make_shared<Round>();

        auto connection = listeners.add ([r, &callsAfterGoing]
        {
            ++r->calls;
            std::this_thread::yield();

            if (r->gone)
                ++callsAfterGoing;
        });

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (60);

        while (r->calls == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();

        ASSERT_GT (r->calls.load(), 0);
        connection = nullptr;
        r->gone = true;
    }

    done = true;
    teller.join();
    EXPECT_EQ (callsAfterGoing.load(), 0);
    EXPECT_TRUE (listeners.isEmpty());
}

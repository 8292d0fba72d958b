/*
 * Passes a wake from signal() through its own thread to the message thread, posting a copy of the
 * callback.
 */
#include "ArrivalNotifier.h"

ArrivalNotifier::~ArrivalNotifier()
{
    thread.stop();
}

void ArrivalNotifier::arm (std::function<void()> onArrival)
{
    {
        const std::lock_guard<std::mutex> sl (callbackLock);
        callback = std::move (onArrival);
    }

    thread.start ("Lutewyrm host MIDI waker", [this]
    {
        callOnMessageThread();
        return -1.0;
    });

    // Set last, so a signal() that sees the flag finds the callback stored and the thread started.
    armed = true;
}

void ArrivalNotifier::disarm()
{
    armed = false;
}

void ArrivalNotifier::callOnMessageThread()
{
    std::function<void()> toCall;

    {
        const std::lock_guard<std::mutex> sl (callbackLock);
        toCall = callback;
    }

    if (toCall != nullptr)
        juce::MessageManager::callAsync (std::move (toCall));
}

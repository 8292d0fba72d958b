#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** A message of 1 to 3 bytes with the time it is due or was played, as the
    audio thread queues it for the page and for the forwarded output: plain
    data, filled without allocating or locking.
*/
struct TimedShortMessage
{
    double timeMs;          // on the juce::Time::getMillisecondCounterHiRes() scale
    juce::uint8 size;
    juce::uint8 bytes[3];

    /** Audio thread: a message of a block, timed by its sample position. */
    void set (const juce::uint8* data, int numBytes, double blockStartMs, int samplePosition, double msPerSample) noexcept
    {
        timeMs = blockStartMs + samplePosition * msPerSample;
        size = (juce::uint8) numBytes;
        bytes[0] = data[0];
        bytes[1] = numBytes > 1 ? data[1] : 0;
        bytes[2] = numBytes > 2 ? data[2] : 0;
    }
};

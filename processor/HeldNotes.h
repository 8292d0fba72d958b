#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <bitset>

//==============================================================================
/** The notes an output is sounding: note-ons sent to it and not yet released,
    per channel and note, counted (a note played again before its note-off
    sounds twice on a synth that stacks voices).

    Releasing them sends a note-off for each note-on still held, and nothing
    else: no "all notes off", which would also silence what another opening
    of the same device is playing (the page's own, another instance's).

    A fixed table, so keeping it up to date and releasing it never allocate.
    Not thread-safe: its owner serialises every call.
*/
class HeldNotes
{
public:
    /** Records a message just sent to the output. */
    void noteSent (const juce::uint8* bytes, int size) noexcept
    {
        if (size < 2)
            return;

        const auto kind = bytes[0] & 0xf0;
        auto& count = held[(size_t) (bytes[0] & 0x0f)][(size_t) (bytes[1] & 0x7f)];

        if (kind == 0x90 && size >= 3 && bytes[2] != 0)
            count = (juce::uint8) juce::jmin (255, count + 1);
        else if ((kind == 0x80 || kind == 0x90) && count > 0)
            --count;
    }

    bool isEmpty() const noexcept
    {
        for (auto& channel : held)
            for (auto count : channel)
                if (count != 0)
                    return false;

        return true;
    }

    /** Passes a note-off to send(bytes, size) for every note-on still held,
        on the channel it was played on; the table is empty afterwards.
    */
    template <typename Send>
    void releaseAll (Send&& send)
    {
        for (size_t channel = 0; channel < held.size(); ++channel)
        {
            for (size_t note = 0; note < 128; ++note)
            {
                for (auto& count = held[channel][note]; count > 0; --count)
                {
                    const juce::uint8 noteOff[] { (juce::uint8) (0x80 | channel), (juce::uint8) note, 0 };
                    send (noteOff, 3);
                }
            }
        }
    }

private:
    std::array<std::array<juce::uint8, 128>, 16> held {};
};

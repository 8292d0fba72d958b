#include <gtest/gtest.h>

#include "../../bench/AllocationCounter.h"
#include "../../bench/LockCounter.h"
#include "support/ProcessorFixture.h"
#include "support/MessageThread.h"

// The audio thread never waits and never allocates: in a plug-in, with an
// output routed, processBlock copies the track's messages into the host
// queue and the forwarder's ring and returns. Counted on this thread only
// (it stands for the host's audio thread), for blocks of every kind the
// track gives: none, a few notes, every kind of message, more than the
// rings hold.

namespace
{
    juce::MidiBuffer blockOf (int numEvents)
    {
        juce::MidiBuffer midi;

        for (int i = 0; i < numEvents; ++i)
        {
            switch (i % 4)
            {
                case 0:  midi.addEvent (juce::MidiMessage::noteOn (1 + i % 16, i % 128, (juce::uint8) (1 + i % 127)), i % 256); break;
                case 1:  midi.addEvent (juce::MidiMessage::noteOff (1 + i % 16, i % 128), i % 256); break;
                case 2:  midi.addEvent (juce::MidiMessage::controllerEvent (1, 64, i % 128), i % 256); break;
                default: midi.addEvent (juce::MidiMessage::programChange (1, i % 128), i % 256); break;
            }
        }

        return midi;
    }
}

TEST (AudioThread, ProcessBlockNeitherAllocatesNorLocks)
{
    VirtualMidiDevices devices;
    devices.setRecording (false);
    devices.plugOutput ("Lute", "lute-1");
    auto processor = makeProcessor (devices, juce::AudioProcessor::wrapperType_VST3);
    prepare (*processor);
    setWebState (*processor, pageState ("Lute", 10));
    ASSERT_TRUE (waitFor ([&] { return devices.getNumOpenOutputs ("lute-1") == 1; }));

    juce::AudioBuffer<float> audio (2, 256);

    // The first block may size things once.
    auto warmUp = blockOf (8);
    processor->processBlock (audio, warmUp);

    for (auto numEvents : { 0, 3, 64, 5000 })
    {
        SCOPED_TRACE (numEvents);
        auto midi = blockOf (numEvents);
        const auto allocationsBefore = AllocationCounter::get(), locksBefore = LockCounter::get();

        AllocationCounter::countThisThread (true);
        LockCounter::countThisThread (true);

        for (int block = 0; block < 20; ++block)
            processor->processBlock (audio, midi);

        LockCounter::countThisThread (false);
        AllocationCounter::countThisThread (false);

        EXPECT_EQ (AllocationCounter::get() - allocationsBefore, 0);
        EXPECT_EQ (LockCounter::get() - locksBefore, 0);

        processor->popHostMidi();
    }
}

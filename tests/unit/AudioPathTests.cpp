/*
 * Feeds hand-built MIDI blocks to the processor's processBlock() and checks the two ways a message
 * can leave: through a filter and a sender thread to a virtual output device, and through a queue
 * that popHostMidi() empties. The fixture plugs a device, prepares the processor, then stores page
 * settings that pick the output and channel, in that order. The host queue can be read as soon as
 * processBlock() returns; the device side runs on another thread, so tests wait there for a last
 * marker message. Observers and hooks hold a thread at a known point where blocking is the
 * subject.
 */
#include "support/ProcessorFixture.h"

#include "processor/ForwardFilter.h"

#include <future>
#include <thread>

using Wrapper = juce::AudioProcessor::WrapperType;

namespace
{
    // Takes ints so that expressions such as 0x90 | channel can stand in the braces, where a
    // narrowing to uint8 would not compile.
    Bytes raw (std::initializer_list<int> bytes)
    {
        Bytes b;
        for (auto v : bytes)
            b.push_back ((juce::uint8) v);
        return b;
    }

    // The audio starts at 0.5 in both channels, so silence after processBlock() shows that the
    // samples were really overwritten.
    struct Block
    {
        explicit Block (int numSamples = 512) : audio (2, numSamples)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < numSamples; ++i)
                    audio.setSample (ch, i, 0.5f);
        }

        // The position is in samples from the block's start and may lie past the audio's end.
        // MidiBuffer sorts by position and keeps the adding order among equals.
        void add (const Bytes& b, int position = 0)    { midi.addEvent (b.data(), (int) b.size(), position); }

        juce::AudioBuffer<float> audio;
        juce::MidiBuffer midi;
    };

    // Drops the sample positions: comparisons see the bytes and their order, not the timing.
    std::vector<Bytes> eventsOf (const juce::MidiBuffer& midi)
    {
        std::vector<Bytes> events;
        for (const auto m : midi)
            events.emplace_back (m.data, m.data + m.numBytes);
        return events;
    }

    class AudioPath : public ::testing::Test
    {
    protected:
        // The device is plugged before the settings name it, so the routing can find it. Channel 0
        // leaves channels alone; 48 kHz makes 48 samples one millisecond.
        void makeWith (Wrapper wrapper, int channel)
        {
            devices.plugOutput ("Lute", "lute-1");
            processor = makeProcessor (devices, wrapper);
            processor->setRateAndBufferSizeDetails (48000.0, 512);
            processor->prepareToPlay (48000.0, 512);
            setWebState (*processor, pageState ("Lute", channel));
        }

        // A snapshot that does not wait: a test that expects a message must first wait for it.
        std::vector<Bytes> forwarded (const juce::String& identifier = "lute-1") const
        {
            std::vector<Bytes> out;
            for (auto& s : devices.getSent (identifier))
                out.push_back (bytesOf (s.message));
            return out;
        }

        // The sender works on its own thread and sends in due order, so once a
        // block's last forwarded message (the marker) has gone out, everything
        // before it has too.
        std::vector<Bytes> forwardedThrough (const Bytes& marker, const juce::String& identifier = "lute-1") const
        {
            // Looks at the newest message after each wait, so the marker must be the last one
            // sent, or a later message could hide it until the wait times out. It must also differ
            // from the messages before it, or the loop could end too soon.
            for (size_t count = 1; devices.waitForSent (identifier, count); ++count)
                if (forwarded (identifier).back() == marker)
                    return forwarded (identifier);

            // A non-fatal failure, as the fatal macros cannot be used in a function that returns a
            // value. The caller still gets what did arrive to compare.
            ADD_FAILURE() << "the marker never reached " << identifier;
            return forwarded (identifier);
        }

        // Declared before the processor so that it is destroyed after it: the processor closes its
        // devices while they still exist.
        VirtualMidiDevices devices;
        std::unique_ptr<LUTEWYRMRPGAudioProcessor> processor;
    };
}

//==============================================================================
TEST (ForwardFilter, ForwardsPerformanceMessagesOnly)
{
    struct Case { Bytes bytes; bool forwarded; };

    std::vector<Case> cases;

    // The loop variable fills the low four bits, the channel: 0x90 | 3 is 0x93, a note on for the
    // fourth channel.
    for (int status = 0; status < 16; ++status)
    {
        cases.push_back ({ raw ({ 0x80 | status, 60, 0 }),   true });    // note off
        cases.push_back ({ raw ({ 0x90 | status, 60, 0 }),   true });    // note on, velocity 0 too
        cases.push_back ({ raw ({ 0x90 | status, 60, 127 }), true });
        cases.push_back ({ raw ({ 0xA0 | status, 60, 40 }),  true });    // key pressure
        cases.push_back ({ raw ({ 0xD0 | status, 40 }),      true });    // channel pressure
        cases.push_back ({ raw ({ 0xE0 | status, 0, 64 }),   true });    // pitch bend
        cases.push_back ({ raw ({ 0xC0 | status, 5 }),       false });   // program change
    }

    // In the MIDI standard 64, 66 and 67 are pedals, and 120 and 123 silence sound and notes. The
    // values include both sides of the pedals' on/off point (63 and 64), since the value must not
    // change the verdict.
    for (int controller = 0; controller < 128; ++controller)
    {
        const bool performance = controller == 64 || controller == 66 || controller == 67
                               || controller == 120 || controller == 123;

        for (int value : { 0, 63, 64, 127 })
            cases.push_back ({ raw ({ 0xB3, controller, value }), performance });
    }

    for (int status = 0xF1; status <= 0xFF; ++status)
        cases.push_back ({ raw ({ status }), false });

    cases.push_back ({ raw ({ 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }), false });

    // Cut short: too few bytes for the status are never forwarded.
    cases.push_back ({ raw ({ 0x90 }), false });
    cases.push_back ({ raw ({ 0x90, 60 }), false });
    // Controller 64 passes at full length, so here it is the missing value byte alone that must
    // refuse it.
    cases.push_back ({ raw ({ 0xB0, 64 }), false });

    // The bytes are printed because all cases share this one expectation.
    for (auto& c : cases)
        EXPECT_EQ (shouldForwardToOutput (c.bytes.data(), (int) c.bytes.size()), c.forwarded)
            << juce::String::toHexString (c.bytes.data(), (int) c.bytes.size());
}

//==============================================================================
TEST_F (AudioPath, SilenceOnEveryOutputAndTheHostBufferUntouched)
{
    makeWith (Wrapper::wrapperType_VST3, 10);

    Block block;
    block.add (raw ({ 0x90, 60, 100 }), 0);
    block.add (raw ({ 0xF0, 1, 2, 3, 4, 0xF7 }), 3);
    block.add (raw ({ 0xC2, 7 }), 9);
    const auto before = eventsOf (block.midi);

    processor->processBlock (block.audio, block.midi);

    // The magnitude is the largest absolute sample over both channels, so exactly zero means that
    // every sample was cleared.
    EXPECT_EQ (block.audio.getMagnitude (0, 512), 0.0f);
    EXPECT_EQ (eventsOf (block.midi), before);
}

TEST_F (AudioPath, ChannelOverrideAppliesOnTheDeviceOnly)
{
    // Channel 10 counts from one, so it becomes 9 in the status byte: 0x90 goes out as 0x99, 0xB5
    // as 0xB9.
    makeWith (Wrapper::wrapperType_VST3, 10);

    Block block;
    block.add (raw ({ 0x90, 0x3C, 0x64 }), 0);
    block.add (raw ({ 0xB5, 64, 127 }), 1);
    block.add (raw ({ 0xE2, 0, 64 }), 2);
    processor->processBlock (block.audio, block.midi);

    EXPECT_EQ (forwardedThrough (raw ({ 0xE9, 0, 64 })), (std::vector<Bytes> { raw ({ 0x99, 0x3C, 0x64 }),
                                                                                raw ({ 0xB9, 64, 127 }),
                                                                                raw ({ 0xE9, 0, 64 }) }));
    EXPECT_EQ (eventsOf (block.midi)[0], raw ({ 0x90, 0x3C, 0x64 }));
}

TEST_F (AudioPath, OverrideZeroKeepsChannelsAndFilterDropsTheRest)
{
    makeWith (Wrapper::wrapperType_VST3, 0);

    Block block;
    block.add (raw ({ 0x93, 60, 100 }), 0);
    block.add (raw ({ 0xB3, 1, 10 }), 0);       // modulation
    block.add (raw ({ 0xB3, 7, 100 }), 0);      // volume
    block.add (raw ({ 0xB3, 121, 0 }), 0);      // reset all controllers
    block.add (raw ({ 0xC3, 4 }), 0);
    block.add (raw ({ 0xF8 }), 0);
    block.add (raw ({ 0xD3, 33 }), 0);
    block.add (raw ({ 0x83, 60, 0 }), 9);        // the marker
    processor->processBlock (block.audio, block.midi);

    // The marker comes last, so once it is out the five refused messages cannot merely be late.
    EXPECT_EQ (forwardedThrough (raw ({ 0x83, 60, 0 })),
               (std::vector<Bytes> { raw ({ 0x93, 60, 100 }), raw ({ 0xD3, 33 }), raw ({ 0x83, 60, 0 }) }));
}

TEST_F (AudioPath, MessagesGoOutInDueOrderAndNeverEarly)
{
    makeWith (Wrapper::wrapperType_VST3, 0);

    // A host running ahead of real time: the second block starts before the
    // first one's tail is due, so its note must go out between them. Each
    // block is timed from its call, so that holds while the two calls are
    // less than 90 ms apart.
    untilTheTimingHeld ([&]
    {
        // Messages left by an earlier run of this lambda would satisfy the wait for three at once.
        devices.clearSent();

        Block first, second;
        first.add (raw ({ 0x90, 60, 100 }), 0);
        first.add (raw ({ 0x80, 60, 0 }), 4800);         // 100 ms at 48 kHz
        second.add (raw ({ 0x90, 62, 100 }), 480);       // 10 ms

        const auto before = juce::Time::getMillisecondCounterHiRes();
        processor->processBlock (first.audio, first.midi);
        processor->processBlock (second.audio, second.midi);
        const auto after = juce::Time::getMillisecondCounterHiRes();

        EXPECT_TRUE (devices.waitForSent ("lute-1", 3));

        // At 90 ms apart the second note would be due at 90 + 10 = 100 ms, level with the first
        // block's note off, and the order would prove nothing. This comes after the wait so that
        // no message of this run is left to go out in the next.
        if (after - before >= 90.0)
            return false;

        EXPECT_EQ (forwarded(), (std::vector<Bytes> { raw ({ 0x90, 60, 100 }), raw ({ 0x90, 62, 100 }), raw ({ 0x80, 60, 0 }) }));

        // Due at the block's start plus the sample position: never sent before that.
        const auto sent = devices.getSent ("lute-1");
        // Both are measured from before the first call, which can only make the gaps longer, so
        // the lower bounds hold however late the second block began.
        EXPECT_GE (sent[1].sentMs - before, 10.0);
        EXPECT_GE (sent[2].sentMs - before, 100.0);
        return true;
    });

    EXPECT_EQ (processor->getNumForwardDropped(), 0);
}

TEST_F (AudioPath, FullForwardingQueueDropsTheNewestAndCountsThem)
{
    makeWith (Wrapper::wrapperType_VST3, 0);

    // Hold the sender inside its first send, so nothing leaves the queue.
    std::promise<void> sending, release;
    // Shared because std::function needs a copyable callable, which a plain future captured by
    // value would prevent.
    auto released = release.get_future().share();
    std::atomic<int> observed { 0 };
    devices.setSendObserver ([&, released] (const juce::String&, const VirtualMidiDevices::SentMessage&)
    {
        // Only the first message blocks; a second set_value() would throw.
        if (observed++ == 0)
        {
            sending.set_value();
            released.wait();
        }
    });

    Block opener;
    opener.add (raw ({ 0x90, 1, 1 }), 0);
    processor->processBlock (opener.audio, opener.midi);
    // By now the sender has taken the opener off the queue, so all of the queue's places are free
    // for the blocks below.
    sending.get_future().wait();

    // The queue holds queueSize - 1; five blocks of 2000 overflow it.
    constexpr int perBlock = 2000, blocks = 5, total = perBlock * blocks;
    constexpr int held = MidiForwarder::queueSize - 1;

    for (int b = 0; b < blocks; ++b)
    {
        Block block;
        for (int i = 0; i < perBlock; ++i)
        {
            const auto n = b * perBlock + i;
            // Spreads n over the three bytes so that neighbours differ and a loss or swap shows:
            // 300 gives 0xAC, 18, 44. Key pressure passes the filter.
            block.add (raw ({ 0xA0 | (n % 16), (n / 16) % 128, n % 128 }), 0);
        }
        processor->processBlock (block.audio, block.midi);
    }

    // Counted while the sender is still held; once released it would free places.
    EXPECT_EQ (processor->getNumForwardDropped(), total - held);

    release.set_value();
    ASSERT_TRUE (devices.waitForSent ("lute-1", (size_t) held + 1));
    // Taken out before the promise and counter it refers to go out of scope.
    devices.setSendObserver (nullptr);

    // The oldest were kept, in order.
    const auto sent = forwarded();
    ASSERT_EQ (sent.size(), (size_t) held + 1);
    // Entry 0 is the opener, hence the shift by one.
    for (int n = 0; n < held; ++n)
        ASSERT_EQ (sent[(size_t) n + 1], raw ({ 0xA0 | (n % 16), (n / 16) % 128, n % 128 })) << n;
}

TEST_F (AudioPath, BlockWithoutMidiTouchesNothingButTheAudio)
{
    makeWith (Wrapper::wrapperType_VST3, 0);

    Block block;
    processor->processBlock (block.audio, block.midi);

    EXPECT_EQ (block.audio.getMagnitude (0, 512), 0.0f);
    EXPECT_TRUE (forwarded().empty());
    EXPECT_TRUE (processor->popHostMidi().empty());
}

//==============================================================================
TEST_F (AudioPath, HostQueueTakesShortMessagesInOrder)
{
    makeWith (Wrapper::wrapperType_VST3, 0);

    Block block;
    block.add (raw ({ 0xD4, 0x33 }), 0);
    block.add (raw ({ 0xF8 }), 1);
    block.add (raw ({ 0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7 }), 2);
    block.add (raw ({ 0xC0, 5 }), 3);
    block.add (raw ({ 0x90, 60, 100 }), 4);
    processor->processBlock (block.audio, block.midi);

    EXPECT_EQ (processor->popHostMidi(),
               (std::vector<Bytes> { raw ({ 0xD4, 0x33 }), raw ({ 0xF8 }), raw ({ 0xC0, 5 }), raw ({ 0x90, 60, 100 }) }));
    EXPECT_TRUE (processor->popHostMidi().empty());

    // Sysex and clock never reach the device; channel pressure and the note do.
    EXPECT_EQ (forwardedThrough (raw ({ 0x90, 60, 100 })), (std::vector<Bytes> { raw ({ 0xD4, 0x33 }), raw ({ 0x90, 60, 100 }) }));
}

TEST_F (AudioPath, FullQueueKeepsTheOldestAndDropsTheRest)
{
    makeWith (Wrapper::wrapperType_LV2, 0);

    Block block;
    // Positions wrap at 512, so the buffer's order is not the adding order: message 512 lands at
    // position 0, right behind message 0.
    for (int i = 0; i < 3000; ++i)
        block.add (raw ({ 0xA0 | (i % 16), (i / 16) % 128, i % 128 }), i % 512);

    processor->processBlock (block.audio, block.midi);

    const auto popped = processor->popHostMidi();
    ASSERT_EQ (popped.size(), 2047u);

    // The expected order is read back from the sorted buffer. Positions below 440 hold six events
    // each, so the 2047 kept are all those at positions 0 to 340 (2046) and the first at 341.
    const auto all = eventsOf (block.midi);
    EXPECT_EQ (popped, std::vector<Bytes> (all.begin(), all.begin() + 2047));
    EXPECT_TRUE (processor->popHostMidi().empty());
}

TEST_F (AudioPath, WrapAroundKeepsArrivalOrder)
{
    makeWith (Wrapper::wrapperType_VST3, 0);

    int next = 0;
    // Seven rounds pass 4900 messages through a queue that keeps 2047 at most, as the test above
    // shows. Emptying it each round keeps 700 or fewer waiting, so none may be dropped.
    for (int round = 0; round < 7; ++round)
    {
        Block block;
        const auto first = next;
        for (int i = 0; i < 700; ++i, ++next)
            block.add (raw ({ 0x90 | (next % 16), (next / 16) % 128, next % 128 }), 0);

        processor->processBlock (block.audio, block.midi);

        const auto popped = processor->popHostMidi();
        ASSERT_EQ (popped.size(), 700u);
        for (int i = 0; i < 700; ++i)
        {
            const auto n = first + i;
            ASSERT_EQ (popped[(size_t) i], raw ({ 0x90 | (n % 16), (n / 16) % 128, n % 128 }));
        }
    }
}

TEST_F (AudioPath, StandaloneForwardsButNeverQueues)
{
    makeWith (Wrapper::wrapperType_Standalone, 0);

    Block block;
    block.add (raw ({ 0x90, 60, 100 }), 0);
    processor->processBlock (block.audio, block.midi);

    EXPECT_TRUE (processor->popHostMidi().empty());
    EXPECT_EQ (forwardedThrough (raw ({ 0x90, 60, 100 })).size(), 1u);
}

TEST_F (AudioPath, RoutingChangeNeverHoldsTheAudioThread)
{
    makeWith (Wrapper::wrapperType_VST3, 0);
    devices.plugOutput ("Harp", "harp-1");

    // Hold the routing thread inside its change, at the close of the old device.
    std::promise<void> closing, release;
    auto released = release.get_future().share();
    devices.setOutputCloseHook ([&, released] (const juce::String&, int)
    {
        closing.set_value();
        released.wait();
    });

    std::thread routing ([&] { setWebState (*processor, pageState ("Harp", 0)); });
    closing.get_future().wait();

    // If the audio thread waited for the routing, this would never return. The
    // new output is already in place, so the note goes there.
    Block block;
    block.add (raw ({ 0x90, 60, 100 }), 0);
    processor->processBlock (block.audio, block.midi);

    release.set_value();
    routing.join();
    // Removed before the fixture closes the new output, which would call the hook again and set a
    // promise that is already set.
    devices.setOutputCloseHook (nullptr);

    EXPECT_EQ (forwardedThrough (raw ({ 0x90, 60, 100 }), "harp-1"), (std::vector<Bytes> { raw ({ 0x90, 60, 100 }) }));
    EXPECT_TRUE (forwarded ("lute-1").empty());
    EXPECT_EQ (processor->popHostMidi().size(), 1u);
}

TEST_F (AudioPath, MessagesQueuedForAClosedOutputNeverReachTheNextOne)
{
    makeWith (Wrapper::wrapperType_VST3, 0);
    devices.plugOutput ("Harp", "harp-1");

    // A note due in a second is still waiting when the page picks another
    // output (the case holds while the choice comes within that second).
    untilTheTimingHeld ([&]
    {
        // Each run begins on the Lute again, as the one before ended on the Harp.
        setWebState (*processor, pageState ("Lute", 0));
        devices.clearSent();

        Block late;
        late.add (raw ({ 0x90, 1, 1 }), 48000);
        const auto before = juce::Time::getMillisecondCounterHiRes();
        processor->processBlock (late.audio, late.midi);
        setWebState (*processor, pageState ("Harp", 0));
        const auto chosen = juce::Time::getMillisecondCounterHiRes();

        Block now;
        now.add (raw ({ 0x90, 2, 2 }), 0);
        now.add (raw ({ 0x90, 3, 3 }), 96000);           // two seconds: after the stale one was due
        processor->processBlock (now.audio, now.midi);

        // The note due at two seconds doubles as the marker: by then the stale one, due at one
        // second, would have shown up on either device.
        const auto throughTheLast = forwardedThrough (raw ({ 0x90, 3, 3 }), "harp-1");

        if (chosen - before >= 1000.0)
            return false;

        EXPECT_EQ (throughTheLast, (std::vector<Bytes> { raw ({ 0x90, 2, 2 }), raw ({ 0x90, 3, 3 }) }));
        EXPECT_TRUE (forwarded ("lute-1").empty());
        return true;
    });
}

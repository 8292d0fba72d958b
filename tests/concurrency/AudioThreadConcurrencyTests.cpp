#include "support/ProcessorFixture.h"

#include <map>
#include <string>
#include <thread>
#include <tuple>

// These tests are about threads; they are meant to run under ThreadSanitizer too.

namespace
{
    // Three-byte messages that carry a sequence number: 80 status values with a
    // three-byte length (0x80-0xBF, 0xE0-0xEF) times 14 data bits.
    Bytes encode (int seq)
    {
        const auto hi = seq / 16384;
        const auto status = hi < 64 ? 0x80 + hi : 0xE0 + (hi - 64);
        return { (juce::uint8) status, (juce::uint8) ((seq / 128) % 128), (juce::uint8) (seq % 128) };
    }

    int decode (const Bytes& b)
    {
        const auto hi = b[0] >= 0xE0 ? 64 + (b[0] - 0xE0) : b[0] - 0x80;
        return hi * 16384 + b[1] * 128 + b[2];
    }
}

TEST (AudioThreadConcurrency, HostQueueHandsOverAMillionMessagesInOrder)
{
    VirtualMidiDevices devices;
    auto processor = makeProcessor (devices, juce::AudioProcessor::wrapperType_VST3);
    processor->setRateAndBufferSizeDetails (48000.0, 64);
    processor->prepareToPlay (48000.0, 64);

    constexpr int total = 1000000, perBlock = 64;
    std::atomic<int> consumed { 0 };

    std::thread audio ([&]
    {
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;

        for (int seq = 0; seq < total;)
        {
            // Never run ahead of the consumer by more than the queue holds, so
            // nothing is dropped and every message must arrive.
            while (seq - consumed.load() > 2047 - perBlock)
                std::this_thread::yield();

            midi.clear();
            for (int i = 0; i < perBlock && seq < total; ++i, ++seq)
            {
                const auto b = encode (seq);
                midi.addEvent (b.data(), 3, i);
            }

            processor->processBlock (buffer, midi);
        }
    });

    int expected = 0;
    bool inOrder = true;

    while (expected < total && inOrder)
    {
        for (auto& message : processor->popHostMidi())
        {
            inOrder = inOrder && message.size() == 3 && decode (message) == expected;
            ++expected;
        }

        consumed = expected;
        std::this_thread::yield();
    }

    audio.join();
    EXPECT_TRUE (inOrder) << "first bad message at " << expected - 1;
    EXPECT_EQ (expected, total);
}

TEST (AudioThreadConcurrency, RoutingSwapsWhileBlocksRunAndTheSenderSends)
{
    VirtualMidiDevices devices;
    devices.plugOutput ("Lute", "lute-1");
    devices.plugOutput ("Harp", "harp-1");

    auto processor = makeProcessor (devices, juce::AudioProcessor::wrapperType_VST3);
    processor->setRateAndBufferSizeDetails (48000.0, 64);
    processor->prepareToPlay (48000.0, 64);

    // Each changer makes a set number of changes; the blocks run until both
    // are through and enough has been sent, however the threads are
    // scheduled. The deadline only guards against a hang.
    constexpr int wanted = 40;
    std::atomic<bool> done { false };
    std::atomic<int> swaps { 0 }, restores { 0 }, changersFinished { 0 };

    // A change of output drops what was queued for the one before. Left to
    // spin, the changers could change it so often that the sender never got
    // a message out, so after opening an output each waits until something
    // has been sent: the changes still land at any point of the sender's
    // round, but every output opened is used.
    const auto waitForASendAfter = [&] (int64_t sentBefore)
    {
        while (! done && devices.getNumSent() <= sentBefore)
            std::this_thread::yield();
    };

    std::thread routing ([&]
    {
        const juce::String states[] = { pageState ("Lute", 3), pageState ("Harp", 0), "", pageState ("Lute", 16),
                                        "{not json", pageState ("Nowhere", 2) };
        const bool opensAnOutput[] = { true, true, false, true, false, false };

        // Ends on the Harp, open.
        for (int i = 0; i < 2 * wanted; ++i)
        {
            setWebState (*processor, states[i % 6]);
            const auto sentBefore = devices.getNumSent();
            ++swaps;

            if (opensAnOutput[i % 6])
                waitForASendAfter (sentBefore);
        }

        ++changersFinished;
    });

    // A host may also restore state from yet another thread.
    std::thread host ([&]
    {
        for (int i = 0; i < wanted; ++i)
        {
            setBlob (*processor, "{\"state\": " + juce::JSON::toString (pageState (i % 2 ? "Harp" : "Lute", i % 17)) + "}");
            juce::MemoryBlock block;
            processor->getStateInformation (block);
            const auto sentBefore = devices.getNumSent();
            ++restores;
            waitForASendAfter (sentBefore);
        }

        ++changersFinished;
    });

    juce::AudioBuffer<float> buffer (2, 64);
    const auto deadline = juce::Time::getMillisecondCounter() + 120000;

    // A tagged block plays a note of its own (its number in key and velocity),
    // so a note that reaches a device twice, or both devices, is seen. A tag
    // is spent only once something has happened since the last: a change,
    // which may have dropped it, or, with the changers through, a send. So
    // the tags cannot run out, and the blocks between them are empty, as
    // most of a real track's are.
    constexpr int numTags = 128 * 127;
    int blocks = 0, tagsUsed = 0;
    int64_t eventsAtLastTag = -1;

    const auto enoughDone = [&]
    {
        return changersFinished == 2 && blocks >= 2000 && devices.getNumSent() >= wanted;
    };

    while (! enoughDone() && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::MidiBuffer midi;
        const auto events = swaps + restores + (changersFinished == 2 ? devices.getNumSent() : 0);

        if (tagsUsed < numTags && events != eventsAtLastTag)
        {
            eventsAtLastTag = events;
            const int key = tagsUsed % 128;
            const auto velocity = (juce::uint8) (1 + tagsUsed / 128);
            midi.addEvent (juce::MidiMessage::noteOn (1, key, velocity), 0);
            midi.addEvent (juce::MidiMessage::noteOff (1, key, velocity), 32);
            ++tagsUsed;
        }

        processor->processBlock (buffer, midi);
        processor->popHostMidi();
        ++blocks;

        // Give the other threads the core now and then, as a real audio
        // callback does between blocks.
        if (blocks % 64 == 0)
            std::this_thread::yield();
    }

    EXPECT_TRUE (enoughDone()) << "after two minutes: " << swaps.load() << " swaps, " << restores.load()
                               << " restores, " << blocks << " blocks, " << devices.getNumSent() << " sent";
    done = true;
    routing.join();
    host.join();

    // Every note went to one device at most, once. (A note queued for an
    // output the routing has since changed is dropped; that is allowed.)
    // The forwarder's own note-offs for notes it releases on a change of
    // output have velocity 0 and are not the track's.
    std::map<std::tuple<bool, int, int>, int> timesSent;
    for (auto* id : { "lute-1", "harp-1" })
        for (auto& sent : devices.getSent (id))
            if (sent.message.getVelocity() > 0)
                ++timesSent[{ sent.message.isNoteOn(), sent.message.getNoteNumber(), sent.message.getVelocity() }];

    std::vector<std::string> repeated;
    for (auto& [note, times] : timesSent)
        if (times > 1)
            repeated.push_back ((std::get<0> (note) ? "note-on " : "note-off ") + std::to_string (std::get<1> (note))
                                + " velocity " + std::to_string (std::get<2> (note)) + ": " + std::to_string (times) + " times");

    EXPECT_TRUE (repeated.empty()) << repeated.size() << " notes went out more than once, the first: " << repeated.front();
    RecordProperty ("routing_swaps", swaps.load());
    RecordProperty ("tags_used", tagsUsed);
    RecordProperty ("blocks", blocks);
    RecordProperty ("notes_forwarded", (int) devices.getNumSent());
}

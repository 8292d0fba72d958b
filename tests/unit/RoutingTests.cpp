#include "support/ProcessorFixture.h"
#include "support/MessageThread.h"

#include "support/RoutingChoicePrinter.h"

// How the routing is read out of a page state object is one table with the
// stand-in page, whose own reading must agree (tests/page/game.test.mjs).
TEST (RoutingChoice, ReadsChannelAndOutputAsTheSharedTableSays)
{
    const auto table = juce::JSON::parse (juce::File (LUTEWYRM_TEST_CASES_DIR "/routing-choice.json"));
    const auto* cases = table["cases"].getArray();
    ASSERT_TRUE (cases != nullptr && ! cases->isEmpty());

    for (auto& c : *cases)
        EXPECT_EQ (chooseRouting (c["state"].toString()), (RoutingChoice { (int) c["channel"], c["output"].toString() }))
            << c["name"].toString() << ": " << c["state"].toString();
}

TEST (RoutingChoice, AnythingButAnObjectIsNoRouting)
{
    for (auto* state : { "", "   ", "{not json", R"([{"channel": 3}])", R"("{\"channel\":3}")", "12" })
        EXPECT_EQ (chooseRouting (state), RoutingChoice {}) << state;
}

//==============================================================================
class RoutingTransitions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        devices.plugOutput ("Lute", "lute-1");
        devices.plugOutput ("Harp", "harp-1");
        processor = makeProcessor (devices);
        prepare (*processor);
    }

    // Plays one note on channel 1 through processBlock; returns what reached the
    // device once the forwarder has sent it. Only an open output can receive
    // anything, so a note that must go nowhere is checked by that instead.
    std::vector<Bytes> playNote (const juce::String& identifier)
    {
        devices.clearSent();
        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        processor->processBlock (audio, midi);

        if (devices.getNumOpenOutputs (identifier) > 0)
            devices.waitForSent (identifier, 1);

        std::vector<Bytes> received;
        for (auto& sent : devices.getSent (identifier))
            received.push_back (bytesOf (sent.message));
        return received;
    }

    // Plays a note on channel 1 due this many samples (at 48 kHz) after now.
    void playNoteDueIn (int note, int samples)
    {
        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), samples);
        processor->processBlock (audio, midi);
    }

    // The note numbers a device has got, once it has got at least one.
    std::vector<int> notesReaching (const juce::String& identifier)
    {
        std::vector<int> notes;
        if (devices.waitForSent (identifier, 1, 60000))
            for (auto& sent : devices.getSent (identifier))
                notes.push_back (sent.message.getNoteNumber());
        return notes;
    }

    VirtualMidiDevices devices;
    std::unique_ptr<LUTEWYRMRPGAudioProcessor> processor;
};

TEST_F (RoutingTransitions, OpensKeepsSwapsAndCloses)
{
    EXPECT_TRUE (playNote ("lute-1").empty());      // nothing routed before the first state

    setWebState (*processor, pageState ("Lute", 10));
    EXPECT_EQ (devices.getNumOpenOutputs ("lute-1"), 1);
    EXPECT_EQ (playNote ("lute-1"), (std::vector<Bytes> { { 0x99, 60, 100 } }));

    // The same name keeps the open device but takes the new channel.
    setWebState (*processor, pageState ("Lute", 2));
    EXPECT_EQ (devices.getNumOpens ("lute-1"), 1);
    EXPECT_EQ (playNote ("lute-1"), (std::vector<Bytes> { { 0x91, 60, 100 } }));

    // Another name swaps the device.
    setWebState (*processor, pageState ("Harp", 0));
    EXPECT_EQ (devices.getNumOpenOutputs ("lute-1"), 0);
    EXPECT_EQ (devices.getNumOpenOutputs ("harp-1"), 1);
    EXPECT_EQ (playNote ("harp-1"), (std::vector<Bytes> { { 0x90, 60, 100 } }));

    // An unknown name closes it.
    setWebState (*processor, pageState ("Viol", 3));
    EXPECT_EQ (devices.getNumOpenOutputs ("harp-1"), 0);
    EXPECT_TRUE (playNote ("harp-1").empty());

    // Not an object: closes and resets the channel.
    setWebState (*processor, pageState ("Lute", 4));
    setWebState (*processor, "");
    EXPECT_EQ (devices.getNumOpenOutputs ("lute-1"), 0);
}

// A synth switched on after the project was loaded, its cable pulled and put
// back: the routing follows the device with no editor and no state change.
TEST_F (RoutingTransitions, TheRoutedOutputFollowsItsDevice)
{
    setWebState (*processor, pageState ("Viol", 0));
    processor->followRoutedOutput();

    devices.plugOutput ("Viol", "viol-1");
    processor->followRoutedOutput();
    ASSERT_EQ (devices.getNumOpenOutputs ("viol-1"), 1);
    EXPECT_EQ (playNote ("viol-1"), (std::vector<Bytes> { { 0x90, 60, 100 } }));

    // A note due in three seconds, then the cable is pulled: the device is
    // closed, and the note goes with it. (Were the machine to stall longer
    // than that first, the note would reach the old device, never the new.)
    playNoteDueIn (61, 3 * 48000);
    devices.unplugOutput ("viol-1");
    processor->followRoutedOutput();
    EXPECT_EQ (devices.getNumOpenOutputs ("viol-1"), 0);

    // Put back (under a new identifier, as a driver may): opened again, and
    // the first note it gets is one played after it came back, due after the
    // one from before, which never arrives.
    devices.plugOutput ("Viol", "viol-2");
    processor->followRoutedOutput();
    ASSERT_EQ (devices.getNumOpenOutputs ("viol-2"), 1);
    playNoteDueIn (62, 3 * 48000 + 24000);
    EXPECT_EQ (notesReaching ("viol-2"), std::vector<int> { 62 });

    // A device of another name changes nothing; the open one stays open.
    devices.plugOutput ("Harp", "harp-2");
    processor->followRoutedOutput();
    EXPECT_EQ (devices.getNumOpens ("viol-2"), 1);
    EXPECT_EQ (devices.getNumOpens ("harp-2"), 0);
}

// Nobody calls it, and the device layer tells nothing: the processor's own
// poll notices within a few seconds.
TEST_F (RoutingTransitions, TheProcessorFollowsTheDeviceByItself)
{
    devices.setListChangesTold (false);
    setWebState (*processor, pageState ("Viol", 0));
    devices.plugOutput ("Viol", "viol-1");
    EXPECT_TRUE (waitFor ([&] { return devices.getNumOpenOutputs ("viol-1") == 1; }, 60000));

    devices.unplugOutput ("viol-1");
    EXPECT_TRUE (waitFor ([&] { return devices.getNumOpenOutputs ("viol-1") == 0; }, 60000));
}

// Pulled out and put back under the same identifier before the poll looks
// (its look is held until then): the output that was open is dead, as with
// real drivers. Told of the change by the device layer as it happens, the
// routing opens the device afresh; the note queued before the unplug goes
// with the old output.
TEST_F (RoutingTransitions, ADevicePutBackUnderItsIdentifierBetweenPollsIsOpenedAfresh)
{
    devices.setOutputsDieWithTheirDevice (true);
    devices.plugOutput ("Viol", "viol-1");
    setWebState (*processor, pageState ("Viol", 0));
    ASSERT_EQ (devices.getNumOpens ("viol-1"), 1);
    playNoteDueIn (61, 3 * 48000);

    devices.holdListQueries (true);
    devices.unplugOutput ("viol-1");
    devices.plugOutput ("Viol", "viol-1");
    devices.holdListQueries (false);
    ASSERT_TRUE (waitFor ([&] { return devices.getNumOpens ("viol-1") == 2; }, 60000));
    ASSERT_TRUE (waitFor ([&] { return devices.getNumOpenOutputs ("viol-1") == 1; }, 60000));

    playNoteDueIn (62, 3 * 48000 + 24000);
    EXPECT_EQ (notesReaching ("viol-1"), std::vector<int> { 62 });
}

TEST_F (RoutingTransitions, FailedOpenIsRetriedByTheNextStateChange)
{
    devices.failNextOpen ("lute-1");
    setWebState (*processor, pageState ("Lute", 0));
    EXPECT_EQ (devices.getNumOpenOutputs ("lute-1"), 0);

    setWebState (*processor, pageState ("Lute", 0));
    EXPECT_EQ (devices.getNumOpenOutputs ("lute-1"), 1);
}

TEST_F (RoutingTransitions, DuplicateNamesOpenTheFirstInEnumerationOrder)
{
    devices.plugOutput ("Drum", "drum-b");
    devices.plugOutput ("Drum", "drum-a");
    setWebState (*processor, pageState ("Drum", 0));

    EXPECT_EQ (devices.getNumOpenOutputs ("drum-b"), 1);
    EXPECT_EQ (devices.getNumOpenOutputs ("drum-a"), 0);
}

TEST_F (RoutingTransitions, DestroyingTheProcessorClosesTheOutput)
{
    setWebState (*processor, pageState ("Lute", 0));
    processor.reset();
    EXPECT_EQ (devices.getNumOpenOutputs ("lute-1"), 0);
}

//==============================================================================
// A hardware synth must never hang on a note: whatever ends the routing of a
// held note releases it on the output and channel it was played on.
TEST (HeldNotes, AreReleasedOnTheOutputAndChannelTheyWerePlayedOn)
{
    struct Case
    {
        const char* change;
        std::function<void (std::unique_ptr<LUTEWYRMRPGAudioProcessor>&)> apply;
    };

    const std::vector<Case> cases {
        { "another output",        [] (auto& p) { setWebState (*p, pageState ("Harp", 3)); } },
        { "another channel",       [] (auto& p) { setWebState (*p, pageState ("Lute", 9)); } },
        { "no output",             [] (auto& p) { setWebState (*p, pageState ("Viol", 3)); } },
        { "releaseResources",      [] (auto& p) { p->releaseResources(); } },
        { "destroying it",         [] (auto& p) { p.reset(); } },
    };

    for (auto& c : cases)
    {
        SCOPED_TRACE (c.change);
        VirtualMidiDevices devices;
        devices.plugOutput ("Lute", "lute-1");
        devices.plugOutput ("Harp", "harp-1");
        auto processor = makeProcessor (devices);
        prepare (*processor);
        setWebState (*processor, pageState ("Lute", 3));

        // Two notes held on the forced channel 3, one played and released,
        // and one released by a note-on of velocity 0, as many keyboards do.
        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        midi.addEvent (juce::MidiMessage::noteOn (2, 64, (juce::uint8) 100), 1);
        midi.addEvent (juce::MidiMessage::noteOn (1, 67, (juce::uint8) 100), 2);
        midi.addEvent (juce::MidiMessage::noteOff (1, 67), 3);
        midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100), 4);
        midi.addEvent (juce::MidiMessage::noteOn (1, 72, (juce::uint8) 0), 5);
        processor->processBlock (audio, midi);
        ASSERT_TRUE (devices.waitForSent ("lute-1", 6, 60000));
        ASSERT_EQ (soundingNotes (devices, "lute-1"), (std::set<juce::String> { "3/60", "3/64" }));
        devices.clearSent();

        c.apply (processor);

        // Exactly the held notes are released, and nothing else is sent.
        std::vector<Bytes> released;
        for (auto& sent : devices.getSent ("lute-1"))
            released.push_back (bytesOf (sent.message));

        EXPECT_EQ (released, (std::vector<Bytes> { { 0x82, 60, 0 }, { 0x82, 64, 0 } }));

        // The host's own note-offs, arriving later, leave nothing sounding anywhere.
        if (processor != nullptr)
        {
            juce::MidiBuffer offs;
            offs.addEvent (juce::MidiMessage::noteOff (1, 60), 0);
            offs.addEvent (juce::MidiMessage::noteOff (2, 64), 1);
            processor->processBlock (audio, offs);
            processor.reset();
        }

        EXPECT_TRUE (soundingNotes (devices, "lute-1").empty());
        EXPECT_TRUE (soundingNotes (devices, "harp-1").empty());
    }
}

// One synth, two openings of it (two instances routed to it, or an instance
// and its page): one letting its notes go never silences the other's, and a
// note played twice before its note-off is let go of twice.
TEST (HeldNotes, ReleasingOneOpeningsNotesLeavesAnothersSounding)
{
    VirtualMidiDevices devices;
    devices.plugOutput ("Lute", "lute-1");
    auto first = makeProcessor (devices), second = makeProcessor (devices);

    for (auto* p : { first.get(), second.get() })
    {
        prepare (*p);
        setWebState (*p, pageState ("Lute", 0));
    }

    juce::AudioBuffer<float> audio (2, 256);
    juce::MidiBuffer byFirst, bySecond;
    byFirst.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    byFirst.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 1);      // stacked
    bySecond.addEvent (juce::MidiMessage::noteOn (1, 64, (juce::uint8) 100), 0);
    first->processBlock (audio, byFirst);
    second->processBlock (audio, bySecond);
    ASSERT_TRUE (devices.waitForSent ("lute-1", 3, 60000));
    devices.clearSent();

    first->releaseResources();

    std::vector<Bytes> released;
    for (auto& sent : devices.getSent ("lute-1"))
        released.push_back (bytesOf (sent.message));

    EXPECT_EQ (released, (std::vector<Bytes> { { 0x80, 60, 0 }, { 0x80, 60, 0 } }))
        << "the first instance's release reached beyond its own notes";
    second->releaseResources();
}

TEST (HeldNotes, NothingQueuedBeforeReleaseResourcesPlaysAfterIt)
{
    VirtualMidiDevices devices;
    devices.plugOutput ("Lute", "lute-1");
    auto processor = makeProcessor (devices);
    prepare (*processor);
    setWebState (*processor, pageState ("Lute", 0));

    // The case holds while releaseResources comes before the first note is due.
    untilTheTimingHeld ([&]
    {
        // Whatever an earlier try left sounding is released before counting.
        processor->releaseResources();
        prepare (*processor);
        devices.clearSent();

        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer later;
        later.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 24000);      // due in half a second
        const auto before = juce::Time::getMillisecondCounterHiRes();
        processor->processBlock (audio, later);
        processor->releaseResources();
        const auto released = juce::Time::getMillisecondCounterHiRes();

        prepare (*processor);
        juce::MidiBuffer marker;
        marker.addEvent (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100), 48000);     // due after it
        processor->processBlock (audio, marker);

        const auto markerSent = [&]
        {
            const auto sent = devices.getSent ("lute-1");
            return ! sent.empty() && sent.back().message.getNoteNumber() == 61;
        };

        EXPECT_TRUE (waitFor (markerSent));

        if (released - before >= 500.0)
            return false;

        const auto sent = devices.getSent ("lute-1");
        EXPECT_EQ (sent.size(), 1u);
        EXPECT_EQ (sent.back().message.getNoteNumber(), 61);
        return true;
    });
}

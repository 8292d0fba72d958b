#include "midi/SystemMidiDevices.h"
#include "support/MessageThread.h"

#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include <atomic>

// The production device layer. Everything here runs on any machine; the
// last case needs an ALSA sequencer (/dev/snd/seq), which a build machine
// without sound hardware does not have.

namespace
{
    juce::StringArray identifiersOf (const juce::Array<juce::MidiDeviceInfo>& devices)
    {
        juce::StringArray ids;
        for (auto& d : devices)
            ids.add (d.identifier);
        return ids;
    }

    struct CountingCallback final : MidiInputDeviceCallback
    {
        void handleIncomingMidiMessage (MidiInputDevice*, const juce::MidiMessage&) override    { ++received; }
        std::atomic<int> received { 0 };
    };
}

TEST (SystemMidiDevices, ListsAreJucesOwn)
{
    auto& devices = SystemMidiDevices::getInstance();

    onMessageThread ([&]
    {
        EXPECT_EQ (identifiersOf (devices.getAvailableOutputs()), identifiersOf (juce::MidiOutput::getAvailableDevices()));
        EXPECT_EQ (identifiersOf (devices.getAvailableInputs()), identifiersOf (juce::MidiInput::getAvailableDevices()));
    });
}

// A saved routing or a page may name a device that is gone: opening it gives
// nothing, and no callback ever comes from it.
TEST (SystemMidiDevices, OpeningWhatIsNotThereGivesNothing)
{
    auto& devices = SystemMidiDevices::getInstance();
    CountingCallback callback;

    for (auto* identifier : { "", "no such device", "128:0", "-1", "99999:99999" })
    {
        if (identifiersOf (devices.getAvailableOutputs()).contains (identifier)
            || identifiersOf (devices.getAvailableInputs()).contains (identifier))
            continue;

        EXPECT_EQ (devices.openOutput (identifier), nullptr) << identifier;
        EXPECT_EQ (devices.openInput (identifier, callback), nullptr) << identifier;
    }

    EXPECT_EQ (callback.received.load(), 0);
}

// Where there is a sequencer: a port of our own on each side, found in the
// lists, opened through the layer, and a note each way.
TEST (SystemMidiDevices, OpensAndSendsThroughTheSequencer)
{
    if (! juce::File ("/dev/snd/seq").exists())
        GTEST_SKIP() << "no ALSA sequencer on this machine";

    auto& devices = SystemMidiDevices::getInstance();

    struct Listener final : juce::MidiInputCallback
    {
        void handleIncomingMidiMessage (juce::MidiInput*, const juce::MidiMessage&) override    { ++received; }
        std::atomic<int> received { 0 };
    } listener;

    auto ourInput = juce::MidiInput::createNewDevice ("Lutewyrm test in", &listener);
    auto ourOutput = juce::MidiOutput::createNewDevice ("Lutewyrm test out");
    ASSERT_NE (ourInput, nullptr);
    ASSERT_NE (ourOutput, nullptr);
    ourInput->start();

    const auto find = [] (const juce::Array<juce::MidiDeviceInfo>& list, const juce::String& name)
    {
        for (auto& d : list)
            if (d.name == name)
                return d.identifier;
        return juce::String();
    };

    const auto toOurInput = find (devices.getAvailableOutputs(), "Lutewyrm test in");
    const auto fromOurOutput = find (devices.getAvailableInputs(), "Lutewyrm test out");
    ASSERT_TRUE (toOurInput.isNotEmpty());
    ASSERT_TRUE (fromOurOutput.isNotEmpty());

    auto output = devices.openOutput (toOurInput);
    ASSERT_NE (output, nullptr);
    output->sendMessageNow (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100));
    EXPECT_TRUE (waitFor ([&] { return listener.received.load() == 1; }));

    CountingCallback callback;
    auto input = devices.openInput (fromOurOutput, callback);
    ASSERT_NE (input, nullptr);
    input->start();
    ourOutput->sendMessageNow (juce::MidiMessage::noteOn (1, 61, (juce::uint8) 100));
    EXPECT_TRUE (waitFor ([&] { return callback.received.load() == 1; }));
    input->stop();
}

#include "support/ProcessorFixture.h"
#include "diagnostics/DiagnosticLog.h"

#include <thread>

// The log a user sends us: the first failure of each kind, one line each.

namespace
{
    struct TemporaryLog
    {
        TemporaryLog()     { folder.createDirectory(); }
        ~TemporaryLog()    { folder.deleteRecursively(); }

        // The lines of ours, without the banner FileLogger opens a file with.
        juce::StringArray lines() const
        {
            juce::StringArray ours;
            for (auto& line : juce::StringArray::fromLines (log.getFile().loadFileAsString()))
                if (line.startsWith ("20"))
                    ours.add (line.fromFirstOccurrenceOf (" ", false, false));
            return ours;
        }

        const juce::File folder = juce::File::createTempFile ("log");
        DiagnosticLog log { folder.getChildFile ("data").getChildFile ("Lutewyrm RPG.log") };
    };
}

TEST (DiagnosticLog, TheFirstOfEachKindIsWrittenAsOneShortLine)
{
    TemporaryLog t;
    EXPECT_FALSE (t.log.getFile().exists()) << "nothing to say, no file";

    using Kind = DiagnosticLog::Kind;
    EXPECT_TRUE (t.log.note (Kind::pageEventDropped, "midiSend"));
    EXPECT_FALSE (t.log.note (Kind::pageEventDropped, "lwStateChanged"));
    EXPECT_TRUE (t.log.note (Kind::routedOutputDidNotOpen, "Lute\r\nforged line\x7f" + juce::String::repeatedString ("x", 500)));
    EXPECT_FALSE (t.log.note (Kind::routedOutputDidNotOpen, "Harp"));
    EXPECT_FALSE (t.log.note (Kind::numKinds, "not a kind"));

    const auto lines = t.lines();
    ASSERT_EQ (lines.size(), 2);
    EXPECT_EQ (lines[0], "a page event without the document's key was dropped: midiSend");
    EXPECT_TRUE (lines[1].startsWith ("the host track's output did not open: Lute  forged line xxx")) << lines[1];
    EXPECT_EQ (lines[1].length(), juce::String ("the host track's output did not open: ").length() + DiagnosticLog::maxDetailLength);
}

// Many threads failing at once still write one line.
TEST (DiagnosticLog, OneLineWhateverTheThreads)
{
    TemporaryLog t;
    std::atomic<int> wrote { 0 };
    std::vector<std::thread> threads;

    for (int i = 0; i < 8; ++i)
        threads.emplace_back ([&, i]
        {
            for (int n = 0; n < 100; ++n)
                if (t.log.note (DiagnosticLog::Kind::pagePostRefused, juce::String (i)))
                    ++wrote;
        });

    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (wrote.load(), 1);
    EXPECT_EQ (t.lines().size(), 1);
}

// "My synth is silent": a routed output that is listed but does not open
// leaves one line; a second failure of that kind leaves none.
TEST (DiagnosticLog, ARoutedOutputThatDoesNotOpenIsWrittenOnce)
{
    TemporaryLog t;
    VirtualMidiDevices devices;
    devices.plugOutput ("Lute", "lute-1");
    devices.plugOutput ("Harp", "harp-1");

    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    auto processor = std::make_unique<LUTEWYRMRPGAudioProcessor> (devices, t.log);
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);

    setWebState (*processor, pageState ("Absent"));         // not listed: nothing to say
    EXPECT_EQ (t.lines(), juce::StringArray());

    devices.failNextOpen ("lute-1");
    setWebState (*processor, pageState ("Lute"));
    EXPECT_EQ (t.lines(), juce::StringArray ("the host track's output did not open: Lute (lute-1)"));

    devices.failNextOpen ("harp-1");
    setWebState (*processor, pageState ("Harp"));
    EXPECT_EQ (devices.getNumOpenOutputs ("harp-1"), 0);
    EXPECT_EQ (t.lines().size(), 1);
}

/*
 * Keeps a log that takes one line per kind of failure. A call to note() first claims the kind's
 * flag, then cleans the detail, and only then takes the lock to write. The logger is made under
 * that lock by the first note that gets through.
 */
#include "DiagnosticLog.h"
#include "DataFolder.h"

DiagnosticLog::DiagnosticLog (juce::File f) : file (std::move (f)) {}

DiagnosticLog& DiagnosticLog::getInstance()
{
    static DiagnosticLog instance (userDataFolder().getChildFile ("Lutewyrm RPG.log"));
    return instance;
}

juce::String DiagnosticLog::describe (Kind kind)
{
    switch (kind)
    {
        case Kind::routedOutputDidNotOpen:  return "the host track's output did not open";
        case Kind::pageEventDropped:        return "a page event without the document's key was dropped";
        case Kind::pagePostRefused:         return "a page post past the limits was refused";
        case Kind::viewGone:                return "the web view is gone";
        case Kind::numKinds:                break;
    }

    return "unknown";
}

bool DiagnosticLog::note (Kind kind, const juce::String& detail)
{
    // The range test comes first, so numKinds never indexes the array. exchange() sets the flag
    // and returns its old value in one step, so when two threads note the same kind at once, only
    // one goes on to write.
    if (kind >= Kind::numKinds || written[(size_t) kind].exchange (true))
        return false;

    // One short line without control characters: whatever a page chose
    // cannot shape the file.
    juce::String line;
    for (auto c : detail.substring (0, maxDetailLength))
        line += (c < 0x20 || c == 0x7f) ? juce::juce_wchar (' ') : c;

    // Notes of different kinds can arrive here together; the lock lets just one of them create the
    // logger.
    const std::lock_guard<std::mutex> sl (lock);

    if (logger == nullptr)
    {
        file.getParentDirectory().createDirectory();
        logger = std::make_unique<juce::FileLogger> (file, "Lutewyrm RPG " + juce::String (JucePlugin_VersionString)
                                                               + " on " + juce::SystemStats::getOperatingSystemName());
    }

    logger->logMessage (juce::Time::getCurrentTime().toISO8601 (true) + " " + describe (kind)
                        + (line.isEmpty() ? juce::String() : ": " + line));
    return true;
}

#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

//==============================================================================
/** A short account of what went wrong without anyone seeing it, for a user to
    send us ("my synth is silent"): the first failure of each kind in a run of
    the program, one line each, in a file the user can find.

    The kinds are fixed here, never made from what a page sends, so a page can
    add at most one line per kind however often it tries. The file is created
    only when there is something to write.

    Thread safety: note() may be called from any thread except the audio
    thread (the first of a kind takes a lock and writes the file); later
    notes of a kind only read an atomic flag.
*/
class DiagnosticLog
{
public:
    enum class Kind
    {
        routedOutputDidNotOpen,     // the output the game chose for the host track
        pageEventDropped,           // an event without the document's key
        pagePostRefused,            // a post past the size or rate limits
        viewGone,                   // the web view could not start, or its engine ended
        numKinds
    };

    /** A log written to the given file. */
    explicit DiagnosticLog (juce::File file);

    /** The program's log: "Lutewyrm RPG.log" in the user's data folder. */
    static DiagnosticLog& getInstance();

    /** Writes "<kind>: <detail>" if nothing of this kind was written yet in
        this run; returns true if it wrote. The detail is cut to one short
        line, as it may come from a page (a device name it chose).
    */
    bool note (Kind kind, const juce::String& detail);

    const juce::File& getFile() const noexcept     { return file; }

    static constexpr int maxDetailLength = 200;

private:
    static juce::String describe (Kind kind);

    const juce::File file;
    std::array<std::atomic<bool>, (size_t) Kind::numKinds> written {};

    std::mutex lock;
    std::unique_ptr<juce::FileLogger> logger;      // made at the first line; guarded by lock

    JUCE_DECLARE_NON_COPYABLE (DiagnosticLog)
};

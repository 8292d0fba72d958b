#pragma once

#include <juce_core/juce_core.h>

#include <optional>

//==============================================================================
/** The script injected into every page the editor loads, before the page's own
    scripts: page/host/bootstrap.js, which runs only in the game's top-level
    document, with the editor's configuration and the Web MIDI shim put in
    place of its two placeholders. The script itself is a real file; this only
    fills it in. Pure functions.
*/
namespace BootstrapScript
{
    /** What a plug-in instance hands its page: its id, and the settings text
        the page reported last (the script parses it, in a guard).
    */
    struct Instance
    {
        juce::String id, webState;
    };

    /** Everything the script is told (see the comment at the top of
        page/host/bootstrap.js).
    */
    struct Config
    {
        juce::String gameOrigin;
        juce::StringArray outputs, inputs;
        std::optional<Instance> instance;       // none in the standalone application
        juce::String secret, postPrefix;
    };

    /** The configuration as the JSON object the script reads: compact, ASCII
        only (every other character escaped), so no text in it can end a
        string or the script.
    */
    juce::String configJson (const Config& config);

    static constexpr const char* configPlaceholder = "__LUTEWYRM_CONFIG__";
    static constexpr const char* shimPlaceholder = "__LUTEWYRM_SHIM__";

    /** templateText with its placeholders filled: the configuration object
        and the shim text. Each placeholder is filled once, where the template
        has it, whatever the configuration or the shim hold. Empty if the
        template does not hold each placeholder exactly once.
    */
    juce::String compose (const juce::String& templateText, const juce::String& shimText, const Config& config);

    /** The embedded page/host/bootstrap.js and page/host/webmidi-shim.js, composed. */
    juce::String compose (const Config& config);
}

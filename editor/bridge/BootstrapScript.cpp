/*
 * Builds one script text out of a template, a JSON object and a second script. The short compose
 * hands the embedded files to the long one, which locates both marks, has configJson write the
 * object and joins five pieces in order. No state is held between calls, so equal inputs give
 * equal text.
 */
#include "BootstrapScript.h"
#include "PagePortLists.h"

#include <PageData.h>

namespace BootstrapScript
{
    juce::String configJson (const Config& config)
    {
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("gameOrigin", config.gameOrigin);
        object->setProperty ("outputs", PagePortLists::toPageEntries (config.outputs));
        object->setProperty ("inputs", PagePortLists::toPageEntries (config.inputs));

        if (config.instance.has_value())
        {
            auto instance = std::make_unique<juce::DynamicObject>();
            instance->setProperty ("id", config.instance->id);
            instance->setProperty ("state", config.instance->webState);
            object->setProperty ("instance", instance.release());
        }
        else
        {
            // A void var is written as null, so the key is present in both cases.
            object->setProperty ("instance", juce::var());
        }

        object->setProperty ("secret", config.secret);
        object->setProperty ("postPrefix", config.postPrefix);

        return juce::JSON::toString (juce::var (object.release()),
                                     juce::JSON::FormatOptions{}.withSpacing (juce::JSON::Spacing::none)
                                                                .withEncoding (juce::JSON::Encoding::ascii));
    }

    juce::String compose (const juce::String& templateText, const juce::String& shimText, const Config& config)
    {
        const juce::String configMark (configPlaceholder), shimMark (shimPlaceholder);
        const auto configAt = templateText.indexOf (configMark), shimAt = templateText.indexOf (shimMark);

        // Both found where the template has them, before anything is filled
        // in: a name or a state that holds a placeholder's text stays text.
        if (configAt < 0 || shimAt < 0 || configAt > shimAt
             || templateText.indexOf (configAt + 1, configMark) >= 0
             || templateText.indexOf (shimAt + 1, shimMark) >= 0)
            return {};

        // The marks themselves are skipped: with the 19-character configuration mark at 10 and the
        // shim mark at 40, the middle piece runs from 29 up to 40.
        return templateText.substring (0, configAt)
             + configJson (config)
             + templateText.substring (configAt + configMark.length(), shimAt)
             + shimText
             + templateText.substring (shimAt + shimMark.length());
    }

    juce::String compose (const Config& config)
    {
        return compose (juce::String::fromUTF8 (PageData::bootstrap_js, PageData::bootstrap_jsSize),
                        juce::String::fromUTF8 (PageData::webmidishim_js, PageData::webmidishim_jsSize),
                        config);
    }
}

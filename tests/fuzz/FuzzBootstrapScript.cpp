#include "FuzzSupport.h"

#include "editor/bridge/BootstrapScript.h"

// Any device names and saved state: the configuration the script reads is
// ASCII JSON that gives back exactly the names and the state text, and the
// composed script holds it once, where the template's placeholder was. The
// page tests (tests/page/bootstrap.test.mjs) run such scripts in a real
// script engine.

namespace
{
    // A port list as the page gets it: [{"id": position, "name": name}, ...].
    juce::StringArray namesIn (const juce::var& list)
    {
        juce::StringArray names;

        if (auto* array = list.getArray())
            for (int i = 0; i < array->size(); ++i)
            {
                const auto& entry = array->getReference (i);
                FUZZ_CHECK (entry["id"].isInt() && (int) entry["id"] == i);
                names.add (entry["name"].toString());
            }

        return names;
    }
}

// Device names and page states are text: build them from code points, more
// often the ASCII ones that matter to scripts and JSON, sometimes any at all.
static juce::String consumeText (FuzzedDataProvider& input, size_t maxLength)
{
    juce::String text;

    for (auto length = input.ConsumeIntegralInRange<size_t> (0, maxLength); length > 0 && input.remaining_bytes() > 0; --length)
    {
        auto c = input.ConsumeIntegralInRange<uint32_t> (1, 0x10ffff);

        if (input.ConsumeBool())
            c = 1 + c % 0x7f;

        if (c < 0xd800 || c > 0xdfff)
            text += juce::String::charToString ((juce::juce_wchar) c);
    }

    return text;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzedDataProvider input (data, size);
    BootstrapScript::Config config;
    config.gameOrigin = "https://game.example";

    for (auto n = input.ConsumeIntegralInRange (0, 3); --n >= 0;)
        config.outputs.add (consumeText (input, 24));

    for (auto n = input.ConsumeIntegralInRange (0, 3); --n >= 0;)
        config.inputs.add (consumeText (input, 24));

    config.instance = BootstrapScript::Instance { consumeText (input, 12), consumeText (input, 200) };

    const auto json = BootstrapScript::configJson (config);

    // ASCII with no control character raw (DEL is left as it is: it is no
    // line break or quote to JSON or to a script).
    for (auto c : json)
        FUZZ_CHECK (c >= 0x20 && c <= 0x7f);

    const auto parsed = juce::JSON::parse (json);
    FUZZ_CHECK (namesIn (parsed["outputs"]) == config.outputs);
    FUZZ_CHECK (namesIn (parsed["inputs"]) == config.inputs);
    FUZZ_CHECK (parsed["instance"]["id"].toString() == config.instance->id);
    FUZZ_CHECK (parsed["instance"]["state"].toString() == config.instance->webState);

    const auto script = BootstrapScript::compose ("(__LUTEWYRM_CONFIG__, function () { __LUTEWYRM_SHIM__ })", "shim", config);
    FUZZ_CHECK (script == "(" + json + ", function () { shim })");
    return 0;
}

#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include "editor/bridge/BootstrapScript.h"

#include <PageData.h>

// The host's script is page/host/bootstrap.js; what it does with its
// configuration is checked by running it (tests/page/bootstrap.test.mjs, and
// in the real view). Here: that the configuration and the shim reach it
// whole, whatever they hold.

namespace
{
    juce::String utf8 (const char* text)    { return juce::String::fromUTF8 (text); }

    BootstrapScript::Config hostileConfig()
    {
        const auto lineSeparator = juce::String::charToString ((juce::juce_wchar) 0x2028);

        return { "https://game.example",
                 { "a\"b\\c", "two\nlines\r\n", "ls" + lineSeparator, "</script>", "__LUTEWYRM_SHIM__" },
                 { utf8 ("R\xc3\xb6land \xf0\x9f\x8e\xb9"), "" },
                 BootstrapScript::Instance { "id \"1\"", " {\"channel\": 3} __LUTEWYRM_CONFIG__ */ })(" },
                 "0123456789abcdef0123456789abcdef",
                 "lwprefix:" };
    }

    // The names of a list of port entries, each checked to be {id: its
    // position, name}.
    juce::StringArray namesIn (const juce::var& list)
    {
        juce::StringArray names;
        for (auto& entry : *list.getArray())
        {
            EXPECT_EQ ((int) entry["id"], names.size());
            names.add (entry["name"].toString());
        }
        return names;
    }
}

TEST (BootstrapScript, TheConfigurationArrivesAsSentAndNoTextLeavesItsPlace)
{
    const auto config = hostileConfig();
    const auto json = BootstrapScript::configJson (config);

    // ASCII only: no line terminator, quote or control character unescaped.
    for (auto c : json)
        EXPECT_TRUE (c >= 0x20 && c < 0x7f) << (int) c;

    const auto parsed = juce::JSON::parse (json);
    EXPECT_EQ (parsed["gameOrigin"].toString(), config.gameOrigin);
    EXPECT_EQ (namesIn (parsed["outputs"]), config.outputs);
    EXPECT_EQ (namesIn (parsed["inputs"]), config.inputs);
    EXPECT_EQ (parsed["instance"]["id"].toString(), config.instance->id);
    EXPECT_EQ (parsed["instance"]["state"].toString(), config.instance->webState);
    EXPECT_EQ (parsed["secret"].toString(), config.secret);
    EXPECT_EQ (parsed["postPrefix"].toString(), config.postPrefix);

    // The standalone application has no instance.
    auto standalone = config;
    standalone.instance.reset();
    EXPECT_TRUE (juce::JSON::parse (BootstrapScript::configJson (standalone))["instance"].isVoid());

    // Each placeholder is filled where the template has it, even when a name,
    // the state or the shim holds a placeholder's text.
    const auto shim = juce::String ("shim __LUTEWYRM_CONFIG__ shim");
    EXPECT_EQ (BootstrapScript::compose ("A __LUTEWYRM_CONFIG__ B __LUTEWYRM_SHIM__ C", shim, config),
               "A " + json + " B " + shim + " C");
}

TEST (BootstrapScript, OnlyATemplateWithEachPlaceholderOnceIsFilledIn)
{
    const auto config = hostileConfig();

    for (auto* broken : { "", "__LUTEWYRM_CONFIG__", "__LUTEWYRM_SHIM__",
                          "__LUTEWYRM_SHIM__ __LUTEWYRM_CONFIG__",
                          "__LUTEWYRM_CONFIG__ __LUTEWYRM_CONFIG__ __LUTEWYRM_SHIM__",
                          "__LUTEWYRM_CONFIG__ __LUTEWYRM_SHIM__ __LUTEWYRM_SHIM__" })
        EXPECT_EQ (BootstrapScript::compose (broken, "shim", config), juce::String()) << broken;

    // The embedded script is such a template, and carries the embedded shim.
    const juce::String shim (juce::String::fromUTF8 (PageData::webmidishim_js, PageData::webmidishim_jsSize));
    const auto script = BootstrapScript::compose (config);
    EXPECT_TRUE (script.contains (shim));
    EXPECT_TRUE (script.contains (BootstrapScript::configJson (config)));
}

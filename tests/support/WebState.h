#pragma once

#include "processor/PluginProcessor.h"

/** Stores the page's settings as the game's document reports them, with no
    host restore since its script was made; re-applies the routing. Any
    thread but the audio thread.
*/
inline void setWebState (LUTEWYRMRPGAudioProcessor& processor, const juce::String& text)
{
    processor.reportWebState (text, processor.getNumRestores());
}

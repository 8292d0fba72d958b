/*
 * Builds the per-user data path for the platform; nothing is created on disk here.
 */
#include "DataFolder.h"

juce::File userDataFolder()
{
   #if JUCE_WINDOWS
    const auto home = juce::File::getSpecialLocation (juce::File::windowsLocalAppData);
   #else
    const auto xdgDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // An unset variable reads as an empty string, which is not absolute either, so one test covers
    // both cases.
    const auto home = juce::File::isAbsolutePath (xdgDataHome) ? juce::File (xdgDataHome)
                                                                : juce::File ("~/.local/share");
   #endif

    return home.getChildFile ("LUTE WYRM RPG");
}

#pragma once

#include <juce_core/juce_core.h>

/** The folder the product keeps the user's data in, shared by every instance
    of the user, standalone or plug-in: the web view's storage and the
    diagnostic log. Any thread.

    Windows: %LOCALAPPDATA%\LUTE WYRM RPG (WebView2's user-data folder).
    Elsewhere: $XDG_DATA_HOME/LUTE WYRM RPG, or ~/.local/share/LUTE WYRM RPG
    when that is unset or not an absolute path, as the XDG rules say.
*/
juce::File userDataFolder();

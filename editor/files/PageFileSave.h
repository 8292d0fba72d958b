#pragma once

#include <juce_core/juce_core.h>

/** The page's "fileDownload": asks the user where to save the page's text
    ("content"), under a safe version of the suggested name ("filename", see
    safeSaveFileName), starting in saveDialogFolder(). The page never picks
    the folder, and the user is asked before an existing file is replaced.
    A payload without a name does nothing.

    Message thread; returns at once, the dialog saves when the user is done.
*/
void askToSavePageFile (const juce::var& payload);

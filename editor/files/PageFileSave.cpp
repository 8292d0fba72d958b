#include "PageFileSave.h"

#include "../../processor/VarConversions.h"
#include "SaveFileName.h"

#include <juce_gui_basics/juce_gui_basics.h>

void askToSavePageFile (const juce::var& payload)
{
    const auto suggested = varToText (payload.getProperty ("filename", {}));
    const auto content = varToText (payload.getProperty ("content", {}));

    if (suggested.isEmpty())
        return;

    const auto filename = safeSaveFileName (suggested);
    const auto initialFile = saveDialogFolder().getChildFile (filename);

    // On Linux the dialog leaves the process's working folder alone (patch 0018).
    auto chooser = std::make_shared<juce::FileChooser> ("Save " + filename, initialFile, "", true, false, nullptr);

    // The completion keeps the chooser alive until the dialog is done; the
    // framework drops the completion afterwards, which releases it.
    chooser->launchAsync (juce::FileBrowserComponent::saveMode
                            | juce::FileBrowserComponent::canSelectFiles
                            | juce::FileBrowserComponent::warnAboutOverwriting,
                          [chooser, content] (const juce::FileChooser&)
                          {
                              const auto file = chooser->getResult();

                              if (file.getFullPathName().isNotEmpty())
                                  file.replaceWithText (content, false, false, "\r\n");
                          });
}

#include "support/EditorHarness.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

namespace
{
    int terminationsFile = -1;

    // A helper has to leave by itself once its last view has closed; one the
    // host had to end instead (its backstop after 1.5 s, SIGTERM) writes a
    // line into the file LUTEWYRM_TEST_HELPER_TERMINATIONS names.
    void noteTerminations()
    {
        const auto* path = std::getenv ("LUTEWYRM_TEST_HELPER_TERMINATIONS");

        if (path == nullptr)
            return;

        terminationsFile = open (path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        std::signal (SIGTERM, [] (int)
        {
            static const char line[] = "a helper was ended by its host\n";
            const auto written = write (terminationsFile, line, sizeof line - 1);
            _exit (written > 0 ? 128 + SIGTERM : 1);
        });
    }
}

// The web view runs WebKit in a child process. A standalone application starts
// that child by running its own executable again with this flag; the test
// program does the same, so it declares itself a standalone application (which
// also gives it JUCE's own X error handling, as the shipped application has).
int main (int argc, char** argv)
{
    if (argc > 1 && juce::String (argv[1]) == "--juce-gtkwebkitfork-child")
    {
        // For the tests of a view whose process cannot start: this copy
        // leaves at once, as one whose helper cannot be run does.
        if (std::getenv ("LUTEWYRM_TEST_VIEW_CANNOT_START") != nullptr)
            _exit (127);

        noteTerminations();
        return juce_gtkWebkitMain (argc, argv);
    }

    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    ::testing::AddGlobalTestEnvironment (new PageServerEnvironment());
    return runTestsWithMessageLoop (argc, argv);
}

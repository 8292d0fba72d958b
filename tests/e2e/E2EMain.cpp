#include "support/EditorHarness.h"

#include <cstdlib>
#include <unistd.h>

extern "C" int juce_gtkWebkitMain (int argc, const char* const* argv);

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

        return juce_gtkWebkitMain (argc, argv);
    }

    juce::JUCEApplicationBase::createInstance = [] () -> juce::JUCEApplicationBase* { return nullptr; };

    ::testing::AddGlobalTestEnvironment (new PageServerEnvironment());
    return runTestsWithMessageLoop (argc, argv);
}

/*
 * Checks the sizing, centring and button-hiding rules of WindowPolicy against literal expected
 * values. The two sizing tests walk tables in which a missing area means no screen limit is
 * applied. The last test builds a small component tree and looks at visibility flags after the
 * call. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>
#include "support/JucePrinters.h"

#include "editor/window/WindowPolicy.h"
#include "support/MessageThread.h"

using Area = std::optional<juce::Rectangle<int>>;

TEST (WindowPolicy, EditorSizeAtConstruction)
{
    struct Case { bool plugin; int savedW, savedH; Area area; int w, h; };

    // The height limit is the area's height less 32, so 680 gives 648 and a saved 2000x1500 in
    // 1920x1040 becomes 1920x1008. A saved size counts only when both dimensions are positive;
    // otherwise the 1440x900 default applies.
    const Case cases[] = {
        { false, 0,    0,    juce::Rectangle<int> (1920, 1040), 1440, 900 },
        { false, 1000, 700,  juce::Rectangle<int> (1920, 1040), 1440, 900 },   // standalone never reads it
        { false, 0,    0,    juce::Rectangle<int> (1280, 680),  1280, 648 },
        { false, 0,    0,    juce::Rectangle<int> (800, 560),   800,  528 },
        { true,  1000, 700,  juce::Rectangle<int> (1920, 1040), 1000, 700 },
        { true,  0,    700,  juce::Rectangle<int> (1920, 1040), 1440, 900 },
        { true,  1000, -1,   juce::Rectangle<int> (1920, 1040), 1440, 900 },
        { true,  2000, 1500, juce::Rectangle<int> (1920, 1040), 1920, 1008 },
        { true,  2000, 1500, std::nullopt,                      2000, 1500 },
        { false, 0,    0,    std::nullopt,                      1440, 900 },
    };

    for (auto& c : cases)
        EXPECT_EQ (WindowPolicy::initialEditorSize (c.plugin, c.savedW, c.savedH, c.area),
                   juce::Rectangle<int> (c.w, c.h))
            << c.plugin << " " << c.savedW << "x" << c.savedH;
}

TEST (WindowPolicy, StandaloneWindowTargetLimitsAndCentring)
{
    struct Case { Area area; int targetW, targetH, minW, minH; };

    // Here the height margin is 40, not 32: 680 gives 640. The minimum is 900x560 but never
    // exceeds the target, hence 800x520 in the smallest area.
    const Case cases[] = {
        { juce::Rectangle<int> (1920, 1040), 1440, 900, 900, 560 },
        { juce::Rectangle<int> (1280, 680),  1280, 640, 900, 560 },
        { juce::Rectangle<int> (800, 560),   800,  520, 800, 520 },
        { std::nullopt,                      1440, 900, 900, 560 },
    };

    for (auto& c : cases)
    {
        const auto target = WindowPolicy::windowTargetSize (c.area);
        EXPECT_EQ (target, juce::Rectangle<int> (c.targetW, c.targetH));
        EXPECT_EQ (WindowPolicy::windowMinimumSize (target), juce::Rectangle<int> (c.minW, c.minH));
    }

    // One short dimension is enough to centre; exactly 1000x640 is not.
    EXPECT_TRUE (WindowPolicy::shouldCentreWindow (999, 900));
    EXPECT_TRUE (WindowPolicy::shouldCentreWindow (1440, 639));
    EXPECT_FALSE (WindowPolicy::shouldCentreWindow (1000, 640));
}

TEST (WindowPolicy, OptionsButtonsAreFoundByTheirTextAtAnyDepth)
{
    // JUCE components must be created and changed on the message thread.
    onMessageThread ([]
    {
        juce::Component root, level1, level2, level3;
        juce::TextButton deep ("Options"), named ("Something else"), other ("Close"), lowerCase ("options"), direct ("Options");
        named.setName ("Options");      // the component name does not count

        root.addAndMakeVisible (level1);
        root.addAndMakeVisible (direct);
        level1.addAndMakeVisible (level2);
        level2.addAndMakeVisible (level3);
        level3.addAndMakeVisible (deep);
        level2.addAndMakeVisible (named);
        level2.addAndMakeVisible (other);
        level1.addAndMakeVisible (lowerCase);

        WindowPolicy::hideOptionsButtons (&root);
        // A null root must be accepted and do nothing.
        WindowPolicy::hideOptionsButtons (nullptr);

        // isVisible reads a component's own flag, so hidden parents would not show up here.
        EXPECT_FALSE (deep.isVisible());
        EXPECT_FALSE (direct.isVisible());
        EXPECT_TRUE (named.isVisible());
        EXPECT_TRUE (other.isVisible());
        EXPECT_TRUE (lowerCase.isVisible());
        // The container of a hidden button must stay visible.
        EXPECT_TRUE (level3.isVisible());
    });
}

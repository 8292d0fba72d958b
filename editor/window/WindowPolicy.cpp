/*
 * Works out editor and window sizes from the defaults, a saved size and the screen's user area,
 * and finds or adjusts components around the editor. The sizing functions take the area as an
 * argument, so they do not query the desktop themselves; primaryUserArea() does that.
 */
#include "WindowPolicy.h"

namespace WindowPolicy
{
    juce::Rectangle<int> initialEditorSize (bool isPlugin, int savedWidth, int savedHeight,
                                            std::optional<juce::Rectangle<int>> userArea)
    {
        auto width = defaultWidth, height = defaultHeight;

        // A saved size counts only as a pair: if either value is zero or negative, both defaults
        // stay.
        if (isPlugin && savedWidth > 0 && savedHeight > 0)
        {
            width = savedWidth;
            height = savedHeight;
        }

        if (userArea.has_value())
        {
            width = juce::jmin (width, userArea->getWidth());
            // The 32 pixels are held back from the height only, so a user area 700 high limits the
            // editor to 668.
            height = juce::jmin (height, userArea->getHeight() - 32);
        }

        return { width, height };
    }

    juce::Rectangle<int> windowTargetSize (std::optional<juce::Rectangle<int>> userArea)
    {
        if (! userArea.has_value())
            return { defaultWidth, defaultHeight };

        return { juce::jmin (defaultWidth, userArea->getWidth()),
                 juce::jmin (defaultHeight, userArea->getHeight() - 40) };
    }

    juce::Rectangle<int> windowMinimumSize (juce::Rectangle<int> target)
    {
        // Capping by the target keeps the minimum from exceeding it: a 1280 by 720 target gives
        // 900 by 560, but 800 by 500 stays 800 by 500.
        return { juce::jmin (target.getWidth(), 900), juce::jmin (target.getHeight(), 560) };
    }

    bool shouldCentreWindow (int windowWidth, int windowHeight)
    {
        return windowWidth < 1000 || windowHeight < 640;
    }

    std::optional<juce::Rectangle<int>> primaryUserArea()
    {
        // Without a primary display the result is empty, which the sizing functions treat as no
        // limit.
        if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
            return display->userArea;

        return std::nullopt;
    }

    void hideOptionsButtons (juce::Component* root)
    {
        if (root == nullptr)
            return;

        for (auto* child : root->getChildren())
        {
            // The wrapper's button is found by its text; its component name differs.
            if (auto* button = dynamic_cast<juce::Button*> (child))
                if (button->getButtonText() == "Options")
                    button->setVisible (false);

            // Descends into each child, buttons included, so a match at any depth is hidden.
            hideOptionsButtons (child);
        }
    }

    juce::DocumentWindow* findEnclosingWindow (juce::Component& component)
    {
        return component.findParentComponentOfClass<juce::DocumentWindow>();
    }
}

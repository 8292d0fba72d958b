/*
 * Draws a heading and an explanation with a button below them; paint() and resized() both take
 * their positions from textArea(), so text and button move together. The component is opaque,
 * which obliges paint() to fill its whole area.
 */
#include "ViewGoneNotice.h"

ViewGoneNotice::ViewGoneNotice (const juce::String& explanationText, std::function<void()> onTryAgain)
    : explanation (explanationText)
{
    tryAgain.onClick = std::move (onTryAgain);
    addAndMakeVisible (tryAgain);
    setOpaque (true);
}

juce::Rectangle<int> ViewGoneNotice::textArea() const
{
    // In an 800 by 600 component this gives 520 by 96 at (140, 220), and resized() then centres
    // the button at y = 316 + 28 = 344.
    return getLocalBounds().reduced (24).withSizeKeepingCentre (juce::jmin (getWidth() - 48, 520), 96)
                           .translated (0, -32);
}

void ViewGoneNotice::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (backgroundColour));

    auto area = textArea();
    g.setColour (juce::Colours::white);
    g.setFont (juce::FontOptions (20.0f, juce::Font::bold));
    g.drawFittedText (heading, area.removeFromTop (32), juce::Justification::centred, 1);

    g.setColour (juce::Colours::lightgrey);
    g.setFont (juce::FontOptions (15.0f));
    g.drawFittedText (explanation, area, juce::Justification::centredTop, 3);
}

void ViewGoneNotice::resized()
{
    const auto text = textArea();
    tryAgain.setBounds (juce::Rectangle<int> (120, 32).withCentre ({ text.getCentreX(), text.getBottom() + 28 }));
}

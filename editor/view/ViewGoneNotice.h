#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** What the editor shows in place of the web view when it cannot show the
    game: the process that showed the page has gone (it could not be started,
    crashed or was killed), or something in the page keeps taking the view
    away from the game. A plain message, drawn by JUCE alone, and a button
    that makes the view again.

    Message thread only.
*/
class ViewGoneNotice final : public juce::Component
{
public:
    /** onTryAgain is called from the button's click; the notice may be
        deleted by it only after the click has returned (post the work).
    */
    ViewGoneNotice (const juce::String& explanation, std::function<void()> onTryAgain);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Its background fills the editor (the end-to-end tests look for it). */
    static constexpr juce::uint32 backgroundColour = 0xff1e1e24;

    static constexpr const char* heading = "The game cannot be shown.";
    static constexpr const char* viewGone = "The program that shows web pages for this window stopped or could not be started.";
    static constexpr const char* keptAway = "Something in the page kept sending this window away from the game.";

    const juce::String& getExplanation() const noexcept   { return explanation; }

    juce::Button& getTryAgainButton() noexcept      { return tryAgain; }

private:
    juce::Rectangle<int> textArea() const;

    const juce::String explanation;
    juce::TextButton tryAgain { "Try again" };
};

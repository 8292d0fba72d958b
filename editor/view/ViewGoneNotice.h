#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

//==============================================================================
/** What the editor shows in place of the web view once the process that
    showed the page has gone (it could not be started, crashed or was
    killed): a plain message, drawn by JUCE alone, and a button that makes
    the view again.

    Message thread only.
*/
class ViewGoneNotice final : public juce::Component
{
public:
    /** onTryAgain is called from the button's click; the notice may be
        deleted by it only after the click has returned (post the work).
    */
    explicit ViewGoneNotice (std::function<void()> onTryAgain);

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Its background fills the editor (the end-to-end tests look for it). */
    static constexpr juce::uint32 backgroundColour = 0xff1e1e24;

    static constexpr const char* heading = "The game cannot be shown.";
    static constexpr const char* explanation = "The program that shows web pages for this window stopped or could not be started.";

    juce::Button& getTryAgainButton() noexcept      { return tryAgain; }

private:
    juce::Rectangle<int> textArea() const;

    juce::TextButton tryAgain { "Try again" };
};

#pragma once

#include <deque>

//==============================================================================
/** When the view may open the user's browser for the page (a link to another
    site, a new window): only as the player asked, so nothing in the page (an
    advert frame, say) can open it by itself or again and again.

    - Each click or key the player gives the page allows one launch, within a
      few seconds of it.
    - None while the page is not shown (hidden, the offline page, a notice).
    - At most a few a minute, whatever the page does.

    Times are in milliseconds of any steady clock. Message thread only.
*/
class LaunchPolicy
{
public:
    /** The player clicked or typed in the page. */
    void userInput (double nowMs) noexcept;

    /** True if a launch may happen now; it then uses up the input that allowed it. */
    bool allowLaunch (double nowMs, bool pageShown);

    static constexpr double inputLifetimeMs = 5000.0;
    static constexpr int maxLaunchesPerMinute = 5;

private:
    double inputAt = 0.0;
    bool inputUnused = false;
    std::deque<double> launches;       // the times of those in the last minute
};

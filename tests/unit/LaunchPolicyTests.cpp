#include <gtest/gtest.h>

#include "editor/view/LaunchPolicy.h"

// The user's browser opens only as the player asked.

TEST (LaunchPolicy, EachClickOrKeyAllowsOneLaunchWhileThePageIsShown)
{
    LaunchPolicy policy;

    // Nothing without the player's input.
    EXPECT_FALSE (policy.allowLaunch (1000.0, true));

    // One launch for one input, however often the page asks.
    policy.userInput (2000.0);
    EXPECT_TRUE (policy.allowLaunch (2100.0, true));
    EXPECT_FALSE (policy.allowLaunch (2150.0, true));

    // An input that is too old allows nothing.
    policy.userInput (10000.0);
    EXPECT_FALSE (policy.allowLaunch (10000.0 + LaunchPolicy::inputLifetimeMs + 1.0, true));

    // Nor while the page is not shown, and that request does not use it up.
    policy.userInput (20000.0);
    EXPECT_FALSE (policy.allowLaunch (20010.0, false));
    EXPECT_TRUE (policy.allowLaunch (20020.0, true));
}

TEST (LaunchPolicy, AFewLaunchesAMinuteAtMostWhateverThePlayerClicks)
{
    LaunchPolicy policy;
    double now = 0.0;
    int launched = 0;

    for (int i = 0; i < 10; ++i, now += 1000.0)
    {
        policy.userInput (now);
        launched += policy.allowLaunch (now, true) ? 1 : 0;
    }

    EXPECT_EQ (launched, LaunchPolicy::maxLaunchesPerMinute);

    // A minute after the first, there is room again.
    policy.userInput (60001.0);
    EXPECT_TRUE (policy.allowLaunch (60001.0, true));
}

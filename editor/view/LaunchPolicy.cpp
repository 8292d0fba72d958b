/*
 * Holds one pending input and a queue of launch times; a refusal leaves the input pending, and a
 * newer input replaces it rather than adding a second launch.
 */
#include "LaunchPolicy.h"

void LaunchPolicy::userInput (double nowMs) noexcept
{
    inputAt = nowMs;
    inputUnused = true;
}

bool LaunchPolicy::allowLaunch (double nowMs, bool pageShown)
{
    while (! launches.empty() && nowMs - launches.front() >= 60000.0)
        launches.pop_front();

    if (! pageShown || ! inputUnused || nowMs - inputAt > inputLifetimeMs
         || (int) launches.size() >= maxLaunchesPerMinute)
        return false;

    inputUnused = false;
    launches.push_back (nowMs);
    return true;
}

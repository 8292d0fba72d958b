#include "PagePostLimits.h"

#include <vector>

namespace PagePostLimits
{
    bool isWithin (const juce::String& json, const Limits& limits)
    {
        // One pass over the UTF-8 bytes: every byte that matters here is ASCII.
        const auto* p = json.toRawUTF8();

        // For each open array or object: the keys of that object so far, or
        // -1 for an array.
        std::vector<int> open;
        open.reserve ((size_t) limits.maxDepth + 1);

        int keys = 0, values = 0;
        bool inString = false;

        for (; *p != 0; ++p)
        {
            const auto c = *p;

            if (inString)
            {
                if (c == '\\' && p[1] != 0)
                    ++p;
                else if (c == '"')
                    inString = false;

                continue;
            }

            switch (c)
            {
                case '"':
                    inString = true;
                    break;

                case '{':
                case '[':
                    if ((int) open.size() >= limits.maxDepth || ++values > limits.maxValues)
                        return false;

                    open.push_back (c == '{' ? 0 : -1);
                    break;

                case '}':
                case ']':
                    if (! open.empty())
                        open.pop_back();
                    break;

                // A colon outside a string follows a key, and only there.
                case ':':
                    if (open.empty() || open.back() < 0 || ++open.back() > limits.maxKeysPerObject || ++keys > limits.maxKeys)
                        return false;

                    break;

                // Values are counted by what starts a container and what
                // separates two elements or members: a bound, not a census.
                case ',':
                    if (++values > limits.maxValues)
                        return false;
                    break;

                default:
                    break;
            }
        }

        return true;
    }

    bool ByteBudget::take (size_t bytes, double nowMs)
    {
        if (lastMs >= 0.0)
            available = juce::jmin (bytesPerSecond, available + (nowMs - lastMs) * bytesPerSecond / 1000.0);

        lastMs = nowMs;

        if ((double) bytes > available)
            return false;

        available -= (double) bytes;
        return true;
    }
}

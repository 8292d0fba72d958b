#pragma once

#include <juce_core/juce_core.h>

//==============================================================================
/** What one post from the page may hold before the host parses it.

    JUCE's JSON reader files each key of an object with a search of the keys
    before it, and adds each new key to a sorted pool shared by the whole
    process: a post of a hundred thousand short keys (under a megabyte) costs
    it seconds. The game's own posts hold a handful of keys; these limits are
    far above that, and a post past any of them is dropped unread. Checking
    costs one pass over the text.

    Pure; any thread.
*/
namespace PagePostLimits
{
    struct Limits
    {
        int maxDepth = 64;                 // arrays and objects inside one another
        int maxKeysPerObject = 1024;
        int maxKeys = 4096;                // in the whole post
        int maxValues = 1 << 20;           // containers and separated elements, in the whole post
    };

    /** True if the JSON text stays within the limits. Only the structure is
        looked at: a text that is not JSON may pass, for the parser to refuse.
    */
    bool isWithin (const juce::String& json, const Limits& limits = {});

    //==============================================================================
    /** The bytes of posts a view takes in a second: a bucket that fills at
        that rate up to one second's worth, and that each post empties by its
        size; a post that does not fit is dropped. The game's own traffic
        never comes near it; the budget keeps a page that floods from taking
        the message thread to itself.

        Used by one thread at a time (a view's reader thread).
    */
    class ByteBudget
    {
    public:
        explicit ByteBudget (double bytesPerSecondToUse) : bytesPerSecond (bytesPerSecondToUse), available (bytesPerSecondToUse) {}

        /** True if the post fits now (and takes its share). */
        bool take (size_t bytes, double nowMs);

    private:
        const double bytesPerSecond;
        double available, lastMs = -1.0;
    };

    /** Each view's budget, in bytes a second. */
    static constexpr double bytesPerSecond = 16.0 * 1024 * 1024;

    /** What may wait for the message thread, in bytes of posts. */
    static constexpr size_t maxBytesWaiting = 8 * 1024 * 1024;
}

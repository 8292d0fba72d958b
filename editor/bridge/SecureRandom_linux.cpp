/*
 * Loops over getrandom until the buffer is full, as one call may return fewer bytes.
 */
#include "SecureRandom.h"

#if JUCE_LINUX || JUCE_BSD

#include <sys/random.h>
#include <cerrno>

bool fillWithSecureRandomBytes (juce::uint8* bytes, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const auto got = getrandom (bytes + done, size - done, 0);

        // EINTR, a signal's interruption, retries with done unchanged.
        if (got > 0)
            done += (size_t) got;
        else if (got == 0 || errno != EINTR)
            return false;
    }

    return true;
}

#endif

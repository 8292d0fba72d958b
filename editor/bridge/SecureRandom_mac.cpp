/*
 * Fills the buffer with arc4random_buf, which returns no status to check.
 */
#include "SecureRandom.h"

#if JUCE_MAC

#include <stdlib.h>

bool fillWithSecureRandomBytes (juce::uint8* bytes, size_t size)
{
    arc4random_buf (bytes, size);
    return true;
}

#endif

#include "SecureRandom.h"

#if JUCE_WINDOWS

#include <windows.h>
#include <bcrypt.h>

bool fillWithSecureRandomBytes (juce::uint8* bytes, size_t size)
{
    // The null algorithm handle is valid only together with the system-preferred flag.
    return BCRYPT_SUCCESS (BCryptGenRandom (nullptr, bytes, (ULONG) size, BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

#endif

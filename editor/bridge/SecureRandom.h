#pragma once

#include <juce_core/juce_core.h>

/** Fills bytes from the operating system's random source, the one made for
    secrets (juce::Random and juce::Uuid are not). Returns false if that
    source failed: the bytes are then worth nothing. Any thread.

    One file per platform: SecureRandom_linux.cpp (also the BSDs),
    SecureRandom_windows.cpp, SecureRandom_mac.cpp.
*/
bool fillWithSecureRandomBytes (juce::uint8* bytes, size_t size);

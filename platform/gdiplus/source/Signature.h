#pragma once
// How a decoder recognises its format from the first bytes of a file.

#include <cstdint>
#include <cstring>
#include <string_view>

// The number of first bytes each format is recognised from.
inline constexpr int SignatureBytes = 64;

// Whether the Length bytes at Head hold Magic at offset At.
inline bool HasSignature(const std::uint8_t* Head, int Length, std::string_view Magic, int At = 0)
{
    return At >= 0 && Length >= At + static_cast<int>(Magic.size()) &&
           std::memcmp(Head + At, Magic.data(), Magic.size()) == 0;
}

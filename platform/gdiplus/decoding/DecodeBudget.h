#pragma once
// The memory one paint's decode may use: the decoded buffer at the scale actually decoded plus
// the decoder's own working memory. A picture that would need more is refused before anything is
// allocated, with the reason in the last error, and the panel shows white.

#include "gdiplus/GdiStatus.h"

#include <QString>

#include <cstdint>
#include <new>

inline constexpr std::int64_t DecodeBudgetBytes = std::int64_t{512} << 20;

// Whether Bytes of memory for What fit the budget; the reason in Explanation when they do not.
inline bool WithinDecodeBudget(std::int64_t Bytes, const QString& What, QString& Explanation)
{
    if (Bytes >= 0 && Bytes <= DecodeBudgetBytes)
        return true;
    Explanation = QStringLiteral("%1 needs %2 MiB, more than the %3 MiB a paint may use")
                      .arg(What)
                      .arg(Bytes < 0 ? std::int64_t{-1} : (Bytes + (1 << 20) - 1) >> 20)
                      .arg(DecodeBudgetBytes >> 20);
    return false;
}

// What a library's decoding thread holds beside its share of the picture's work: the part of
// its stack it touches, and the library's state for it.
inline constexpr std::int64_t DecoderThreadBytes = std::int64_t{1} << 20;

// The bytes of a picture of Width x Height at four bytes a pixel, without overflow for any int.
inline std::int64_t PictureBytes(std::int64_t Width, std::int64_t Height)
{
    return Width * Height * 4;
}

// Runs Make, which allocates the buffers a decode needs; OutOfMemory, with "no memory for What",
// when there is not enough of it.
template <typename Allocation>
GpStatus Allocated(const char* What, QString& Explanation, Allocation&& Make)
{
    try {
        Make();
        return Ok;
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for %1").arg(QLatin1String(What));
        return OutOfMemory;
    }
}

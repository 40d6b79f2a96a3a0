#pragma once
// The memory one paint's decode may use: the decoded buffer at the scale actually decoded plus
// the decoder's own working memory. A picture that would need more is refused before anything is
// allocated, with the reason in the last error, and the panel shows white.

#include "gdiplus/GdiStatus.h"

#include <QSize>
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

// The most pixels a picture decoded whole may have: a decode costs a few nanoseconds a pixel, so
// this bounds one at a few seconds of a core. Enough for every photo, scan and panorama people
// keep (a 400-megapixel one takes half of it); a picture a decoder can decode smaller is not bound
// by it.
inline constexpr std::int64_t WholeDecodePixels = std::int64_t{1} << 30;

// Whether a picture of Size, decoded whole, stays within the bound; the reason in Explanation
// when it does not.
inline bool WithinWholeDecodeBound(QSize Size, QString& Explanation)
{
    const std::int64_t pixels = std::int64_t{Size.width()} * Size.height();
    if (pixels <= WholeDecodePixels)
        return true;
    Explanation = QStringLiteral("a %1 x %2 picture is decoded whole, and one of more than %3 megapixels is not")
                      .arg(Size.width())
                      .arg(Size.height())
                      .arg(WholeDecodePixels / 1000000);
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

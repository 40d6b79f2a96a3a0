#pragma once
// What a metafile's bitmap may cost: its pixels against the bytes that hold them. An uncompressed
// bitmap holds every pixel; a run-length or embedded compressed one can claim far more pixels
// than its bytes, and a file of many such would cost time and memory without bound.

#include "gdiplus/metafile/RecordCursor.h"

#include <cstdint>
#include <cstdlib>

// Whether the DIB whose header (BITMAPINFOHEADER or BITMAPCOREHEADER) starts Info has no more
// pixels than its BitsSize bytes can reasonably give: an uncompressed bitmap's need, or 256 for
// each compressed byte.
inline bool DibFitsItsBits(const RecordCursor& Info, std::uint64_t BitsSize)
{
    const bool core = Info.U32(0) == 12;
    const std::uint64_t width = core ? Info.U16(4) : static_cast<std::uint64_t>(std::llabs(Info.S32(4)));
    const std::uint64_t height = core ? Info.U16(6) : static_cast<std::uint64_t>(std::llabs(Info.S32(8)));
    constexpr std::uint64_t PixelsPerByte = 256;
    return width * height <= PixelsPerByte * BitsSize + 65536;
}

#pragma once
// Files made to cost a decoder far more than their pictures need, each small to make: a PNG
// whose compressed stream runs on past its last row, one with IDAT chunks after its stream, a
// GIF whose codes go on past its frame, an interlaced GIF and a lossless WebP whose decodes need
// more memory than a paint may use. (The JPEG with junk after its start marker is
// BadFile::JpegJunkAfterStart of ImageFixtures.h.)

#include "CodecWriters.h"
#include "ImageFixtures.h"
#include "gdiplus/GdiPlus.h"

#include <QByteArray>
#include <QRgb>

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

// A zlib stream of Data followed by Surplus zero bytes, all in one stream.
inline QByteArray DeflateWithSurplus(const QByteArray& Data, std::int64_t Surplus)
{
    z_stream stream{};
    deflateInit(&stream, 1);
    QByteArray out;
    std::vector<char> buffer(1 << 16);
    const auto pump = [&](const char* In, std::size_t Count, int Flush) {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(In));
        stream.avail_in = static_cast<uInt>(Count);
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, Flush);
            out.append(buffer.data(), static_cast<qsizetype>(buffer.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    pump(Data.constData(), static_cast<std::size_t>(Data.size()), Z_NO_FLUSH);
    const std::vector<char> zeros(1 << 20, 0);
    for (std::int64_t left = Surplus; left > 0; left -= static_cast<std::int64_t>(zeros.size()))
        pump(zeros.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, zeros.size())), Z_NO_FLUSH);
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);
    return out;
}

// A 320 x 240 RGB PNG of one colour whose compressed stream goes on past the last row with
// Surplus zero bytes, then optionally more IDAT chunks after the stream's end.
inline QByteArray PngWithSurplus(std::int64_t Surplus, bool TrailingChunks, QRgb Colour)
{
    QByteArray raw;
    for (int y = 0; y < 240; ++y) {
        raw.append('\0'); // no filter
        for (int x = 0; x < 320; ++x)
            raw.append(static_cast<char>(qRed(Colour)))
                .append(static_cast<char>(qGreen(Colour)))
                .append(static_cast<char>(qBlue(Colour)));
    }
    const QByteArray stream = DeflateWithSurplus(raw, Surplus);
    QByteArray png = PngStart(320, 240);
    for (qsizetype at = 0; at < stream.size(); at += 1 << 16)
        png += PngChunk("IDAT", stream.mid(at, 1 << 16));
    if (TrailingChunks)
        for (int i = 0; i < 64; ++i)
            png += PngChunk("IDAT", QByteArray(1 << 16, '\x55'));
    return png + PngChunk("IEND", {});
}

// A GIF whose frame header says 320 x 240 while its codes fill a frame of Side x Side: the
// codes past the frame's last pixel are never decoded.
inline QByteArray GifCodingPastItsFrame(int Side, QRgb Colour)
{
    QByteArray gif = BandsGif(Side, Side, Bands{Colour, Colour});
    // Screen at 6, then a two-colour table, then the image descriptor at 19.
    if (gif.size() < 28 || gif[19] != ',')
        return {};
    for (const qsizetype at : {6, 24}) {
        gif[at] = static_cast<char>(320 & 0xFF);
        gif[at + 1] = static_cast<char>(320 >> 8);
        gif[at + 2] = static_cast<char>(240 & 0xFF);
        gif[at + 3] = static_cast<char>(240 >> 8);
    }
    return gif;
}

// An interlaced GIF of Side x Side whose frame, gathered whole, is more than a paint may use.
inline QByteArray InterlacedGifOverBudget(int Side)
{
    QByteArray gif("GIF89a", 6);
    const auto put16 = [&](int Value) { gif.append(static_cast<char>(Value & 0xFF)).append(static_cast<char>(Value >> 8)); };
    put16(Side);
    put16(Side);
    gif.append("\x80\x00\x00", 3).append(QByteArray(6, '\x10')); // a table of two colours
    gif.append(',');
    put16(0);
    put16(0);
    put16(Side);
    put16(Side);
    gif.append('\x40');                               // interlaced, no local table
    gif.append("\x02\x02\x4C\x01\x00\x3B", 6);        // a few codes, then the end
    return gif;
}

// A lossless WebP whose header says 16383 x 16383: libwebp would keep all its 268 million pixels
// while it decodes, a gibibyte.
inline QByteArray LosslessWebpOverBudget()
{
    QByteArray webp = BandsWebp(16, 12, Bands{qRgb(200, 40, 40), qRgb(30, 60, 190)});
    // RIFF header, "VP8L", the chunk's size, the signature byte, then the 14-bit width and height
    // less one, little-endian, below the alpha bit and the version.
    if (webp.size() < 25 || webp.mid(12, 4) != "VP8L" || static_cast<unsigned char>(webp[20]) != 0x2F)
        return {};
    std::uint32_t bits = 0;
    for (int i = 0; i < 4; ++i)
        bits |= std::uint32_t{static_cast<unsigned char>(webp[21 + i])} << (8 * i);
    bits = (bits & 0xF0000000u) | 16382u | (16382u << 14);
    for (int i = 0; i < 4; ++i)
        webp[21 + i] = static_cast<char>(bits >> (8 * i));
    return webp;
}

// The colour of the costly files that are pictures of one colour.
inline constexpr QRgb CostlyColour = qRgb(200, 40, 40);

// Each costly file and what loading it and drawing it into 320 x 240 comes to: Ok shows the
// picture, all of CostlyColour; any other status is returned by the load or the draw, and the
// surface stays white.
struct CostlyFile
{
    const char* Name;
    QByteArray (*Make)();
    GpStatus Status;
};

inline const CostlyFile AllCostlyFiles[] = {
    {"png_stream_running_on_with_a_gibibyte_of_zeros",
     [] { return PngWithSurplus(std::int64_t{1} << 30, false, CostlyColour); }, Ok},
    {"png_with_4_MiB_of_idat_after_its_stream", [] { return PngWithSurplus(0, true, CostlyColour); }, Ok},
    {"gif_coding_4096x4096_pixels_in_a_320x240_frame", [] { return GifCodingPastItsFrame(4096, CostlyColour); }, Ok},
    {"interlaced_gif_of_30000x30000", [] { return InterlacedGifOverBudget(30000); }, OutOfMemory},
    {"lossless_webp_of_16383x16383_over_the_budget", [] { return LosslessWebpOverBudget(); }, OutOfMemory},
};

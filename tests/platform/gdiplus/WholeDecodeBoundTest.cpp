// A picture its decoder can only decode whole is refused from its header when it holds more than
// WholeDecodePixels, before a row is decoded: white, ValueOverflow, the reason as the last error.
// A JPEG, which decodes at an eighth, is not held to it. The headers are written here as each
// format's documents lay them out; only their sizes matter.

#include "GdiplusTesting.h"
#include "ImageFixtures.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "gdiplus/decoding/DecodeBudget.h"

#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

namespace {

void Put16(QByteArray& Bytes, std::uint16_t Value)
{
    const char le[2] = {static_cast<char>(Value & 0xFF), static_cast<char>(Value >> 8)};
    Bytes.append(le, 2);
}

void Put32(QByteArray& Bytes, std::uint32_t Value)
{
    Put16(Bytes, static_cast<std::uint16_t>(Value & 0xFFFF));
    Put16(Bytes, static_cast<std::uint16_t>(Value >> 16));
}

// A GIF whose screen and first image are Width x Height, its pixels one LZW clear code short.
QByteArray GifOf(std::uint16_t Width, std::uint16_t Height)
{
    QByteArray gif("GIF89a");
    Put16(gif, Width);
    Put16(gif, Height);
    gif.append("\x80\x00\x00", 3);               // a global table of two colours
    gif.append("\x00\x00\x00\xFF\xFF\xFF", 6);
    gif.append(',');
    Put32(gif, 0);                               // at 0, 0
    Put16(gif, Width);
    Put16(gif, Height);
    gif.append("\x00\x02\x01\x04\x00\x3B", 6);  // no local table, code size 2, one byte, end
    return gif;
}

// An uncompressed 24-bit bottom-up BMP of Width x Height, with no pixels.
QByteArray BmpOf(std::uint32_t Width, std::uint32_t Height)
{
    QByteArray bmp("BM");
    Put32(bmp, 54);
    Put32(bmp, 0);
    Put32(bmp, 54);
    Put32(bmp, 40);
    Put32(bmp, Width);
    Put32(bmp, Height);
    Put16(bmp, 1);
    Put16(bmp, 24);
    for (int field = 0; field < 6; ++field)
        Put32(bmp, 0);
    return bmp;
}

// A little-endian TIFF of one uncompressed grey strip of Width x Height, with no pixels.
QByteArray TiffOf(std::uint32_t Width, std::uint32_t Height)
{
    QByteArray tiff("II*\0", 4);
    Put32(tiff, 8);
    const struct
    {
        std::uint16_t Tag, Type;
        std::uint32_t Value;
    } entries[] = {{256, 4, Width}, {257, 4, Height}, {258, 3, 8},      {259, 3, 1},     {262, 3, 1},
                   {273, 4, 0},     {277, 3, 1},      {278, 4, Height}, {279, 4, Width}};
    Put16(tiff, static_cast<std::uint16_t>(std::size(entries)));
    for (const auto& entry : entries) {
        Put16(tiff, entry.Tag);
        Put16(tiff, entry.Type);
        Put32(tiff, 1);
        Put32(tiff, entry.Value);
    }
    Put32(tiff, 0);
    return tiff;
}

struct BoundCase
{
    const char* Name;
    std::function<QByteArray()> File;
};

class WholeDecodeBound : public GdiplusTest, public testing::WithParamInterface<BoundCase>
{
};

TEST_P(WholeDecodeBound, RefusesAPictureOfMorePixelsFromItsHeader)
{
    QImage surface(16, 16, QImage::Format_RGB32);
    const std::string path = Folder() + "/" + GetParam().Name;
    EXPECT_EQ(DrawBytes(path, GetParam().File(), surface), ValueOverflow);
    EXPECT_EQ(Compare(surface, WhiteSurface(16, 16)).Largest, 0) << "a refused picture draws nothing";
    EXPECT_NE(GdiplusDiagnostics::LastError().find("decoded whole"), std::string::npos)
        << GdiplusDiagnostics::LastError();
}

// Each just past the bound: 2^30 pixels and one row more.
INSTANTIATE_TEST_SUITE_P(
    EveryFormatDecodedWhole, WholeDecodeBound,
    testing::Values(BoundCase{"over.png", [] { return PngStart(32768, 32769) + PngChunk("IEND", {}); }},
                    BoundCase{"over.gif", [] { return GifOf(65535, 16386); }},
                    BoundCase{"over.bmp", [] { return BmpOf(32768, 32769); }},
                    BoundCase{"over.tif", [] { return TiffOf(32768, 32769); }}),
    [](const testing::TestParamInfo<BoundCase>& Info) {
        std::string name = Info.param.Name;
        return name.substr(name.find('.') + 1);
    });

TEST_F(GdiplusTest, PictureAtTheWholeDecodeBoundIsDecoded)
{
    // 2^30 pixels exactly: past the bound's check, and refused only for the rows it lacks.
    static_assert(WholeDecodePixels == std::int64_t{32768} * 32768);
    QImage surface(16, 16, QImage::Format_RGB32);
    const GpStatus status = DrawBytes(Folder() + "/at.png", PngStart(32768, 32768) + PngChunk("IEND", {}), surface);
    EXPECT_NE(status, Ok);
    EXPECT_NE(status, ValueOverflow) << GdiplusDiagnostics::LastError();
}

} // namespace

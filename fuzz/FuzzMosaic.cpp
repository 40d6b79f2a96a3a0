// The mosaic filter against its plain reference on any surface, rectangle and block size.
//
// The input, little-endian: width selector (2 bytes), height selector (2), the rectangle's Left,
// Top, Right, Bottom (4 each, any 32-bit value) and the block size (4, any int), then the pixel
// bytes, repeated as often as the surface needs. A width selector below 0x8000 gives a small
// surface of up to 64 x 64 (1 + selector % 64 each way); from 0x8000 on one of up to 1100 columns
// (1 + (selector - 0x8000) % 1100) and 600 rows, 65 536 pixels at most, which is what reaches
// the filter's 512-column runs and its wider sums for blocks of more than 257 rows.

#include "MosaicReference.h"
#include "MyPanelTestPeer.h"

#include "framework/Bitmap.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class Input
{
public:
    Input(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

    // The next Bytes bytes as a little-endian number; zeros once the input is used up.
    std::uint32_t Take(int Bytes)
    {
        std::uint32_t value = 0;
        for (int i = 0; i < Bytes; ++i)
            value |= static_cast<std::uint32_t>(FAt < FSize ? FData[FAt++] : 0) << (8 * i);
        return value;
    }

    const std::uint8_t* Rest() const { return FData + FAt; }
    std::size_t RestSize() const { return FSize - FAt; }

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

std::int32_t Signed(std::uint32_t Bits)
{
    std::int32_t value;
    std::memcpy(&value, &Bits, sizeof value);
    return value;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    Input input(Data, Size);
    const std::uint32_t widthSelector = input.Take(2);
    const std::uint32_t heightSelector = input.Take(2);
    int width, height;
    if (widthSelector < 0x8000) {
        width = 1 + static_cast<int>(widthSelector % 64);
        height = 1 + static_cast<int>(heightSelector % 64);
    } else {
        width = 1 + static_cast<int>((widthSelector - 0x8000) % 1100);
        height = 1 + static_cast<int>(heightSelector % static_cast<std::uint32_t>(std::clamp(65536 / width, 1, 600)));
    }
    TRect area;
    area.Left = Signed(input.Take(4));
    area.Top = Signed(input.Take(4));
    area.Right = Signed(input.Take(4));
    area.Bottom = Signed(input.Take(4));
    const int blockSize = Signed(input.Take(4));

    PlainPicture expected{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    if (input.RestSize() > 0)
        for (std::size_t i = 0; i < expected.bytes.size(); ++i)
            expected.bytes[i] = input.Rest()[i % input.RestSize()];

    TBitmap surface;
    surface.SetPixelFormat(pf32bit);
    surface.SetSize(width, height);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y)
        std::memcpy(surface.ScanLine(y), &expected.bytes[y * rowBytes], rowBytes);

    const bool applied = TMyPanelTestPeer::ApplyMosaic(&surface, area, blockSize);
    ReferenceMosaic(expected, area, blockSize);

    if (applied != (blockSize >= 2)) {
        std::fprintf(stderr, "fuzz_mosaic: block size %d, but the filter said %s\n", blockSize,
                     applied ? "applied" : "not applied");
        std::abort();
    }
    if (surface.Width() != width || surface.Height() != height) {
        std::fprintf(stderr, "fuzz_mosaic: the %d x %d surface became %d x %d\n", width, height, surface.Width(),
                     surface.Height());
        std::abort();
    }
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* actual = surface.ScanLine(y);
        const std::uint8_t* wanted = &expected.bytes[y * rowBytes];
        for (std::size_t i = 0; i < rowBytes; ++i)
            if (actual[i] != wanted[i]) {
                std::fprintf(stderr,
                             "fuzz_mosaic: %d x %d surface, area (%d, %d, %d, %d), block %d: byte %zu of pixel "
                             "(%zu, %d) is %u, the reference says %u\n",
                             width, height, area.Left, area.Top, area.Right, area.Bottom, blockSize, i % 4, i / 4,
                             y, actual[i], wanted[i]);
                std::abort();
            }
    }
    return 0;
}

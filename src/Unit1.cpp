#include "Unit1.h"

#include "gdiplus/GdiPlus.h"
#include "framework/Published.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

namespace {

__extension__ using UInt128 = unsigned __int128; // the high half of a 64 x 64-bit product

// ---------------------------------------------------------------------------------------------
// Mosaic filter

// Exact floor(Sum / Count) for a channel sum (Sum <= 255 * Count) with one multiplication:
// with Multiplier = ceil(2^64 / Count), floor(Sum * Multiplier / 2^64) is exact while
// Sum * Count < 2^64, which holds for every Count below 2^28. Larger counts divide plainly.
class ExactDivider
{
public:
    explicit ExactDivider(std::uint64_t Count)
        : FCount(Count), FMultiplier(Count > 1 && Count < (std::uint64_t{1} << 28) ? UINT64_MAX / Count + 1 : 0)
    {
    }

    std::uint32_t operator()(std::uint64_t Sum) const
    {
        if (FMultiplier != 0)
            return static_cast<std::uint32_t>((static_cast<UInt128>(Sum) * FMultiplier) >> 64);
        return static_cast<std::uint32_t>(Sum / FCount);
    }

private:
    std::uint64_t FCount;
    std::uint64_t FMultiplier;
};

// The 32-bit pixel with these colour bytes and a zero fourth byte.
std::uint32_t PackColour(std::uint32_t Red, std::uint32_t Green, std::uint32_t Blue)
{
    return (Red << 16) | (Green << 8) | Blue;
}

// The means of the blocks of at most 257 pixels that the unrolled path handles, from a block's
// blue, green and red sums packed as 16-bit lanes of one word, low lane first. A count that is a
// power of two (at most 256) shifts every lane at once: what the next lane shifts in stays above
// the low byte that is kept. Other counts multiply in plain 64-bit arithmetic: with
// Multiplier = ceil(2^40 / Count) the quotient is exact while Sum * Count < 2^40.
class SmallBlockDivider
{
public:
    explicit SmallBlockDivider(std::uint64_t Count)
        : FMultiplier(((std::uint64_t{1} << 40) - 1) / Count + 1),
          FShift(std::has_single_bit(Count) ? std::countr_zero(Count) : -1)
    {
    }

    std::uint32_t MeanPixel(std::uint64_t Lanes) const
    {
        if (FShift >= 0) {
            const std::uint64_t means = (Lanes >> FShift) & 0x000000FF00FF00FFu;
            return static_cast<std::uint32_t>((means & 0xFF) | ((means >> 8) & 0xFF00) | ((means >> 16) & 0xFF0000));
        }
        return PackColour(Divide((Lanes >> 32) & 0xFFFF), Divide((Lanes >> 16) & 0xFFFF), Divide(Lanes & 0xFFFF));
    }

private:
    std::uint32_t Divide(std::uint64_t Sum) const { return static_cast<std::uint32_t>((Sum * FMultiplier) >> 40); }

    std::uint64_t FMultiplier;
    int FShift;
};

constexpr std::uint32_t FourthByte = 0xFF000000u;

// The sum and write passes are plain loops that the compiler vectorises; on x86-64 they are
// also built for AVX2, which doubles the pixels a step, and the processor picks at load time.
#if defined(__x86_64__) && defined(__GNUC__)
#define VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VECTOR_CLONES
#endif

// Blocks no wider than this are summed a strip of block rows at a time through per-column
// accumulators that live on the stack; wider blocks are summed one at a time.
constexpr int StripColumns = 512;

// One strip: the rows [Top, Bottom) of one block row, clipped to the surface.
struct Strip
{
    TBitmap* Surface;
    int Top;
    int Bottom;

    std::uint64_t Rows() const { return static_cast<std::uint64_t>(Bottom - Top); }
};

// Blocks of at most this many pixels, and no wider than LargestUnrolledSide, take the unrolled
// path: their channel sums fit 16 bits (257 * 255 = 65535).
constexpr std::uint64_t LargestUnrolledBlock = 257;
constexpr int LargestUnrolledSide = 16;

// Means of Count whole blocks of Side columns, the first starting at column First, from the
// strip's column sums. A column's four 16-bit sums are read as one 64-bit word and a block's
// columns added word by word; no lane can carry into the next, since no block channel passes
// 65535. Side is known when compiled, so the loops over a block's columns unroll.
template <int Side>
void WholeBlockMeans(const std::uint16_t* Sums, int First, int Count, SmallBlockDivider Divide, std::uint32_t* Means)
{
    for (int c = First; c < First + Count * Side; c += Side) {
        std::uint64_t block = 0;
        for (int k = 0; k < Side; ++k) {
            std::uint64_t column;
            std::memcpy(&column, &Sums[4 * (c + k)], sizeof column);
            block += column;
        }
        const std::uint32_t mean = Divide.MeanPixel(block);
        for (int k = 0; k < Side; ++k)
            Means[c + k] = mean;
    }
}

// WholeBlockMeans<Side> for every side from 2 to LargestUnrolledSide, indexed by Side - 2.
template <int... Offsets>
constexpr auto WholeBlockMeansTable(std::integer_sequence<int, Offsets...>)
{
    using Function = void (*)(const std::uint16_t*, int, int, SmallBlockDivider, std::uint32_t*);
    return std::array<Function, sizeof...(Offsets)>{&WholeBlockMeans<Offsets + 2>...};
}
constexpr auto WholeBlockMeansBySide =
    WholeBlockMeansTable(std::make_integer_sequence<int, LargestUnrolledSide - 1>{});

// Mosaics the whole blocks that lie in columns [Begin, End) of the strip; every block boundary
// inside the range falls on Begin + a multiple of BlockSize after the first, which ends at
// FirstEnd. The range is at most StripColumns wide.
//
// Sum pass: every channel byte of every pixel is added into its column's accumulator, row by
// row, then the columns of each block are added up. Write pass: each pixel of a block gets the
// block's truncated mean in its blue, green and red bytes; its fourth byte is kept. Sum is wide
// enough for a column of the strip: 16 bits hold up to 257 rows of 255.
template <typename Sum>
[[gnu::always_inline]] inline void MosaicNarrowBlocks(const Strip& Band, int Begin, int End, int FirstEnd, int BlockSize)
{
    const int columns = End - Begin;
    Sum sums[StripColumns * 4];
    {
        const std::uint8_t* pixels = Band.Surface->ScanLine(Band.Top) + 4 * Begin;
        for (int i = 0; i < 4 * columns; ++i)
            sums[i] = pixels[i];
    }
    for (int y = Band.Top + 1; y < Band.Bottom; ++y) {
        const std::uint8_t* pixels = Band.Surface->ScanLine(y) + 4 * Begin;
        for (int i = 0; i < 4 * columns; ++i)
            sums[i] = static_cast<Sum>(sums[i] + pixels[i]);
    }

    std::uint32_t means[StripColumns];
    const std::uint64_t fullCount = Band.Rows() * static_cast<std::uint64_t>(BlockSize);
    const ExactDivider fullBlock(fullCount);
    // Any block, channel by channel: the first, which a clipped area may cut, the last, which the
    // area's right edge may cut, and all of them when the unrolled path does not apply.
    auto meanOf = [&](int blockBegin, int blockEnd) {
        std::uint32_t blue = 0, green = 0, red = 0;
        for (int c = blockBegin; c < blockEnd; ++c) {
            blue += sums[4 * c];
            green += sums[4 * c + 1];
            red += sums[4 * c + 2];
        }
        const int width = blockEnd - blockBegin;
        const ExactDivider divide = width == BlockSize ? fullBlock : ExactDivider(Band.Rows() * width);
        std::fill(means + blockBegin, means + blockEnd, PackColour(divide(red), divide(green), divide(blue)));
    };
    const int firstWidth = FirstEnd - Begin;
    meanOf(0, firstWidth);
    int c = firstWidth;
    if constexpr (sizeof(Sum) == 2) {
        if (BlockSize <= LargestUnrolledSide && fullCount <= LargestUnrolledBlock) {
            const int whole = (columns - c) / BlockSize;
            WholeBlockMeansBySide[static_cast<std::size_t>(BlockSize - 2)](sums, c, whole,
                                                                           SmallBlockDivider(fullCount), means);
            c += whole * BlockSize;
        }
    }
    for (int end; c < columns; c = end) {
        end = std::min(c + BlockSize, columns);
        meanOf(c, end);
    }

    for (int y = Band.Top; y < Band.Bottom; ++y) {
        auto* pixels = reinterpret_cast<std::uint32_t*>(Band.Surface->ScanLine(y)) + Begin;
        for (int i = 0; i < columns; ++i)
            pixels[i] = (pixels[i] & FourthByte) | means[i];
    }
}

// Strips of up to 257 rows, the common case, with 16-bit column sums.
VECTOR_CLONES void MosaicNarrowBlocksOfShortStrip(const Strip& Band, int Begin, int End, int FirstEnd, int BlockSize)
{
    MosaicNarrowBlocks<std::uint16_t>(Band, Begin, End, FirstEnd, BlockSize);
}

// Mosaics the one block that lies in columns [Begin, End) of the strip, summing in 64 bits.
void MosaicWideBlock(const Strip& Band, int Begin, int End)
{
    std::uint64_t blue = 0, green = 0, red = 0;
    for (int y = Band.Top; y < Band.Bottom; ++y) {
        const std::uint8_t* pixels = Band.Surface->ScanLine(y);
        for (int x = Begin; x < End; ++x) {
            blue += pixels[4 * x];
            green += pixels[4 * x + 1];
            red += pixels[4 * x + 2];
        }
    }
    const ExactDivider divide(Band.Rows() * static_cast<std::uint64_t>(End - Begin));
    const std::uint32_t mean = PackColour(divide(red), divide(green), divide(blue));
    for (int y = Band.Top; y < Band.Bottom; ++y) {
        auto* pixels = reinterpret_cast<std::uint32_t*>(Band.Surface->ScanLine(y));
        for (int x = Begin; x < End; ++x)
            pixels[x] = (pixels[x] & FourthByte) | mean;
    }
}

// The end of the block that holds Position, on a grid of Side anchored at Origin, but no
// further than Limit. Computed in 64 bits, so no edge of any 32-bit rectangle overflows.
int BlockEnd(std::int64_t Position, std::int64_t Origin, std::int64_t Side, std::int64_t Limit)
{
    const std::int64_t index = (Position - Origin) / Side;
    return static_cast<int>(std::min(Origin + (index + 1) * Side, Limit));
}

} // namespace

bool TMyPanel::ApplyMosaic(TBitmap* Surface, const TRect& Area, int BlockSize)
{
    if (BlockSize < 2)
        return false;
    assert(Surface);
    const TRect area = Area;

    TCanvasLock lock(*Surface->Canvas());
    Surface->SetPixelFormat(pf32bit);

    // The pixels to change: the area as far as it lies on the surface. The block grid stays
    // anchored at the area's own corner, so clipping never shifts a block.
    const int left = std::max(area.Left, 0);
    const int top = std::max(area.Top, 0);
    const int right = std::min(area.Right, Surface->Width());
    const int bottom = std::min(area.Bottom, Surface->Height());

    for (int y = top; y < bottom;) {
        const Strip band{Surface, y, BlockEnd(y, area.Top, BlockSize, bottom)};
        for (int x = left; x < right;) {
            const int firstEnd = BlockEnd(x, area.Left, BlockSize, right);
            if (BlockSize > StripColumns) {
                MosaicWideBlock(band, x, firstEnd);
                x = firstEnd;
                continue;
            }
            // As many whole blocks as fit in one run of accumulators.
            const int blocksAfterFirst = (StripColumns - (firstEnd - x)) / BlockSize;
            const int end = static_cast<int>(
                std::min<std::int64_t>(firstEnd + std::int64_t{blocksAfterFirst} * BlockSize, right));
            if (band.Rows() <= 257)
                MosaicNarrowBlocksOfShortStrip(band, x, end, firstEnd, BlockSize);
            else
                MosaicNarrowBlocks<std::uint32_t>(band, x, end, firstEnd, BlockSize);
            x = end;
        }
        y = band.Bottom;
    }
    return true;
}


// ---------------------------------------------------------------------------------------------
// TMyPanel

TMyPanel::TMyPanel(TComponent* AOwner) : TPanel(AOwner)
{
    SetRectEmpty(FMosaicRect);
    FMosaicSize = 8;
}

void TMyPanel::SetImageFilePath(const String& Value)
{
    FImageFilePath = Value;
    Invalidate();
}

void TMyPanel::SetMosaicRect(const TRect& Value)
{
    if (EqualRect(Value, FMosaicRect))
        return;
    FMosaicRect = Value;
    Invalidate();
}

void TMyPanel::SetMosaicSize(int Value)
{
    if (Value == FMosaicSize)
        return;
    FMosaicSize = Value;
    Invalidate();
}

namespace {

// A length of logical pixels in the screen's pixels at Ratio, rounded to the nearest and kept
// within int; at a ratio of 1 every length is itself.
int ToScreenPixels(int Logical, double Ratio)
{
    const double scaled = std::round(Logical * Ratio);
    return static_cast<int>(std::clamp(scaled, double{INT_MIN}, double{INT_MAX}));
}

// The block side at Ratio: a mosaic stays a mosaic (2 or more) and no mosaic stays none.
int ScreenBlockSize(int Logical, double Ratio)
{
    return Logical < 2 ? Logical : std::max(ToScreenPixels(Logical, Ratio), 2);
}

} // namespace

// Composes the picture from nothing: decode the file, draw it stretched over a fresh white
// surface of the client area in the screen's own pixels, lay the mosaic over it in those pixels
// too, show it over the client area. On a dense screen the picture thus keeps the detail that
// the screen can show, and each mosaic block is uniform pixel for pixel; at a ratio of 1 the
// surface is the client size and shown as it is. Failures of the imaging calls leave the surface
// white. The owners free the temporaries on every path, the surface before the image.
void TMyPanel::Paint()
{
    TPanel::Paint();

    GpImage* loaded = nullptr;
    GdipLoadImageFromFile(reinterpret_cast<const WCHAR*>(FImageFilePath.utf16()), &loaded);
    const GpImagePtr image(loaded);

    const double ratio = DevicePixelRatio();
    const int width = ToScreenPixels(ClientWidth(), ratio);
    const int height = ToScreenPixels(ClientHeight(), ratio);

    TBitmap surface;
    surface.SetSize(width, height);
    {
        GpGraphics* created = nullptr;
        GdipCreateFromHDC(surface.Canvas()->Handle(), &created);
        const GpGraphicsPtr graphics(created);
        UINT imageWidth = 0, imageHeight = 0;
        GdipGetImageWidth(image.get(), &imageWidth);
        GdipGetImageHeight(image.get(), &imageHeight);
        GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, width, height, 0, 0,
                               static_cast<INT>(imageWidth), static_cast<INT>(imageHeight), UnitPixel, nullptr,
                               nullptr, nullptr);
    } // the graphics context goes before the surface changes format

    if (!IsRectEmpty(FMosaicRect)) {
        const TRect area{ToScreenPixels(FMosaicRect.Left, ratio), ToScreenPixels(FMosaicRect.Top, ratio),
                         ToScreenPixels(FMosaicRect.Right, ratio), ToScreenPixels(FMosaicRect.Bottom, ratio)};
        ApplyMosaic(&surface, area, ScreenBlockSize(FMosaicSize, ratio));
    }

    Canvas()->StretchDraw(ClientRect(), &surface);
}

// ---------------------------------------------------------------------------------------------
// TForm1

TForm1* Form1 = nullptr;

const TPublishedTable& TForm1::Published() const
{
    static const TPublishedTable table = TPublished<TForm1>("TForm1")
                                             .Field("Button1", &TForm1::Button1)
                                             .Field("Button2", &TForm1::Button2)
                                             .Handler("FormCreate", &TForm1::FormCreate)
                                             .Handler("Button1Click", &TForm1::Button1Click)
                                             .Handler("Button2Click", &TForm1::Button2Click);
    return table;
}

void TForm1::FormCreate(TObject*)
{
    SetCaption("GDI+  モザイク処理");

    MyPanel = new TMyPanel(this);
    MyPanel->SetParent(this);
    MyPanel->SetBounds(5, 35, 320, 240);
    MyPanel->SetColor(clWhite);
    MyPanel->SetParentBackground(false);
    MyPanel->SetDoubleBuffered(true);
    MyPanel->SetImageFilePath("dogs018.jpg");
}

void TForm1::Button1Click(TObject*)
{
    if (!MyPanel)
        return;
    MyPanel->SetMosaicSize(10);
    MyPanel->SetMosaicRect(TRect{40, 60, 160, 150});
}

void TForm1::Button2Click(TObject*)
{
    if (!MyPanel)
        return;
    MyPanel->SetMosaicRect(TRect{0, 0, 0, 0});
}

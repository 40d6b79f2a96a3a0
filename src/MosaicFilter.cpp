// The picture panel's mosaic filter: every block of the area gets the mean colour of its own
// pixels. Unit1.cpp holds the panel itself.

#include "Unit1.h"

#include "framework/Bitmap.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

__extension__ using UInt128 = unsigned __int128; // the high half of a 64 x 64-bit product

// How many channel bytes one 16-bit sum holds: 257 * 255 = 65535. It bounds two things: the
// pixels of a block that the unrolled path sums in 16-bit lanes, and the rows of a strip whose
// column sums are 16 bits wide.
constexpr std::uint64_t BytesPer16BitSum = UINT16_MAX / 255;

// Blocks of at most this many pixels, and no wider than LargestUnrolledSide, take the unrolled
// path.
constexpr std::uint64_t LargestUnrolledBlock = BytesPer16BitSum;
constexpr int LargestUnrolledSide = 16;

// Strips of at most this many rows sum their columns in 16 bits; taller ones in 32.
constexpr std::uint64_t TallestShortStrip = BytesPer16BitSum;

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

// The means of the blocks of at most LargestUnrolledBlock pixels that the unrolled path handles,
// from a block's blue, green and red sums packed as 16-bit lanes of one word, low lane first. A
// count that is a power of two (at most 256) shifts every lane at once: what the next lane
// shifts in stays above the low byte that is kept. Other counts multiply in plain 64-bit
// arithmetic: with Multiplier = ceil(2^40 / Count) the quotient is exact while Sum * Count < 2^40.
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

// One strip: the rows [Top, Bottom) of one row of blocks, clipped to the surface.
struct Strip
{
    TBitmap* Surface;
    int Top;
    int Bottom;

    std::uint64_t Rows() const { return static_cast<std::uint64_t>(Bottom - Top); }
};

// Areas of fewer pixels than this are not read ahead: one that small (the panel's, say) has
// just been drawn and is still in the cache, where asking for it again only costs time.
constexpr std::int64_t LeastAreaReadAhead = 256 * 1024;

// Where the run after the one being done starts: rows [Top, Bottom) from column Begin; empty
// after the last run, and where the area is not read ahead.
struct NextRun
{
    int Top = 0;
    int Bottom = 0;
    int Begin = 0;
};

// Asks the memory for row k of the next run, a run of accumulators wide, while the run before it
// is summed. A run reads a few kilobytes of each of its rows, then the same of the next rows:
// the processor's own prefetcher does not follow that, and without this the filter waited on
// memory for most of its time (twice a copy of the same bytes).
void PrefetchRow(TBitmap* Surface, const NextRun& Next, int k)
{
    if (k >= Next.Bottom - Next.Top)
        return;
    const std::uint8_t* pixels = Surface->ScanLine(Next.Top + k);
    const int end = std::min(Next.Begin + StripColumns, Surface->Width());
    for (int x = Next.Begin; x < end; x += 16) // 16 pixels a cache line
        __builtin_prefetch(pixels + 4 * x);
    __builtin_prefetch(pixels + 4 * (end - 1));
}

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

// Sum pass: every channel byte of every pixel in columns [Begin, End) of the strip is added into
// its column's accumulator, row by row. Sum is wide enough for a column of the strip: 16 bits hold
// TallestShortStrip rows of 255.
template <typename Sum>
[[gnu::always_inline]] inline void SumColumns(const Strip& AStrip, int Begin, int End, const NextRun& Next, Sum* Sums)
{
    const int columns = End - Begin;
    {
        PrefetchRow(AStrip.Surface, Next, 0);
        const std::uint8_t* pixels = AStrip.Surface->ScanLine(AStrip.Top) + 4 * Begin;
        for (int i = 0; i < 4 * columns; ++i)
            Sums[i] = pixels[i];
    }
    for (int y = AStrip.Top + 1; y < AStrip.Bottom; ++y) {
        PrefetchRow(AStrip.Surface, Next, y - AStrip.Top);
        const std::uint8_t* pixels = AStrip.Surface->ScanLine(y) + 4 * Begin;
        for (int i = 0; i < 4 * columns; ++i)
            Sums[i] = static_cast<Sum>(Sums[i] + pixels[i]);
    }
}

// The mean of the block in columns [BlockBegin, BlockEnd) of a run's column sums, channel by
// channel, into the block's columns of Means.
template <typename Sum>
[[gnu::always_inline]] inline void BlockMean(const Sum* Sums, int BlockBegin, int BlockEnd, const ExactDivider& Divide,
                                            std::uint32_t* Means)
{
    // At most StripColumns 16-bit column sums add up within 32 bits; 32-bit ones add up in 64.
    using Total = std::conditional_t<sizeof(Sum) == 2, std::uint32_t, std::uint64_t>;
    Total blue = 0, green = 0, red = 0;
    for (int c = BlockBegin; c < BlockEnd; ++c) {
        blue += Sums[4 * c];
        green += Sums[4 * c + 1];
        red += Sums[4 * c + 2];
    }
    std::fill(Means + BlockBegin, Means + BlockEnd, PackColour(Divide(red), Divide(green), Divide(blue)));
}

// Write pass: each pixel in columns [Begin, End) of the strip gets its column's mean in its blue,
// green and red bytes; its fourth byte is kept.
[[gnu::always_inline]] inline void WriteMeans(const Strip& AStrip, int Begin, int End, const std::uint32_t* Means)
{
    for (int y = AStrip.Top; y < AStrip.Bottom; ++y) {
        auto* pixels = reinterpret_cast<std::uint32_t*>(AStrip.Surface->ScanLine(y)) + Begin;
        for (int i = 0; i < End - Begin; ++i)
            pixels[i] = (pixels[i] & FourthByte) | Means[i];
    }
}

// Mosaics the whole blocks that lie in columns [Begin, End) of the strip; every block boundary
// inside the range falls on Begin + a multiple of BlockSize after the first, which ends at
// FirstEnd. The range is at most StripColumns wide. The column sums of the sum pass are added
// up block by block, and the write pass gives every pixel its block's truncated mean.
template <typename Sum>
[[gnu::always_inline]] inline void MosaicNarrowBlocks(const Strip& AStrip, int Begin, int End, int FirstEnd, int BlockSize,
                                                     const NextRun& Next)
{
    const int columns = End - Begin;
    Sum sums[StripColumns * 4];
    SumColumns(AStrip, Begin, End, Next, sums);

    std::uint32_t means[StripColumns];
    const std::uint64_t fullCount = AStrip.Rows() * static_cast<std::uint64_t>(BlockSize);
    const ExactDivider fullBlock(fullCount);
    // Any block, channel by channel: the first, which a clipped area may cut, the last, which the
    // area's right edge may cut, and all of them when the unrolled path does not apply.
    auto meanOf = [&](int blockBegin, int blockEnd) {
        const int width = blockEnd - blockBegin;
        BlockMean(sums, blockBegin, blockEnd, width == BlockSize ? fullBlock : ExactDivider(AStrip.Rows() * width),
                  means);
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

    WriteMeans(AStrip, Begin, End, means);
}

// Strips of up to TallestShortStrip rows, the common case, with 16-bit column sums.
VECTOR_CLONES void MosaicNarrowBlocksOfShortStrip(const Strip& AStrip, int Begin, int End, int FirstEnd, int BlockSize,
                                                  const NextRun& Next)
{
    MosaicNarrowBlocks<std::uint16_t>(AStrip, Begin, End, FirstEnd, BlockSize, Next);
}

// Mosaics the one block that lies in columns [Begin, End) of the strip, summing in 64 bits.
void MosaicWideBlock(const Strip& AStrip, int Begin, int End)
{
    std::uint64_t blue = 0, green = 0, red = 0;
    for (int y = AStrip.Top; y < AStrip.Bottom; ++y) {
        const std::uint8_t* pixels = AStrip.Surface->ScanLine(y);
        for (int x = Begin; x < End; ++x) {
            blue += pixels[4 * x];
            green += pixels[4 * x + 1];
            red += pixels[4 * x + 2];
        }
    }
    const ExactDivider divide(AStrip.Rows() * static_cast<std::uint64_t>(End - Begin));
    const std::uint32_t mean = PackColour(divide(red), divide(green), divide(blue));
    for (int y = AStrip.Top; y < AStrip.Bottom; ++y) {
        auto* pixels = reinterpret_cast<std::uint32_t*>(AStrip.Surface->ScanLine(y));
        for (int x = Begin; x < End; ++x)
            pixels[x] = (pixels[x] & FourthByte) | mean;
    }
}

// Blocks of 2 x 2, the smallest, make a block of every four pixels, and adding up their column
// sums block by block cost more than reading the pixels. Their means are taken in one pass over
// the strip's two rows instead, two pixels a 64-bit word: blue and red of both pixels of both
// rows add up in the even 16-bit lanes, green (and the fourth byte) in the odd ones, no lane
// passing 4 * 255, and the sum of four is shifted by two. A block that the area's edge cuts to
// one column goes the way of any other block.
VECTOR_CLONES void MosaicTwoByTwo(const Strip& AStrip, int Begin, int End, int FirstEnd, const NextRun& Next)
{
    assert(AStrip.Rows() == 2);
    PrefetchRow(AStrip.Surface, Next, 0);
    PrefetchRow(AStrip.Surface, Next, 1);
    if (FirstEnd - Begin == 1) {
        MosaicWideBlock(AStrip, Begin, FirstEnd);
        Begin = FirstEnd;
    }
    const int pairs = (End - Begin) / 2;
    std::uint8_t* upper = AStrip.Surface->ScanLine(AStrip.Top) + 4 * Begin;
    std::uint8_t* lower = AStrip.Surface->ScanLine(AStrip.Top + 1) + 4 * Begin;
    constexpr std::uint64_t EvenBytes = 0x00FF00FF00FF00FFu;
    constexpr std::uint64_t FourthBytes = 0xFF000000FF000000u;
    for (int i = 0; i < pairs; ++i) {
        std::uint64_t above, below;
        std::memcpy(&above, upper + 8 * i, sizeof above);
        std::memcpy(&below, lower + 8 * i, sizeof below);
        std::uint64_t blueRed = (above & EvenBytes) + (below & EvenBytes);
        std::uint64_t green = ((above >> 8) & EvenBytes) + ((below >> 8) & EvenBytes);
        blueRed += blueRed >> 32;
        green += green >> 32;
        std::uint64_t mean = ((blueRed >> 2) & 0x00FF00FFu) | (((green >> 2) & 0xFFu) << 8);
        mean |= mean << 32;
        above = (above & FourthBytes) | mean;
        below = (below & FourthBytes) | mean;
        std::memcpy(upper + 8 * i, &above, sizeof above);
        std::memcpy(lower + 8 * i, &below, sizeof below);
    }
    if (Begin + 2 * pairs < End)
        MosaicWideBlock(AStrip, Begin + 2 * pairs, End);
}

// Strips of at most this many rows sum their columns in 32 bits; taller ones go block by block.
constexpr std::uint64_t TallestLongStrip = UINT32_MAX / 255;

// Mosaics the blocks between consecutive edges of Edges[0] < ... < Edges[Count], which lie in
// the strip's columns and span at most StripColumns: the sum pass over all of them at once, then
// each block's mean from its own columns' sums, then the write pass.
template <typename Sum>
[[gnu::always_inline]] inline void MosaicBlocksBetween(const Strip& AStrip, const int* Edges, int Count, const NextRun& Next)
{
    const int begin = Edges[0], end = Edges[Count];
    Sum sums[StripColumns * 4];
    SumColumns(AStrip, begin, end, Next, sums);

    std::uint32_t means[StripColumns];
    int dividerWidth = 0; // the blocks of a mosaic have few widths: one divider for each run of one
    ExactDivider divide(1);
    for (int i = 0; i < Count; ++i) {
        const int width = Edges[i + 1] - Edges[i];
        if (width != dividerWidth) {
            divide = ExactDivider(AStrip.Rows() * static_cast<std::uint64_t>(width));
            dividerWidth = width;
        }
        BlockMean(sums, Edges[i] - begin, Edges[i + 1] - begin, divide, means);
    }

    WriteMeans(AStrip, begin, end, means);
}

VECTOR_CLONES void MosaicBlocksBetweenOfShortStrip(const Strip& AStrip, const int* Edges, int Count, const NextRun& Next)
{
    MosaicBlocksBetween<std::uint16_t>(AStrip, Edges, Count, Next);
}

// The edges as far as they lie within [0, Limit], each block that lies off it or is empty left
// out: what remains rises strictly.
std::vector<int> EdgesWithin(std::span<const int> Edges, int Limit)
{
    std::vector<int> within;
    for (const int edge : Edges) {
        const int clipped = std::clamp(edge, 0, Limit);
        if (within.empty() || clipped > within.back())
            within.push_back(clipped);
    }
    return within;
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

    TCanvasLock lock(*Surface->Canvas());
    Surface->SetPixelFormat(pf32bit);

    // The pixels to change: the area as far as it lies on the surface. The block grid stays
    // anchored at the area's own corner, so clipping never shifts a block.
    const int left = std::max(Area.Left, 0);
    const int top = std::max(Area.Top, 0);
    const int right = std::min(Area.Right, Surface->Width());
    const int bottom = std::min(Area.Bottom, Surface->Height());

    const bool ahead = left < right && top < bottom &&
                       (std::int64_t{right} - left) * (std::int64_t{bottom} - top) >= LeastAreaReadAhead;
    for (int y = top; y < bottom;) {
        const Strip strip{Surface, y, BlockEnd(y, Area.Top, BlockSize, bottom)};
        for (int x = left; x < right;) {
            const int firstEnd = BlockEnd(x, Area.Left, BlockSize, right);
            if (BlockSize > StripColumns) {
                MosaicWideBlock(strip, x, firstEnd);
                x = firstEnd;
                continue;
            }
            // As many whole blocks as fit in one run of accumulators.
            const int blocksAfterFirst = (StripColumns - (firstEnd - x)) / BlockSize;
            const int end = static_cast<int>(
                std::min<std::int64_t>(firstEnd + std::int64_t{blocksAfterFirst} * BlockSize, right));
            const NextRun next = !ahead      ? NextRun{}
                                 : end < right ? NextRun{strip.Top, strip.Bottom, end}
                                 : strip.Bottom < bottom
                                     ? NextRun{strip.Bottom, BlockEnd(strip.Bottom, Area.Top, BlockSize, bottom), left}
                                     : NextRun{};
            if (BlockSize == 2 && strip.Rows() == 2)
                MosaicTwoByTwo(strip, x, end, firstEnd, next);
            else if (strip.Rows() <= TallestShortStrip)
                MosaicNarrowBlocksOfShortStrip(strip, x, end, firstEnd, BlockSize, next);
            else
                MosaicNarrowBlocks<std::uint32_t>(strip, x, end, firstEnd, BlockSize, next);
            x = end;
        }
        y = strip.Bottom;
    }
    return true;
}

void TMyPanel::ApplyMosaic(TBitmap* Surface, std::span<const int> ColumnEdges, std::span<const int> RowEdges)
{
    assert(Surface);
    assert(std::is_sorted(ColumnEdges.begin(), ColumnEdges.end()) && std::is_sorted(RowEdges.begin(), RowEdges.end()));

    TCanvasLock lock(*Surface->Canvas());
    Surface->SetPixelFormat(pf32bit);

    const std::vector<int> columns = EdgesWithin(ColumnEdges, Surface->Width());
    const std::vector<int> rows = EdgesWithin(RowEdges, Surface->Height());
    const bool ahead = columns.size() > 1 && rows.size() > 1 &&
                       std::int64_t{columns.back() - columns.front()} * (rows.back() - rows.front()) >= LeastAreaReadAhead;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r) {
        const Strip strip{Surface, rows[r], rows[r + 1]};
        for (std::size_t c = 0; c + 1 < columns.size();) {
            // One block wider than a run of accumulators, or as many whole blocks as fit in one.
            std::size_t end = c + 1;
            if (columns[end] - columns[c] > StripColumns || strip.Rows() > TallestLongStrip) {
                MosaicWideBlock(strip, columns[c], columns[end]);
            } else {
                while (end + 1 < columns.size() && columns[end + 1] - columns[c] <= StripColumns)
                    ++end;
                const int count = static_cast<int>(end - c);
                const NextRun next = !ahead                   ? NextRun{}
                                     : end + 1 < columns.size() ? NextRun{strip.Top, strip.Bottom, columns[end]}
                                     : r + 2 < rows.size()    ? NextRun{rows[r + 1], rows[r + 2], columns[0]}
                                                              : NextRun{};
                if (strip.Rows() <= TallestShortStrip)
                    MosaicBlocksBetweenOfShortStrip(strip, &columns[c], count, next);
                else
                    MosaicBlocksBetween<std::uint32_t>(strip, &columns[c], count, next);
            }
            c = end;
        }
    }
}

#include "gdiplus/drawing/Resample.h"

#include <algorithm>
#include <cassert>
#include <climits>
#include <cstdint>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The weights of one written pixel, in each direction, sum to exactly this, so that a plain
// colour stays itself.
constexpr int WeightBits = 15;
constexpr std::int64_t WeightOne = std::int64_t{1} << WeightBits;

// Column sums keep this many bits below a level: 255 levels then fill 15 bits of 16.
constexpr int SumFractionBits = 7;

// The kernels are SSE2. Where the processor has AVX-512 the C library's memset and memcpy leave
// the upper halves of the vector registers in use, and until a vzeroupper every SSE instruction
// after them pays for that: behind the memset that clears its sums, and a decoder's memcpy of
// its rows, the averager ran two to four times slower. vzeroupper keeps the lower halves, all
// that SSE2 code holds; it is written as its bytes (C5 F8 77) because the code is built for
// processors without AVX, where it is never run.
inline void FreeUpperVectorHalves()
{
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    static const bool avx = __builtin_cpu_supports("avx");
    if (avx)
        asm volatile(".byte 0xc5, 0xf8, 0x77"); // vzeroupper
#endif
}

// How a line of Target pixels covers a line of Source pixels (Source >= Target): written pixel
// i weighs the picture pixels First[i], First[i] + 1, ... by Weights[Begin[i]] up to
// Weights[Begin[i + 1]] (exclusive). Every weight is the share of the written pixel that the
// picture pixel covers: in units of 1 / Target of a picture pixel, written pixel i covers
// [i * Source, (i + 1) * Source) and picture pixel j covers [j * Target, (j + 1) * Target). The
// weights are differences of the rounded running total, so each pixel's add up to WeightOne.
struct AreaTaps
{
    std::vector<int> First;
    std::vector<int> Begin;
    std::vector<std::uint16_t> Weights;

    int Count(std::size_t Pixel) const { return Begin[Pixel + 1] - Begin[Pixel]; }
};

AreaTaps TapsOf(int Source, int Target)
{
    assert(Source >= Target && Target > 0);
    AreaTaps taps;
    taps.First.reserve(static_cast<std::size_t>(Target));
    taps.Begin.reserve(static_cast<std::size_t>(Target) + 1);
    taps.Weights.reserve(static_cast<std::size_t>(Source) + static_cast<std::size_t>(Target));
    for (std::int64_t i = 0; i < Target; ++i) {
        const std::int64_t start = i * Source, end = start + Source;
        std::int64_t pixel = start / Target;
        taps.First.push_back(static_cast<int>(pixel));
        taps.Begin.push_back(static_cast<int>(taps.Weights.size()));
        std::int64_t covered = 0, weighed = 0;
        for (; pixel * Target < end; ++pixel) {
            covered += std::min(end, (pixel + 1) * Target) - std::max(start, pixel * Target);
            const std::int64_t total = (covered * WeightOne * 2 + Source) / (2 * Source);
            taps.Weights.push_back(static_cast<std::uint16_t>(total - weighed));
            weighed = total;
        }
    }
    taps.Begin.push_back(static_cast<int>(taps.Weights.size()));
    return taps;
}

// The columns under each written pixel, as pairs of columns, the same number for every pixel:
// pixel i weighs columns First[i] + 2p and First[i] + 2p + 1 by the eight weights at
// Weights[8 * (i * Pairs + p)], four times the first column's weight then four times the
// second's, one for each channel. Pixels with fewer columns end in zero weights.
struct ColumnTaps
{
    int Pairs = 0;
    std::vector<int> First;
    std::vector<std::uint16_t> Weights;
};

ColumnTaps ColumnTapsOf(int Source, int Target)
{
    const AreaTaps taps = TapsOf(Source, Target);
    int most = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(Target); ++i)
        most = std::max(most, taps.Count(i));
    ColumnTaps columns;
    columns.Pairs = (most + 1) / 2;
    columns.First = taps.First;
    const std::size_t perPixel = 8 * static_cast<std::size_t>(columns.Pairs);
    columns.Weights.assign(perPixel * static_cast<std::size_t>(Target), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(Target); ++i)
        for (int tap = 0; tap < taps.Count(i); ++tap)
            std::fill_n(columns.Weights.begin() + static_cast<std::ptrdiff_t>(i * perPixel + 4 * tap), 4,
                        taps.Weights[static_cast<std::size_t>(taps.Begin[i] + tap)]);
    return columns;
}

// One written pixel from the column sums of its row: for each channel, the column sums of its
// Pairs pairs of columns (Sums, four channels a column) times their Weights, added up, rounded
// and brought back to levels, at most 255.
template <int Pairs>
inline std::uint32_t WeighColumns(const std::uint16_t* Sums, const std::uint16_t* Weights, int RuntimePairs)
{
    constexpr int shift = WeightBits + SumFractionBits;
    const int pairs = Pairs > 0 ? Pairs : RuntimePairs;
#if defined(__SSE2__)
    // Sums and weights are below 2^15 and 2^16: each product fits 32 bits, made from its low and
    // high halves; the totals stay below 2^31.
    __m128i total = _mm_set1_epi32(1 << (shift - 1));
    for (int pair = 0; pair < pairs; ++pair, Sums += 8, Weights += 8) {
        const __m128i sums = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Sums));
        const __m128i weights = _mm_loadu_si128(reinterpret_cast<const __m128i*>(Weights));
        const __m128i low = _mm_mullo_epi16(sums, weights);
        const __m128i high = _mm_mulhi_epu16(sums, weights);
        total = _mm_add_epi32(total, _mm_unpacklo_epi16(low, high)); // the first column
        total = _mm_add_epi32(total, _mm_unpackhi_epi16(low, high)); // the second
    }
    total = _mm_srli_epi32(total, shift);
    const __m128i words = _mm_packs_epi32(total, total);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(words, words)));
#else
    std::uint32_t total[4] = {1u << (shift - 1), 1u << (shift - 1), 1u << (shift - 1), 1u << (shift - 1)};
    for (int tap = 0; tap < 2 * pairs; ++tap, Sums += 4, Weights += 4)
        for (int channel = 0; channel < 4; ++channel)
            total[channel] += std::uint32_t{Sums[channel]} * Weights[channel];
    std::uint32_t pixel = 0;
    for (int channel = 0; channel < 4; ++channel)
        pixel |= std::min<std::uint32_t>(total[channel] >> shift, 255) << (8 * channel);
    return pixel;
#endif
}

// The written pixels [Begin, End) of one row, into Out, from the row's column sums (Sums starts
// at picture column FirstColumn). Fourth is or-ed into every pixel: 0xFF000000 makes it opaque.
template <int Pairs>
void WeighRow(const std::uint16_t* Sums, int FirstColumn, const ColumnTaps& Columns, int Begin, int End,
              std::uint32_t Fourth, std::uint32_t* Out)
{
    const std::size_t perPixel = 8 * static_cast<std::size_t>(Columns.Pairs);
    const int* first = Columns.First.data();
    const std::uint16_t* weights = Columns.Weights.data() + static_cast<std::size_t>(Begin) * perPixel;
    for (int x = Begin; x < End; ++x, weights += perPixel) {
        const std::uint16_t* under = Sums + 4 * static_cast<std::size_t>(first[x] - FirstColumn);
        *Out++ = WeighColumns<Pairs>(under, weights, Columns.Pairs) | Fourth;
    }
}

void WeighRow(const std::uint16_t* Sums, int FirstColumn, const ColumnTaps& Columns, int Begin, int End,
              std::uint32_t Fourth, std::uint32_t* Out)
{
    switch (Columns.Pairs) {
    case 1: return WeighRow<1>(Sums, FirstColumn, Columns, Begin, End, Fourth, Out);
    case 2: return WeighRow<2>(Sums, FirstColumn, Columns, Begin, End, Fourth, Out);
    case 3: return WeighRow<3>(Sums, FirstColumn, Columns, Begin, End, Fourth, Out);
    default: return WeighRow<0>(Sums, FirstColumn, Columns, Begin, End, Fourth, Out);
    }
}

} // namespace

struct RowAverager::Kernel
{
    ColumnTaps Columns;
    AreaTaps Rows;
    int TargetHeight = 0;
};

std::int64_t RowAverager::WorkingBytes(int RegionWidth, int TargetWidth)
{
    // Two rows of wide sums and one narrow, and the taps of both directions.
    return std::int64_t{RegionWidth} * 4 * (2 * 4 + 2) + std::int64_t{TargetWidth} * 64 + 4096;
}

std::unique_ptr<RowAverager> RowAverager::Create(int PictureWidth, const QRect& Region, QSize Target,
                                                 const QRect& Window, bool Opaque, QImage& Output)
{
    assert(QRect(0, 0, PictureWidth, INT_MAX).contains(QRect(Region.left(), 0, Region.width(), 1)));
    assert(Region.width() >= Target.width() && Region.height() >= Target.height() && !Target.isEmpty());
    assert(QRect(QPoint(0, 0), Target).contains(Window) && Output.size() == Window.size());
    (void)PictureWidth;
    try {
        auto kernel = std::make_unique<Kernel>();
        kernel->Columns = ColumnTapsOf(Region.width(), Target.width());
        kernel->Rows = TapsOf(Region.height(), Target.height());
        kernel->TargetHeight = Target.height();
        return std::unique_ptr<RowAverager>(new RowAverager(std::move(kernel), Region, Window, Opaque, Output));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

RowAverager::RowAverager(std::unique_ptr<Kernel> Weights, const QRect& Region, const QRect& Window, bool Opaque,
                         QImage& Output)
    : FKernel(std::move(Weights)), FRegion(Region), FWindow(Window), FOpaque(Opaque), FOutput(Output)
{
    const ColumnTaps& columns = FKernel->Columns;
    FFirstColumn = columns.First[static_cast<std::size_t>(Window.left())];
    FEndColumn = std::min(columns.First[static_cast<std::size_t>(Window.right())] + 2 * columns.Pairs,
                          Region.width());
    const std::size_t channels = 4 * static_cast<std::size_t>(FEndColumn - FFirstColumn);
    FWide[0].assign(channels, 0);
    FWide[1].assign(channels, 0);
    // Pairs may reach past the last column, with zero weights: zero sums there.
    FNarrow.assign(channels + 8 * static_cast<std::size_t>(columns.Pairs), 0);
}

RowAverager::~RowAverager() = default;

void RowAverager::Feed(int Y, const std::uint32_t* Pixels)
{
    assert(FChannels != 3);
    FChannels = 4;
    FeedBytes(Y, reinterpret_cast<const std::uint8_t*>(Pixels));
}

void RowAverager::FeedRgb(int Y, const std::uint8_t* Rgb)
{
    assert(FOpaque && FChannels != 4);
    FChannels = 3;
    FeedBytes(Y, Rgb);
}

void RowAverager::FeedBytes(int Y, const std::uint8_t* Row)
{
    if (Y < FRegion.top() || Y > FRegion.bottom())
        return;
    const int row = Y - FRegion.top();
    const AreaTaps& rows = FKernel->Rows;
    // A picture row lies under at most two written rows, since none enlarges: the first one not
    // finished and the one after it.
    for (int target = FNextRow; target < std::min(FNextRow + 2, FKernel->TargetHeight); ++target) {
        const int first = rows.First[static_cast<std::size_t>(target)];
        const int last = first + rows.Count(static_cast<std::size_t>(target)) - 1;
        if (row < first || row > last)
            continue;
        if (target >= FWindow.top() && target <= FWindow.bottom())
            Accumulate(target, rows.Weights[static_cast<std::size_t>(rows.Begin[static_cast<std::size_t>(target)] + row - first)],
                       Row);
        if (row == last) {
            Finish(target);
            FNextRow = target + 1;
        }
    }
}

void RowAverager::FeedAlike(int Y, int Count, const std::uint32_t* Pixels)
{
    assert(FChannels != 3);
    FChannels = 4;
    const int begin = std::max(Y, FRegion.top()) - FRegion.top();
    const int end = std::min(Y + Count - 1, FRegion.bottom()) - FRegion.top(); // inclusive
    const AreaTaps& rows = FKernel->Rows;
    // The written rows the run lies under, in order: each takes the sum of the run's weights in
    // it, and those the run ends are finished.
    for (int target = FNextRow; target < FKernel->TargetHeight && begin <= end; ++target) {
        const int first = rows.First[static_cast<std::size_t>(target)];
        const int last = first + rows.Count(static_cast<std::size_t>(target)) - 1;
        if (first > end)
            break;
        const int from = std::max(first, begin), to = std::min(last, end);
        if (from <= to && target >= FWindow.top() && target <= FWindow.bottom()) {
            std::uint32_t weight = 0;
            for (int row = from; row <= to; ++row)
                weight += rows.Weights[static_cast<std::size_t>(rows.Begin[static_cast<std::size_t>(target)] + row - first)];
            Accumulate(target, weight, reinterpret_cast<const std::uint8_t*>(Pixels));
        }
        if (last > end)
            break;
        Finish(target);
        FNextRow = target + 1;
    }
}

// Adds the row's bytes under the window, times Weight, to the written row's sums.
void RowAverager::Accumulate(int TargetRow, std::uint32_t Weight, const std::uint8_t* Row)
{
    FreeUpperVectorHalves();
    const std::uint32_t weight = Weight;
    const std::size_t channels = static_cast<std::size_t>(FChannels);
    const std::uint8_t* const bytes = Row + channels * static_cast<std::size_t>(FRegion.left() + FFirstColumn);
    std::uint32_t* const wide = FWide[TargetRow & 1].data();
    const std::size_t count = channels * static_cast<std::size_t>(FEndColumn - FFirstColumn);
    std::size_t k = 0;
#if defined(__SSE2__)
    // Sixteen bytes at a time, each times the weight in 16-bit halves made whole in 32 bits: the
    // same sums as one at a time. A run of alike rows weighs at most WeightOne, within 16 bits.
    if (weight <= 0xFFFF) {
        const __m128i zero = _mm_setzero_si128();
        const __m128i weights = _mm_set1_epi16(static_cast<short>(weight));
        auto* const out = reinterpret_cast<__m128i*>(wide);
        for (; k + 16 <= count; k += 16) {
            const __m128i sixteen = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + k));
            const __m128i halves[2] = {_mm_unpacklo_epi8(sixteen, zero), _mm_unpackhi_epi8(sixteen, zero)};
            __m128i* const to = out + k / 4;
            for (int half = 0; half < 2; ++half) {
                const __m128i low = _mm_mullo_epi16(halves[half], weights);
                const __m128i high = _mm_mulhi_epu16(halves[half], weights);
                __m128i* const pair = to + 2 * half;
                _mm_storeu_si128(pair, _mm_add_epi32(_mm_loadu_si128(pair), _mm_unpacklo_epi16(low, high)));
                _mm_storeu_si128(pair + 1,
                                 _mm_add_epi32(_mm_loadu_si128(pair + 1), _mm_unpackhi_epi16(low, high)));
            }
        }
    }
#endif
    for (; k < count; ++k)
        wide[k] += bytes[k] * weight;
}

// Brings the written row's sums down to SumFractionBits below a level, rounding, weighs its
// pixels into the output and clears the sums for the row two further on.
void RowAverager::Finish(int TargetRow)
{
    if (TargetRow < FWindow.top() || TargetRow > FWindow.bottom())
        return;
    constexpr int shift = WeightBits - SumFractionBits;
    const auto narrowed = [](std::uint32_t Sum) { return static_cast<std::uint16_t>((Sum + (1u << (shift - 1))) >> shift); };
    std::vector<std::uint32_t>& wide = FWide[TargetRow & 1];
    if (FChannels == 3) {
        // R, G, B sums into the B, G, R, A order of 32-bit pixels; the fourth byte written is
        // opaque whatever its sum.
        const std::size_t columns = static_cast<std::size_t>(FEndColumn - FFirstColumn);
        for (std::size_t x = 0; x < columns; ++x) {
            FNarrow[4 * x] = narrowed(wide[3 * x + 2]);
            FNarrow[4 * x + 1] = narrowed(wide[3 * x + 1]);
            FNarrow[4 * x + 2] = narrowed(wide[3 * x]);
            FNarrow[4 * x + 3] = 0;
        }
    } else {
        for (std::size_t k = 0; k < wide.size(); ++k)
            FNarrow[k] = narrowed(wide[k]);
    }
    std::fill(wide.begin(), wide.end(), 0);
    FreeUpperVectorHalves();
    WeighRow(FNarrow.data(), FFirstColumn, FKernel->Columns, FWindow.left(), FWindow.right() + 1,
             FOpaque ? 0xFF000000u : 0u,
             reinterpret_cast<std::uint32_t*>(FOutput.scanLine(TargetRow - FWindow.top())));
}

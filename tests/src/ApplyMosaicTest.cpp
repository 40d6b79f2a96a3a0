#include "MosaicReference.h"
#include "MyPanelTestPeer.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>

namespace {

// Pixel patterns for the fixtures.
enum class Fill { Noise, BrightNoise, Uniform, RedStripes };

PlainPicture MakePicture(int width, int height, Fill fill, unsigned seed = 1)
{
    PlainPicture picture{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
    std::mt19937 random(seed);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.At(x, y);
            switch (fill) {
            case Fill::Noise:
                for (int c = 0; c < 4; ++c)
                    p[c] = static_cast<std::uint8_t>(random());
                break;
            case Fill::BrightNoise: // blue 255, the rest 192 to 255: a column of blue of more than 257
                                    // rows overflows 16 bits
                p[0] = 255;
                for (int c = 1; c < 4; ++c)
                    p[c] = static_cast<std::uint8_t>(192 + random() % 64);
                break;
            case Fill::Uniform:
                p[0] = 17, p[1] = 99, p[2] = 201;
                p[3] = static_cast<std::uint8_t>(random()); // the fourth byte varies all the same
                break;
            case Fill::RedStripes: // red alternates 0 and 255 by column
                p[0] = 0, p[1] = 0, p[2] = (x % 2) ? 255 : 0, p[3] = 0x5A;
                break;
            }
        }
    return picture;
}

void Load(TBitmap& surface, const PlainPicture& picture)
{
    surface.SetPixelFormat(pf32bit);
    surface.SetSize(picture.width, picture.height);
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(surface.ScanLine(y), &picture.bytes[static_cast<std::size_t>(y) * picture.width * 4],
                    static_cast<std::size_t>(picture.width) * 4);
}

PlainPicture Read(TBitmap& surface)
{
    PlainPicture picture{surface.Width(), surface.Height(),
                         std::vector<std::uint8_t>(static_cast<std::size_t>(surface.Width()) * surface.Height() * 4)};
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(picture.At(0, y), surface.ScanLine(y), static_cast<std::size_t>(picture.width) * 4);
    return picture;
}

// A region that must come out as one colour: the truncated mean of its pixels before the call.
struct Block
{
    int left, top, right, bottom;
};

// The Columns x Rows grid of Side x Side blocks whose first block starts at (Left, Top).
std::vector<Block> Grid(int left, int top, int columns, int rows, int side)
{
    std::vector<Block> blocks;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            blocks.push_back({left + c * side, top + r * side, left + (c + 1) * side, top + (r + 1) * side});
    return blocks;
}

struct MosaicCase
{
    std::string name;
    int width, height;
    Fill fill;
    TRect area;
    int blockSize;
    bool result;
    std::vector<Block> blocks; // every pixel outside these keeps all four bytes
};

std::ostream& operator<<(std::ostream& out, const MosaicCase& c)
{
    return out << c.name;
}

class ApplyMosaicCases : public testing::TestWithParam<MosaicCase>
{
};

TEST_P(ApplyMosaicCases, FillsExactlyTheExpectedBlocksWithTheirMeans)
{
    const MosaicCase& c = GetParam();
    const PlainPicture before = MakePicture(c.width, c.height, c.fill);
    TBitmap surface;
    Load(surface, before);

    EXPECT_EQ(TMyPanelTestPeer::ApplyMosaic(&surface, c.area, c.blockSize), c.result);
    PlainPicture after = Read(surface);

    std::vector<bool> inBlock(static_cast<std::size_t>(c.width) * c.height);
    for (const Block& b : c.blocks) {
        std::uint64_t sums[3] = {0, 0, 0}, count = 0;
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x, ++count)
                for (int ch = 0; ch < 3; ++ch)
                    sums[ch] += const_cast<PlainPicture&>(before).At(x, y)[ch];
        ASSERT_GT(count, 0u);
        for (int y = b.top; y < b.bottom; ++y)
            for (int x = b.left; x < b.right; ++x) {
                inBlock[static_cast<std::size_t>(y) * c.width + x] = true;
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(after.At(x, y)[ch], sums[ch] / count)
                        << "channel " << ch << " at (" << x << ", " << y << ") of block (" << b.left << ", "
                        << b.top << ")-(" << b.right << ", " << b.bottom << ")";
            }
    }
    for (int y = 0; y < c.height; ++y)
        for (int x = 0; x < c.width; ++x) {
            const std::uint8_t* was = const_cast<PlainPicture&>(before).At(x, y);
            const std::uint8_t* is = after.At(x, y);
            ASSERT_EQ(is[3], was[3]) << "fourth byte at (" << x << ", " << y << ")";
            if (!inBlock[static_cast<std::size_t>(y) * c.width + x]) {
                ASSERT_EQ(std::memcmp(is, was, 4), 0)
                    << "pixel outside every block changed at (" << x << ", " << y << ")";
            }
        }
}

std::vector<Block> Concat(std::vector<Block> a, const std::vector<Block>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Mosaic, ApplyMosaicCases,
    testing::Values(
        MosaicCase{"BlockSizeOne", 32, 24, Fill::Noise, {4, 4, 28, 20}, 1, false, {}},
        MosaicCase{"BlockSizeZero", 32, 24, Fill::Noise, {4, 4, 28, 20}, 0, false, {}},
        MosaicCase{"BlockSizeNegative", 32, 24, Fill::Noise, {4, 4, 28, 20}, -10, false, {}},
        MosaicCase{"WindowRectangle", 320, 240, Fill::Noise, {40, 60, 160, 150}, 10, true, Grid(40, 60, 12, 9, 10)},
        // 125 wide: twelve whole block columns and a last one of 5 columns.
        MosaicCase{"NarrowLastColumn", 140, 20, Fill::Noise, {0, 0, 125, 20}, 10, true,
                   Concat(Grid(0, 0, 12, 2, 10), {{120, 0, 125, 10}, {120, 10, 125, 20}})},
        // Red 0 and 255 in equal number: the mean truncates to 127.
        MosaicCase{"MeanTruncates", 8, 8, Fill::RedStripes, {2, 2, 4, 4}, 2, true, {{2, 2, 4, 4}}},
        MosaicCase{"UniformColourKeepsItsBytes", 30, 30, Fill::Uniform, {3, 3, 27, 27}, 5, true,
                   Concat(Concat(Grid(3, 3, 4, 4, 5), {{23, 3, 27, 8}, {23, 8, 27, 13}, {23, 13, 27, 18},
                                                       {23, 18, 27, 23}, {3, 23, 8, 27}, {8, 23, 13, 27}}),
                          {{13, 23, 18, 27}, {18, 23, 23, 27}, {23, 23, 27, 27}})},
        MosaicCase{"EmptyRectangle", 16, 16, Fill::Noise, {0, 0, 0, 0}, 4, true, {}},
        MosaicCase{"InvertedRectangle", 16, 16, Fill::Noise, {12, 2, 4, 14}, 4, true, {}},
        MosaicCase{"OnePixelWithBlockTwo", 8, 8, Fill::Noise, {3, 5, 4, 6}, 2, true, {{3, 5, 4, 6}}},
        MosaicCase{"BlockLargerThanRectangle", 30, 20, Fill::Noise, {3, 3, 20, 15}, 50, true, {{3, 3, 20, 15}}},
        MosaicCase{"FiveByTwentyFive", 12, 30, Fill::Noise, {2, 1, 7, 26}, 10, true,
                   {{2, 1, 7, 11}, {2, 11, 7, 21}, {2, 21, 7, 26}}},
        // Reaching past every edge: the grid stays anchored at (-7, -3); blocks are averaged over the
        // part that lies on the surface.
        MosaicCase{"ClippedToTheSurface", 20, 20, Fill::Noise, {-7, -3, 25, 30}, 10, true,
                   {{0, 0, 3, 7}, {3, 0, 13, 7}, {13, 0, 20, 7}, {0, 7, 3, 17}, {3, 7, 13, 17}, {13, 7, 20, 17},
                    {0, 17, 3, 20}, {3, 17, 13, 20}, {13, 17, 20, 20}}},
        MosaicCase{"EntirelyOffTheSurface", 20, 20, Fill::Noise, {30, 30, 60, 60}, 4, true, {}},
        // The widest 32-bit rectangle with the largest block: the block that starts at INT_MIN ends
        // at -1, so the next one holds the whole surface. Nothing may overflow on the way.
        MosaicCase{"ExtremeRectangleAndBlock", 24, 16, Fill::Noise, {INT_MIN, INT_MIN, INT_MAX, INT_MAX}, INT_MAX,
                   true, {{0, 0, 24, 16}}},
        MosaicCase{"BlockWiderThanAStrip", 700, 4, Fill::Noise, {0, 0, 700, 4}, 600, true,
                   {{0, 0, 600, 4}, {600, 0, 700, 4}}},
        // Blocks taller than 257 rows: the column sums of their strips no longer fit 16 bits.
        MosaicCase{"BlockOneRowTallerThanAShortStrip", 8, 258, Fill::BrightNoise, {1, 0, 7, 258}, 258, true,
                   {{1, 0, 7, 258}}},
        MosaicCase{"BlocksTallerThanAShortStrip", 12, 600, Fill::BrightNoise, {0, 0, 12, 600}, 300, true,
                   {{0, 0, 12, 300}, {0, 300, 12, 600}}}),
    [](const testing::TestParamInfo<MosaicCase>& param) { return param.param.name; });

TEST(ApplyMosaic, BlockSizeBelowTwoLeavesTheSurfaceInItsOldFormat)
{
    for (int blockSize : {1, 0, -1, INT_MIN}) {
        TBitmap surface;
        surface.SetPixelFormat(pf24bit);
        surface.SetSize(8, 8);
        EXPECT_FALSE(TMyPanelTestPeer::ApplyMosaic(&surface, {0, 0, 8, 8}, blockSize));
        EXPECT_EQ(surface.PixelFormat(), pf24bit) << "block size " << blockSize;
    }
}

TEST(ApplyMosaic, ConvertsToThirtyTwoBitsEvenWhenNothingChanges)
{
    for (TPixelFormat start : {pfDevice, pf24bit}) {
        TBitmap surface;
        surface.SetPixelFormat(start);
        surface.SetSize(8, 8);
        surface.ScanLine(3)[0] = 7; // the picture survives the conversion
        EXPECT_TRUE(TMyPanelTestPeer::ApplyMosaic(&surface, {0, 0, 0, 0}, 4));
        EXPECT_EQ(surface.PixelFormat(), pf32bit);
        EXPECT_EQ(surface.ScanLine(3)[0], 7);
        EXPECT_EQ(surface.ScanLine(3)[1], 255);
    }
}

TEST(ApplyMosaic, ReleasesTheCanvasLock)
{
    TBitmap surface;
    surface.SetSize(8, 8);
    ASSERT_TRUE(TMyPanelTestPeer::ApplyMosaic(&surface, {0, 0, 8, 8}, 2));
    bool lockedElsewhere = false;
    std::thread([&] {
        TCanvasLock lock(*surface.Canvas()); // would wait for ever if the filter kept the lock
        lockedElsewhere = true;
    }).join();
    EXPECT_TRUE(lockedElsewhere);
}

// Random surfaces, areas and block sizes: the filter and the plain reference agree byte for byte.
TEST(ApplyMosaic, MatchesThePlainReferenceOnRandomSurfaces)
{
    std::mt19937 random(20261222);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const int extremes[] = {INT_MIN, INT_MIN + 1, -1, 0, INT_MAX - 1, INT_MAX};
    for (int round = 0; round < 3000; ++round) {
        const int width = between(1, 90), height = between(1, 60);
        PlainPicture picture = MakePicture(width, height, Fill::Noise, static_cast<unsigned>(round));
        TRect area{between(-20, width + 20), between(-20, height + 20), between(-20, width + 20),
                   between(-20, height + 20)};
        if (round % 4 == 0) { // mostly well-ordered areas, some inverted or empty
            if (area.Right < area.Left)
                std::swap(area.Left, area.Right);
            if (area.Bottom < area.Top)
                std::swap(area.Top, area.Bottom);
        }
        if (round % 37 == 0)
            area.Left = extremes[between(0, 5)];
        if (round % 41 == 0)
            area.Bottom = extremes[between(0, 5)];
        int blockSize = between(-2, 40);
        if (round % 29 == 0)
            blockSize = between(500, 700);
        if (round % 53 == 0)
            blockSize = extremes[between(0, 5)];

        TBitmap surface;
        Load(surface, picture);
        const bool done = TMyPanelTestPeer::ApplyMosaic(&surface, area, blockSize);
        ReferenceMosaic(picture, area, blockSize);
        ASSERT_EQ(done, blockSize >= 2);
        ASSERT_TRUE(Read(surface) == picture)
            << "surface " << width << " x " << height << ", area " << area.Left << ", " << area.Top << ", "
            << area.Right << ", " << area.Bottom << ", block " << blockSize;
    }
}

// Surfaces wider than one run of accumulators (512 columns), so that runs end inside blocks and
// the next run is read ahead, with every small block size and odd areas that cut the first and
// last blocks: the filter and the plain reference agree byte for byte.
TEST(ApplyMosaic, MatchesThePlainReferenceAcrossRuns)
{
    std::mt19937 random(20261226);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    for (int blockSize = 1; blockSize <= 17; ++blockSize)
        for (int round = 0; round < 6; ++round) {
            const int width = between(513, 1400), height = between(1, 3 * blockSize + 3);
            PlainPicture picture =
                MakePicture(width, height, Fill::Noise, static_cast<unsigned>(blockSize * 100 + round));
            const TRect area{between(-9, 9), between(-9, 3), width - between(-9, 9), height - between(-3, 3)};
            TBitmap surface;
            Load(surface, picture);
            TMyPanelTestPeer::ApplyMosaic(&surface, area, blockSize);
            ReferenceMosaic(picture, area, blockSize);
            ASSERT_TRUE(Read(surface) == picture)
                << "surface " << width << " x " << height << ", area " << area.Left << ", " << area.Top << ", "
                << area.Right << ", " << area.Bottom << ", block " << blockSize;
        }
}

// The form with edges: random rising edge lists (repeats, edges off the surface, gaps wider than
// a run of accumulators, strips taller than a short strip's 16-bit sums) against the plain
// reference; and the edges of a grid give the grid's own mosaic, byte for byte.
TEST(ApplyMosaicBetweenEdges, MatchesThePlainReferenceOnRandomSurfaces)
{
    std::mt19937 random(20261225);
    auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    auto risingEdges = [&](int extent, int widest) {
        std::vector<int> edges;
        for (int edge = between(-30, extent), count = between(0, 12); count > 0; --count, edge += between(0, widest))
            edges.push_back(edge);
        return edges;
    };
    for (int round = 0; round < 3000; ++round) {
        const bool wide = round % 31 == 0, tall = round % 43 == 0;
        const int width = wide ? between(500, 1300) : between(1, 90);
        const int height = tall ? between(258, 700) : between(1, 60);
        PlainPicture picture = MakePicture(width, height, tall ? Fill::BrightNoise : Fill::Noise,
                                           static_cast<unsigned>(round));
        TBitmap surface;
        Load(surface, picture);

        std::vector<int> columns, rows;
        if (round % 5 == 0) { // a grid, which both forms must fill alike
            const TRect area{between(-20, width), between(-20, height), between(-20, width + 20),
                             between(-20, height + 20)};
            const int blockSize = between(2, 40);
            columns = MappedEdges(area.Left, area.Right, blockSize, 1.0);
            rows = MappedEdges(area.Top, area.Bottom, blockSize, 1.0);
            ReferenceMosaic(picture, area, blockSize);
        } else {
            columns = risingEdges(width, wide ? 700 : width / 3 + 2);
            rows = risingEdges(height, tall ? 400 : height / 3 + 2);
            ReferenceMosaic(picture, columns, rows);
        }
        TMyPanelTestPeer::ApplyMosaic(&surface, columns, rows);
        std::ostringstream edges;
        for (const auto* list : {&columns, &rows}) {
            for (const int edge : *list)
                edges << edge << " ";
            edges << "| ";
        }
        ASSERT_TRUE(Read(surface) == picture)
            << "surface " << width << " x " << height << ", edges " << edges.str();
        EXPECT_EQ(surface.PixelFormat(), pf32bit);
    }
}

} // namespace

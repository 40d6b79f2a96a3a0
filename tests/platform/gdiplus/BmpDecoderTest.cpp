// Bitmaps and icons made in code, each showing one way a decode can go wrong: rows stored top-down,
// channels stored by masks of any width, a file cut short, and icons whose PNG entry is larger
// than their directory says. Each bitmap's pixels are known by their stored values, and what
// must show is worked out from those values alone.

#include "GdiplusTesting.h"

#include <QFile>
#include <QTemporaryFile>

#include <bit>
#include <cstdint>
#include <functional>
#include <ostream>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

void Put16(QByteArray& Bytes, std::uint32_t Value)
{
    Bytes.append(static_cast<char>(Value & 0xFF));
    Bytes.append(static_cast<char>((Value >> 8) & 0xFF));
}

void Put32(QByteArray& Bytes, std::uint32_t Value)
{
    Put16(Bytes, Value & 0xFFFF);
    Put16(Bytes, Value >> 16);
}

// A bitmap of Bits a pixel whose pixel (X, Y), Y from the top, stores Stored(X, Y): a palette
// index, 0xRRGGBB for 24 bits, or the bits the masks pick from. Without masks, a 40-byte header
// of plain pixels; with three or four, a 124-byte header that gives them.
struct BitmapRecipe
{
    int Width = 0, Height = 0, Bits = 0;
    bool TopDown = false;
    std::vector<std::uint32_t> Masks;
    std::vector<QRgb> Palette;
    std::function<std::uint32_t(int X, int Y)> Stored;
};

QByteArray BitmapFile(const BitmapRecipe& Recipe)
{
    const bool masked = !Recipe.Masks.empty();
    const int headerBytes = masked ? 124 : 40;
    const int paletteBytes = 4 * static_cast<int>(Recipe.Palette.size());
    const int stride = (Recipe.Width * Recipe.Bits + 31) / 32 * 4;
    const int pixelsAt = 14 + headerBytes + paletteBytes;
    QByteArray file("BM");
    Put32(file, static_cast<std::uint32_t>(pixelsAt + stride * Recipe.Height));
    Put32(file, 0);
    Put32(file, static_cast<std::uint32_t>(pixelsAt));
    Put32(file, static_cast<std::uint32_t>(headerBytes));
    Put32(file, static_cast<std::uint32_t>(Recipe.Width));
    Put32(file, static_cast<std::uint32_t>(Recipe.TopDown ? -Recipe.Height : Recipe.Height));
    Put16(file, 1);
    Put16(file, static_cast<std::uint32_t>(Recipe.Bits));
    Put32(file, masked ? 3 : 0);
    Put32(file, static_cast<std::uint32_t>(stride * Recipe.Height));
    Put32(file, 2835);
    Put32(file, 2835);
    Put32(file, static_cast<std::uint32_t>(Recipe.Palette.size()));
    Put32(file, 0);
    if (masked) {
        for (std::size_t i = 0; i < 4; ++i)
            Put32(file, i < Recipe.Masks.size() ? Recipe.Masks[i] : 0);
        file.append(QByteArray(headerBytes - 56, '\0'));
    }
    for (const QRgb colour : Recipe.Palette)
        Put32(file, colour & 0xFFFFFF);
    for (int row = 0; row < Recipe.Height; ++row) {
        const int y = Recipe.TopDown ? row : Recipe.Height - 1 - row;
        QByteArray stored;
        std::uint32_t bits = 0;
        int count = 0;
        for (int x = 0; x < Recipe.Width; ++x) {
            const std::uint32_t value = Recipe.Stored(x, y);
            if (Recipe.Bits < 8) {
                bits = bits << Recipe.Bits | value;
                if ((count += Recipe.Bits) == 8) {
                    stored.append(static_cast<char>(bits));
                    bits = 0, count = 0;
                }
            } else {
                for (int byte = 0; byte < Recipe.Bits / 8; ++byte)
                    stored.append(static_cast<char>((value >> (8 * byte)) & 0xFF));
            }
        }
        if (count > 0)
            stored.append(static_cast<char>(bits << (8 - count)));
        stored.append(QByteArray(stride - stored.size(), '\0'));
        file.append(stored);
    }
    return file;
}

// A channel of n bits with value v shows round(v * 255 / (2^n - 1)).
int FullScale(std::uint32_t Pixel, std::uint32_t Mask)
{
    if (Mask == 0)
        return 0;
    const std::uint64_t value = (Pixel & Mask) >> std::countr_zero(Mask);
    const std::uint64_t largest = (std::uint64_t{1} << std::popcount(Mask)) - 1;
    return static_cast<int>((2 * 255 * value + largest) / (2 * largest));
}

// What pixel (X, Y) of the recipe must show.
QRgb Expected(const BitmapRecipe& Recipe, int X, int Y)
{
    const std::uint32_t value = Recipe.Stored(X, Y);
    if (Recipe.Bits <= 8)
        return Recipe.Palette.at(value) | 0xFF000000u;
    if (Recipe.Bits == 24)
        return value | 0xFF000000u;
    std::vector<std::uint32_t> masks = Recipe.Masks;
    if (masks.empty())
        masks = Recipe.Bits == 16 ? std::vector<std::uint32_t>{0x7C00, 0x03E0, 0x001F}
                                  : std::vector<std::uint32_t>{0xFF0000, 0xFF00, 0xFF};
    return qRgb(FullScale(value, masks[0]), FullScale(value, masks[1]), FullScale(value, masks[2]));
}

// Draws the bitmap at its stored size and compares every pixel with what it must show.
void ExpectShowsRight(const std::string& Path, const BitmapRecipe& Recipe)
{
    ASSERT_TRUE(WriteBytes(Path, BitmapFile(Recipe)));
    GpStatus status = GenericError;
    const QImage drawn = DrawnAtStoredSize(Path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    ASSERT_EQ(drawn.size(), QSize(Recipe.Width, Recipe.Height));
    int wrong = 0;
    for (int y = 0; y < Recipe.Height; ++y)
        for (int x = 0; x < Recipe.Width; ++x) {
            const QRgb expected = Expected(Recipe, x, y), shown = drawn.pixel(x, y);
            if ((shown & 0xFFFFFF) != (expected & 0xFFFFFF) && ++wrong <= 4)
                ADD_FAILURE() << "at " << x << "," << y << ": shows " << std::hex << (shown & 0xFFFFFF)
                              << ", stored " << Recipe.Stored(x, y) << " must show " << (expected & 0xFFFFFF);
        }
    EXPECT_EQ(wrong, 0);
}

const std::vector<QRgb> sixteenColours = {
    qRgb(0, 0, 0),       qRgb(255, 255, 255), qRgb(200, 30, 40),  qRgb(20, 180, 60),   qRgb(30, 60, 210),
    qRgb(240, 200, 40),  qRgb(90, 90, 90),    qRgb(10, 200, 200), qRgb(180, 20, 170),  qRgb(120, 70, 10),
    qRgb(250, 128, 114), qRgb(64, 0, 128),    qRgb(0, 100, 0),    qRgb(230, 230, 250), qRgb(128, 128, 0),
    qRgb(5, 6, 7)};

std::vector<QRgb> Palette(int Bits)
{
    std::vector<QRgb> palette;
    for (int i = 0; i < (1 << Bits); ++i)
        palette.push_back(i < 16 ? sixteenColours[static_cast<std::size_t>(i)] : qRgb(i, 255 - i, (i * 7) & 0xFF));
    return palette;
}

struct DepthCase
{
    const char* name;
    int bits;
    std::vector<std::uint32_t> masks;
};

void PrintTo(const DepthCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

const DepthCase depthCases[] = {
    {"pal1", 1, {}},
    {"pal4", 4, {}},
    {"pal8", 8, {}},
    {"rgb16_555", 16, {}},
    {"rgb16_565", 16, {0xF800, 0x07E0, 0x001F}},
    {"rgb24", 24, {}},
    {"rgb32", 32, {}},
    {"rgb32_masks", 32, {0x0000FF00, 0x00FF0000, 0xFF000000}},
};

class EveryDepth : public GdiplusTest, public testing::WithParamInterface<DepthCase>
{
};

} // namespace

// Stored bottom-up as usual or top-down (a negative height), each row shows where it belongs, in
// its own colours, white at full scale.
TEST_P(EveryDepth, ShowsTopDownAndBottomUp)
{
    const DepthCase& c = GetParam();
    for (const bool topDown : {false, true}) {
        SCOPED_TRACE(topDown ? "top-down" : "bottom-up");
        BitmapRecipe recipe;
        recipe.Width = 7, recipe.Height = 5, recipe.Bits = c.bits, recipe.TopDown = topDown, recipe.Masks = c.masks;
        if (c.bits <= 8)
            recipe.Palette = Palette(c.bits);
        const std::uint32_t largest = c.bits >= 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1;
        // Row 0 is white (all bits set), and every other pixel differs from its neighbours.
        recipe.Stored = [=](int X, int Y) {
            if (Y == 0)
                return c.bits <= 8 ? 1u : largest;
            return static_cast<std::uint32_t>((X * 2654435761u + Y * 40503u) & largest);
        };
        ExpectShowsRight(Folder() + "/p.bmp", recipe);
    }
}

INSTANTIATE_TEST_SUITE_P(BmpDecoder, EveryDepth, testing::ValuesIn(depthCases),
                         [](const testing::TestParamInfo<DepthCase>& c) { return std::string(c.param.name); });

namespace {

struct MaskCase
{
    const char* name;
    int bits;
    std::vector<std::uint32_t> masks;
};

void PrintTo(const MaskCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

const MaskCase maskCases[] = {
    {"rgb555", 16, {0x7C00, 0x03E0, 0x001F}},
    {"rgb565", 16, {0xF800, 0x07E0, 0x001F}},
    {"rgb444", 16, {0x0F00, 0x00F0, 0x000F}},
    {"one_bit_each", 16, {0x0004, 0x0002, 0x0001}},
    {"rgb_2_3_1", 16, {0xC000, 0x3800, 0x0400}},
    {"rgb_3_10_3", 16, {0xE000, 0x1FF8, 0x0007}},
    {"rgb_10_10_10", 32, {0x3FF00000, 0x000FFC00, 0x000003FF}},
    {"rgb_11_11_10", 32, {0xFFE00000, 0x001FFC00, 0x000003FF}},
    {"rgb_7_18_7", 32, {0xFE000000, 0x01FFFF80, 0x0000007F}},
    {"rgb_32_bit_red", 32, {0xFFFFFFFF, 0, 0}},
};

class EveryMask : public GdiplusTest, public testing::WithParamInterface<MaskCase>
{
};

} // namespace

// Every channel, narrower or wider than 8 bits, at 0, 1, a third, a half, one below full and
// full: each shows its value brought to 0..255 with rounding.
TEST_P(EveryMask, BringsEachChannelToFullScale)
{
    const MaskCase& c = GetParam();
    BitmapRecipe recipe;
    recipe.Width = 6, recipe.Height = 3, recipe.Bits = c.bits, recipe.Masks = c.masks;
    recipe.Stored = [&](int X, int Y) {
        const std::uint32_t mask = c.masks[static_cast<std::size_t>(Y)];
        if (mask == 0)
            return 0u;
        const std::uint64_t largest = (std::uint64_t{1} << std::popcount(mask)) - 1;
        const std::uint64_t values[] = {0, 1, largest / 3, largest / 2, largest - 1, largest};
        return static_cast<std::uint32_t>(values[X] << std::countr_zero(mask)) & mask;
    };
    ExpectShowsRight(Folder() + "/p.bmp", recipe);
}

INSTANTIATE_TEST_SUITE_P(BmpDecoder, EveryMask, testing::ValuesIn(maskCases),
                         [](const testing::TestParamInfo<MaskCase>& c) { return std::string(c.param.name); });

// A bitmap that ends before its last stored row, by one byte or by half its rows, whichever way
// it is stored, is white, and says why.
TEST_F(GdiplusTest, BitmapCutShortIsWhite)
{
    for (const bool topDown : {false, true})
        for (const int cut : {1, 7 * 3 * 2}) {
            BitmapRecipe recipe;
            recipe.Width = 7, recipe.Height = 4, recipe.Bits = 24, recipe.TopDown = topDown;
            recipe.Stored = [](int X, int Y) { return static_cast<std::uint32_t>(0x102030 * (X + Y + 1)); };
            QByteArray file = BitmapFile(recipe);
            file.chop(cut);
            QImage surface(20, 20, QImage::Format_RGB32);
            EXPECT_NE(DrawBytes(Folder() + "/cut.bmp", file, surface), Ok) << "cut by " << cut;
            EXPECT_TRUE(AllWhite(surface)) << "cut by " << cut;
            EXPECT_NE(GdiplusDiagnostics::LastError().find("ends before"), std::string::npos)
                << GdiplusDiagnostics::LastError();
        }
}

namespace {

// What the process writes to standard error while Run runs.
template <typename Step> std::string StandardErrorOf(Step Run)
{
    QTemporaryFile capture;
    if (!capture.open())
        return "cannot capture standard error";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ::dup2(capture.handle(), STDERR_FILENO);
    Run();
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    capture.seek(0);
    return capture.readAll().toStdString();
}

// An icon of one entry, the PNG file, whose directory gives the size byte Said.
QByteArray IconOfPng(const QByteArray& Png, int Said)
{
    QByteArray icon;
    Put16(icon, 0);
    Put16(icon, 1);
    Put16(icon, 1);
    icon.append(static_cast<char>(Said));
    icon.append(static_cast<char>(Said));
    icon.append('\0');
    icon.append('\0');
    Put16(icon, 1);
    Put16(icon, 32);
    Put32(icon, static_cast<std::uint32_t>(Png.size()));
    Put32(icon, 6 + 16);
    return icon + Png;
}

} // namespace

// An icon whose PNG entry holds more pixels than its directory says (the byte can say at most
// 256, as 0) shows the PNG at its own size, and nothing is printed meanwhile.
TEST_F(GdiplusTest, IconShowsItsPngEntryAtThePngsOwnSize)
{
    for (const int side : {256, 512, 1000, 4000})
        for (const int said : {0, 255, 48}) {
            SCOPED_TRACE(std::to_string(side) + " pixels, said " + std::to_string(said));
            const QByteArray png = EncodePicture(QuadrantPicture(side, side), "png");
            const std::string path = Folder() + "/p.ico";
            ASSERT_TRUE(WriteBytes(path, IconOfPng(png, said)));
            GpStatus status = GenericError;
            QImage drawn;
            QSize size;
            const std::string printed = StandardErrorOf([&] {
                const GpImagePtr image = Load(path, &status);
                if (status != Ok)
                    return;
                size = StoredSize(image.get());
                drawn = WhiteSurface(64, 64);
                status = DrawStretched(image.get(), drawn);
            });
            EXPECT_EQ(printed, "");
            ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
            EXPECT_EQ(size, QSize(side, side));
            for (const int y : {8, 56})
                for (const int x : {8, 56})
                    EXPECT_LE(ColourDistance(drawn.pixel(x, y), QuadrantColours[(y < 32 ? 0 : 2) + (x < 32 ? 0 : 1)]), 1)
                        << "at " << x << "," << y;
        }
}

namespace {

// An icon of one 32-bit bitmap entry: pixel (X, Y) stores Pixel(X, Y) as 0xAARRGGBB, and its
// mask bit is Masked(X, Y).
QByteArray IconOfBitmap(int Width, int Height, const std::function<std::uint32_t(int, int)>& Pixel,
                        const std::function<bool(int, int)>& Masked)
{
    QByteArray entry;
    for (const std::uint32_t value : {40u, static_cast<std::uint32_t>(Width), static_cast<std::uint32_t>(2 * Height)})
        Put32(entry, value);
    Put16(entry, 1);
    Put16(entry, 32);
    entry.append(QByteArray(24, '\0'));
    for (int y = Height - 1; y >= 0; --y)
        for (int x = 0; x < Width; ++x)
            Put32(entry, Pixel(x, y));
    const int maskStride = (Width + 31) / 32 * 4;
    for (int y = Height - 1; y >= 0; --y) {
        QByteArray row(maskStride, '\0');
        for (int x = 0; x < Width; ++x)
            if (Masked(x, y))
                row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
        entry.append(row);
    }
    QByteArray icon;
    Put16(icon, 0);
    Put16(icon, 1);
    Put16(icon, 1);
    icon.append(static_cast<char>(Width));
    icon.append(static_cast<char>(Height));
    icon.append(QByteArray(2, '\0'));
    Put16(icon, 1);
    Put16(icon, 32);
    Put32(icon, static_cast<std::uint32_t>(entry.size()));
    Put32(icon, 6 + 16);
    return icon + entry;
}

} // namespace

// A 32-bit icon's opacity is in its pixels, and its mask is not looked at; unless no pixel has
// any opacity, as icons written before they had it: then the mask says what is transparent.
TEST_F(GdiplusTest, ThirtyTwoBitIconTakesItsOpacityFromThePixelsOrElseTheMask)
{
    const auto leftHalf = [](int X, int) { return X < 4; };
    const struct
    {
        const char* name;
        std::uint32_t alpha;
        bool leftShows, rightShows;
    } cases[] = {{"opaque pixels, half masked", 0xFF000000u, true, true},
                 {"pixels without opacity, half masked", 0, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Folder() + "/p.ico";
        ASSERT_TRUE(WriteBytes(path, IconOfBitmap(8, 6, [&](int, int) { return c.alpha | 0x1030C0u; }, leftHalf)));
        GpStatus status = GenericError;
        const QImage drawn = DrawnAtStoredSize(path, &status);
        ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
                EXPECT_EQ(drawn.pixel(x, y) & 0xFFFFFF, (x < 4 ? c.leftShows : c.rightShows) ? 0x1030C0u : 0xFFFFFFu)
                    << "at " << x << "," << y;
    }
}

// A run-length bitmap of BMP Suite's cut before its end-of-picture code, by a few bytes or by
// half its stream, is white, and says why.
TEST_F(GdiplusTest, RunLengthBitmapCutShortIsWhite)
{
    for (const char* name : {"pal4rle.bmp", "pal8rle.bmp"}) {
        QFile file(QStringLiteral(PROJECT1_TEST_DATA "/bmpsuite/g/") + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray whole = file.readAll();
        for (const qsizetype cut : {qsizetype{2}, qsizetype{7}, (whole.size() - 1078) / 2}) {
            QImage surface(20, 20, QImage::Format_RGB32);
            EXPECT_NE(DrawBytes(Folder() + "/cut.bmp", whole.left(whole.size() - cut), surface), Ok)
                << name << " cut by " << cut;
            EXPECT_TRUE(AllWhite(surface)) << name << " cut by " << cut;
            EXPECT_NE(GdiplusDiagnostics::LastError().find("ends before"), std::string::npos)
                << GdiplusDiagnostics::LastError();
        }
    }
}

namespace {

// The most memory the process has held so far.
long PeakKibibytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

// A 32-bit icon entry whose header claims a row of 4 GB, where the file holds 200 bytes, is
// white, found before anything of the claimed size is allocated.
TEST_F(GdiplusTest, IconClaimingMorePixelsThanItHoldsIsWhite)
{
    QByteArray icon = IconOfBitmap(8, 6, [](int, int) { return 0u; }, [](int, int) { return false; });
    const QByteArray claimed = [] {
        QByteArray size;
        Put32(size, 0x3FFFFFF0);
        Put32(size, 2 * 1);
        return size;
    }();
    icon.replace(6 + 16 + 4, claimed.size(), claimed);
    QImage surface(20, 20, QImage::Format_RGB32);
    const long peakBefore = PeakKibibytes();
    EXPECT_NE(DrawBytes(Folder() + "/claims.ico", icon, surface), Ok);
    EXPECT_LT(PeakKibibytes() - peakBefore, 256 * 1024) << "KiB more at the peak";
    EXPECT_TRUE(AllWhite(surface));
    EXPECT_NE(GdiplusDiagnostics::LastError().find("ends before"), std::string::npos) << GdiplusDiagnostics::LastError();
}

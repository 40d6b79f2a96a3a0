// Pictures of every format at sizes around and far beyond what a paint could once decode, made
// at test time as two bands that compress to almost nothing: each shows its bands. Beside them,
// the same formats cut short or damaged, each white; and files made to cost, each with the
// outcome it must have.

#include "CodecWriters.h"
#include "CostlyFiles.h"
#include "gdiplus/DecodeOptions.h"
#include "GdiplusTesting.h"
#include "JpegFixtures.h"

#include <QFile>
#include <QTemporaryDir>

#include <functional>
#include <ostream>

namespace {

constexpr Bands Striped{qRgb(200, 40, 40), qRgb(30, 60, 190)};

std::string Written(const std::string& Path, const QByteArray& Bytes)
{
    return !Bytes.isEmpty() && WriteBytes(Path, Bytes) ? Path : std::string();
}

// A JPEG of the bands, its rows written one at a time.
QByteArray BandsJpeg(int Width, int Height, Bands Colours, bool Progressive)
{
    JpegRecipe recipe;
    recipe.Progressive = Progressive;
    return MakeJpegRows(Width, Height, recipe, [&](int Y, unsigned char* Row) {
        const QRgb colour = Colours.At(Y, Height);
        for (int x = 0; x < Width; ++x) {
            Row[3 * x] = static_cast<unsigned char>(qRed(colour));
            Row[3 * x + 1] = static_cast<unsigned char>(qGreen(colour));
            Row[3 * x + 2] = static_cast<unsigned char>(qBlue(colour));
        }
    });
}

enum class Format { Png, Gif, Tiff, Webp, Jpeg, Bmp };

// The one choice of its format's writer that sets a case apart.
enum class Option { None, SixteenBits, Interlaced, Tiled, PrivateTag, Lossy, Progressive };

// The bands as a file of the format, written into Folder; its path, or "" when it could not be.
std::string WriteBands(const std::string& Folder, Format Kind, Option Choice, int Width, int Height)
{
    switch (Kind) {
    case Format::Png:
        return Written(Folder + "/p.png", BandsPng(Width, Height, Striped, Choice == Option::SixteenBits ? 16 : 8,
                                                   Choice == Option::Interlaced));
    case Format::Gif: return Written(Folder + "/p.gif", BandsGif(Width, Height, Striped, Choice == Option::Interlaced));
    case Format::Tiff: {
        const std::string path = Folder + "/p.tif";
        return WriteBandsTiff(path, Width, Height, Striped, Choice == Option::Tiled, Choice == Option::PrivateTag)
                   ? path
                   : std::string();
    }
    case Format::Webp: return Written(Folder + "/p.webp", BandsWebp(Width, Height, Striped, Choice == Option::Lossy));
    case Format::Jpeg:
        return Written(Folder + "/p.jpg", BandsJpeg(Width, Height, Striped, Choice == Option::Progressive));
    case Format::Bmp: {
        QImage picture(Width, Height, QImage::Format_RGB888);
        picture.fill(Striped.Top);
        QPainter(&picture).fillRect(0, Height / 2, Width, Height - Height / 2, QColor(Striped.Bottom));
        return WriteImage(Folder, "p.bmp", picture, "bmp");
    }
    }
    return {};
}

struct LargeCase
{
    const char* name;
    int width, height;
    Format format;
    Option option = Option::None;
};

void PrintTo(const LargeCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

// 6000 x 6000 is past the 128 MB a reader once allowed; 16000 x 16000 is a gigabyte at full size.
const LargeCase largeCases[] = {
    {"png_6000x6000", 6000, 6000, Format::Png},
    {"png_12000x12000", 12000, 12000, Format::Png},
    {"png_1100000x48", 1100000, 48, Format::Png}, // wider than libpng lets a picture be unless told
    {"png16_6000x6000", 6000, 6000, Format::Png, Option::SixteenBits},
    {"interlaced_png_8000x6000", 8000, 6000, Format::Png, Option::Interlaced},
    {"gif_6000x6000", 6000, 6000, Format::Gif},
    {"gif_16000x12000", 16000, 12000, Format::Gif},
    {"interlaced_gif_8192x8192", 8192, 8192, Format::Gif, Option::Interlaced},
    {"strip_tiff_6000x6000", 6000, 6000, Format::Tiff},
    {"strip_tiff_16000x16000", 16000, 16000, Format::Tiff},
    {"tiled_tiff_16000x16000", 16000, 16000, Format::Tiff, Option::Tiled},
    {"tiff_with_a_private_tag_640x480", 640, 480, Format::Tiff, Option::PrivateTag}, // libtiff warns of the tag
    {"webp_6000x6000", 6000, 6000, Format::Webp},
    {"webp_8192x8192", 8192, 8192, Format::Webp},
    {"lossy_webp_16383x16383", 16383, 16383, Format::Webp, Option::Lossy},
    {"bmp_7000x7000", 7000, 7000, Format::Bmp}, // its rows read a mebibyte at a time, bottom row first
    {"jpeg_16000x16000", 16000, 16000, Format::Jpeg},
    // Its coefficients, all of them held: 144 MB of the budget.
    {"progressive_jpeg_8000x6000", 8000, 6000, Format::Jpeg, Option::Progressive},
};

class EveryLargePicture : public GdiplusTest, public testing::WithParamInterface<LargeCase>
{
};

} // namespace

TEST_P(EveryLargePicture, ShowsItsBands)
{
    const LargeCase& c = GetParam();
    const std::string path = WriteBands(Folder(), c.format, c.option, c.width, c.height);
    ASSERT_FALSE(path.empty()) << "could not write " << c.name;
    GpStatus status = GenericError;
    const GpImagePtr image = Load(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(image.get()), QSize(c.width, c.height));
    QImage surface = WhiteSurface(64, 48);
    ASSERT_EQ(DrawStretched(image.get(), surface), Ok) << GdiplusDiagnostics::LastError();
    for (const int x : {2, 32, 61}) {
        EXPECT_LE(ColourDistance(surface.pixel(x, 4), Striped.Top), 1) << "at " << x << ",4";
        EXPECT_LE(ColourDistance(surface.pixel(x, 43), Striped.Bottom), 1) << "at " << x << ",43";
    }
}

INSTANTIATE_TEST_SUITE_P(GdiplusLargePictures, EveryLargePicture, testing::ValuesIn(largeCases),
                         [](const testing::TestParamInfo<LargeCase>& c) { return std::string(c.param.name); });

// Decoded whole, 12000 x 12000 would be 576 MB, more than a paint may use; its rows go to the
// averager as they come, so that it shows at its full size too.
TEST_F(GdiplusTest, LargeJpegShowsWithoutShrinkOnLoad)
{
    const std::string path = WriteBands(Folder(), Format::Jpeg, Option::None, 12000, 12000);
    ASSERT_FALSE(path.empty());
    const GpImagePtr image = Load(path);
    ASSERT_TRUE(image) << GdiplusDiagnostics::LastError();
    QImage surface = WhiteSurface(64, 48);
    GdiplusDecodeOptions::SetShrinkOnLoad(false);
    const GpStatus status = DrawStretched(image.get(), surface);
    GdiplusDecodeOptions::SetShrinkOnLoad(true);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_LE(ColourDistance(surface.pixel(32, 4), Striped.Top), 1);
    EXPECT_LE(ColourDistance(surface.pixel(32, 43), Striped.Bottom), 1);
}

namespace {

// A small picture of the format, with detail, as its library or Qt writes it.
struct DamageCase
{
    const char* name;
    std::function<QByteArray()> encode;
    bool corruptible; // whether flipped bytes in the middle are sure to be noticed
};

void PrintTo(const DamageCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

// The bytes of a TIFF written by libtiff, which writes only to files: in a folder of this call's
// own, since the test processes run side by side.
QByteArray TiffBytes(bool Tiled)
{
    const QTemporaryDir folder;
    if (!folder.isValid())
        return {};
    const std::string path = folder.filePath("d.tif").toStdString();
    if (!WriteBandsTiff(path, 600, 400, Striped, Tiled))
        return {};
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const DamageCase damageCases[] = {
    {"png", [] { return EncodePicture(DetailedPicture(64, 48), "png"); }, true},
    {"interlaced_png", [] { return BandsPng(64, 48, Striped, 8, true); }, true},
    {"png16", [] { return BandsPng(64, 48, Striped, 16); }, true},
    {"gif", [] { return EncodeGif({DetailedPicture(64, 48)}); }, false},
    {"interlaced_gif", [] { return BandsGif(64, 48, Striped, true); }, false},
    {"strip_tiff", [] { return TiffBytes(false); }, true},
    {"tiled_tiff", [] { return TiffBytes(true); }, true},
    {"lossy_webp", [] { return EncodePicture(DetailedPicture(64, 48), "webp", 75); }, false},
    {"lossless_webp", [] { return BandsWebp(64, 48, Striped); }, false},
    // Two mebibytes: the cuts at 60 and 90 % fall after the first of the reads that feed libwebp.
    {"lossy_webp_read_in_several_feeds", [] { return LossyWebp(DetailedPicture(3000, 2000), 100); }, false},
    // Each macroblock row reads its coefficients from the next of eight partitions.
    {"lossy_webp_of_eight_token_partitions", [] { return LossyWebp(DetailedPicture(320, 240), 90, 3); }, false},
    {"bmp", [] { return EncodePicture(DetailedPicture(64, 48), "bmp"); }, false},
};

class EveryDamagedFormat : public GdiplusTest, public testing::WithParamInterface<DamageCase>
{
};

} // namespace

TEST_P(EveryDamagedFormat, WholeDrawsCutOrFlippedDrawsWhite)
{
    const DamageCase& c = GetParam();
    const QByteArray whole = c.encode();
    ASSERT_GT(whole.size(), 64) << "could not make the " << c.name << " picture";
    const std::string path = Folder() + "/damaged";
    QImage surface(32, 24, QImage::Format_RGB32);
    ASSERT_EQ(DrawBytes(path, whole, surface), Ok) << GdiplusDiagnostics::LastError();
    EXPECT_FALSE(AllWhite(surface));

    for (const double part : {0.3, 0.6, 0.9}) {
        const QByteArray cut = whole.left(static_cast<qsizetype>(whole.size() * part));
        EXPECT_NE(DrawBytes(path, cut, surface), Ok) << "cut to " << part;
        EXPECT_TRUE(AllWhite(surface)) << "cut to " << part << " drew part of the picture";
        EXPECT_FALSE(GdiplusDiagnostics::LastError().empty());
    }
    if (c.corruptible) {
        QByteArray flipped = whole;
        for (qsizetype at = whole.size() / 2; at < whole.size() / 2 + 24; ++at)
            flipped[at] = static_cast<char>(~flipped[at]);
        EXPECT_NE(DrawBytes(path, flipped, surface), Ok) << "with flipped bytes";
        EXPECT_TRUE(AllWhite(surface)) << "drew a damaged picture";
    }
}

INSTANTIATE_TEST_SUITE_P(GdiplusDamagedFormats, EveryDamagedFormat, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<DamageCase>& c) { return std::string(c.param.name); });

namespace {

class GdiplusWebpFiles : public GdiplusTest
{
};

} // namespace

// A lossy WebP followed by a metadata chunk of 600 MiB, more than a paint may use (the file is
// sparse, so it costs no disk): the paint reads the picture's data and never what follows it.
TEST_F(GdiplusWebpFiles, MetadataAfterThePictureCostsNothing)
{
    const QByteArray picture = LossyWebp(DetailedPicture(64, 48), 75);
    ASSERT_EQ(picture.mid(12, 4), "VP8 ");
    constexpr std::int64_t metadataBytes = std::int64_t{600} << 20;
    const std::int64_t fileBytes = picture.size() + 8 + metadataBytes;
    QByteArray head = picture + "XMP " + QByteArray(4, '\0');
    for (int i = 0; i < 4; ++i) {
        head[4 + i] = static_cast<char>((fileBytes - 8) >> (8 * i));
        head[picture.size() + 4 + i] = static_cast<char>(metadataBytes >> (8 * i));
    }
    const std::string path = Folder() + "/tagged.webp";
    ASSERT_TRUE(WriteBytes(path, head));
    ASSERT_TRUE(QFile::resize(QString::fromStdString(path), fileBytes));
    QImage surface = WhiteSurface(32, 24);
    ASSERT_EQ(LoadAndDraw(path, surface), Ok) << GdiplusDiagnostics::LastError();
    EXPECT_FALSE(AllWhite(surface));
}

// Names the case in test output.
void PrintTo(const CostlyFile& File, std::ostream* Out)
{
    *Out << File.Name;
}

namespace {

class EveryCostlyFile : public GdiplusTest, public testing::WithParamInterface<CostlyFile>
{
};

} // namespace

TEST_P(EveryCostlyFile, HasItsOutcome)
{
    const CostlyFile& c = GetParam();
    const QByteArray bytes = c.Make();
    ASSERT_FALSE(bytes.isEmpty()) << "could not make " << c.Name;
    QImage surface(32, 24, QImage::Format_RGB32);
    const GpStatus status = DrawBytes(Folder() + "/costly", bytes, surface);
    ASSERT_EQ(status, c.Status) << GdiplusDiagnostics::LastError();
    if (c.Status == Ok) {
        EXPECT_LE(ColourDistance(surface.pixel(16, 12), CostlyColour), 1);
    } else {
        EXPECT_TRUE(AllWhite(surface));
        EXPECT_FALSE(GdiplusDiagnostics::LastError().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(GdiplusCostlyFiles, EveryCostlyFile, testing::ValuesIn(AllCostlyFiles),
                         [](const testing::TestParamInfo<CostlyFile>& c) { return std::string(c.param.Name); });

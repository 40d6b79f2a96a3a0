// Decoding: every format the program reads, drawn stretched; what metadata is not allowed to
// change; the file as it was when loaded; and the JPEG decode at a fraction of the size, which
// must look like a full decode scaled down.

#include "gdiplus/DecodeOptions.h"
#include "GdiplusTesting.h"
#include "gdiplus/formats/ImageDecoder.h"
#include "gdiplus/formats/JpegDecoder.h"

#include <QColorSpace>
#include <QDir>

#include <turbojpeg.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>

#include <unistd.h>

namespace {

// A CMYK JPEG of the picture, as print workflows write them: Adobe's inverted CMYK, where 255
// is no ink, so that bytes (R, G, B, 255) stand for the colour (R, G, B).
QByteArray CmykJpeg(const QImage& Picture)
{
    std::vector<unsigned char> cmyk;
    for (int y = 0; y < Picture.height(); ++y)
        for (int x = 0; x < Picture.width(); ++x) {
            const QRgb colour = Picture.pixel(x, y);
            cmyk.insert(cmyk.end(), {static_cast<unsigned char>(qRed(colour)),
                                     static_cast<unsigned char>(qGreen(colour)),
                                     static_cast<unsigned char>(qBlue(colour)), 255});
        }
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (tjCompress2(handle.get(), cmyk.data(), Picture.width(), 0, Picture.height(), TJPF_CMYK, &jpeg, &size,
                    TJSAMP_444, 95, 0) != 0)
        return {};
    const QByteArray bytes(reinterpret_cast<const char*>(jpeg), static_cast<qsizetype>(size));
    tjFree(jpeg);
    return bytes;
}

// The JPEG with an Exif block right after its start marker that asks for a quarter turn
// clockwise (orientation 6).
QByteArray WithExifOrientation(const QByteArray& Jpeg)
{
    const QByteArray exif("\xFF\xE1\x00\x22"
                          "Exif\x00\x00"
                          "II\x2A\x00\x08\x00\x00\x00"        // little-endian TIFF header, first IFD at 8
                          "\x01\x00"                          // one entry
                          "\x12\x01\x03\x00\x01\x00\x00\x00" // orientation, one SHORT
                          "\x06\x00\x00\x00"                  // value 6
                          "\x00\x00\x00\x00",                 // no further IFD
                          36);
    return Jpeg.left(2) + exif + Jpeg.mid(2);
}

// The grey level Qt gives the colour when it writes a grey picture.
QRgb GreyOf(QRgb Colour)
{
    QImage pixel(1, 1, QImage::Format_RGB32);
    pixel.fill(Colour);
    return pixel.convertToFormat(QImage::Format_Grayscale8).pixel(0, 0);
}

struct FormatCase
{
    const char* name;
    // Writes the quadrant pattern of the size into the folder; returns the path.
    std::function<std::string(const std::string& Folder, int Width, int Height)> write;
    int tolerance; // how far a lossy format may stray from the quadrant colours
    bool grey;     // stored as grey levels
};

std::string WriteBytesTo(const std::string& Folder, const char* Name, const QByteArray& Bytes)
{
    const std::string path = Folder + "/" + Name;
    return !Bytes.isEmpty() && WriteBytes(path, Bytes) ? path : std::string();
}

const FormatCase formatCases[] = {
    {"jpeg", [](const std::string& f, int w, int h) { return WritePicture(f, "p.jpg", "jpeg", w, h); }, 12, false},
    {"progressive_jpeg",
     [](const std::string& f, int w, int h) {
         return WriteImage(f, "p.jpg", QuadrantPicture(w, h), "jpeg", 95, true);
     },
     12, false},
    {"grey_jpeg",
     [](const std::string& f, int w, int h) {
         return WriteImage(f, "p.jpg", QuadrantPicture(w, h).convertToFormat(QImage::Format_Grayscale8), "jpeg");
     },
     4, true},
    {"cmyk_jpeg", [](const std::string& f, int w, int h) { return WriteBytesTo(f, "p.jpg", CmykJpeg(QuadrantPicture(w, h))); },
     12, false},
    {"png", [](const std::string& f, int w, int h) { return WritePicture(f, "p.png", "png", w, h); }, 0, false},
    {"bmp", [](const std::string& f, int w, int h) { return WritePicture(f, "p.bmp", "bmp", w, h); }, 0, false},
    {"gif", [](const std::string& f, int w, int h) { return WritePicture(f, "p.gif", "gif", w, h); }, 0, false},
    {"ico", [](const std::string& f, int w, int h) { return WritePicture(f, "p.ico", "ico", w, h); }, 0, false},
    {"tiff", [](const std::string& f, int w, int h) { return WritePicture(f, "p.tif", "tiff", w, h); }, 0, false},
    {"webp", [](const std::string& f, int w, int h) { return WritePicture(f, "p.webp", "webp", w, h); }, 0, false},
};

void PrintTo(const FormatCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

class EveryFormat : public GdiplusTest, public testing::WithParamInterface<FormatCase>
{
};

} // namespace

// The quadrants of a 64 x 48 picture stretched over a tall, narrow surface land in the matching
// quarters of it, in the picture's own colours, and the whole surface agrees with Qt's reader
// plus smooth scaling.
TEST_P(EveryFormat, DecodesToItsStoredSizeAndStretchesQuadrantsIntoPlace)
{
    const FormatCase& c = GetParam();
    const std::string path = c.write(Folder(), 64, 48);
    ASSERT_FALSE(path.empty()) << "could not write the " << c.name << " picture";
    GpStatus status = GenericError;
    const GpImagePtr image = Load(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(image.get()), QSize(64, 48));

    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_BGR888}) {
        QImage surface = WhiteSurface(50, 90, format);
        ASSERT_EQ(DrawStretched(image.get(), surface), Ok) << GdiplusDiagnostics::LastError();
        for (const double fy : {0.1, 0.4, 0.6, 0.9})
            for (const double fx : {0.1, 0.4, 0.6, 0.9}) {
                const QRgb colour = QuadrantColours[(fy < 0.5 ? 0 : 2) + (fx < 0.5 ? 0 : 1)];
                const QRgb expected = c.grey ? GreyOf(colour) : colour;
                const int x = static_cast<int>(fx * surface.width()), y = static_cast<int>(fy * surface.height());
                EXPECT_LE(ColourDistance(surface.pixel(x, y), expected), c.tolerance)
                    << "at " << x << "," << y << " on format " << format;
            }
        const SurfaceDifference difference = Compare(surface, ReferenceDraw(path, surface.size(), format));
        EXPECT_LE(difference.Largest, 2) << "against Qt's reader, on format " << format;
    }
}

INSTANTIATE_TEST_SUITE_P(GdiplusFormats, EveryFormat, testing::ValuesIn(formatCases),
                         [](const testing::TestParamInfo<FormatCase>& format) { return std::string(format.param.name); });

using GdiplusDecode = GdiplusTest;

TEST_F(GdiplusDecode, AnAnimatedGifShowsItsFirstFrame)
{
    const QImage second(32, 32, QImage::Format_RGB32);
    QImage solid = second;
    solid.fill(qRgb(10, 10, 10));
    const std::string path = Folder() + "/animated.gif";
    ASSERT_TRUE(WriteBytes(path, EncodeGif({QuadrantPicture(32, 32), solid})));
    QImageReader check(QString::fromStdString(path));
    ASSERT_EQ(check.imageCount(), 2) << "the fixture is not animated";

    QImage surface = WhiteSurface(32, 32);
    ASSERT_EQ(LoadAndDraw(path, surface), Ok);
    EXPECT_EQ(surface.pixel(4, 4), QuadrantColours[0]);
    EXPECT_EQ(surface.pixel(28, 28), QuadrantColours[3]);
}

TEST_F(GdiplusDecode, TransparentPixelsLeaveWhatIsThere)
{
    // Left third opaque, middle third half transparent, right third clear; all of one red.
    QImage picture(30, 10, QImage::Format_ARGB32);
    for (int x = 0; x < 30; ++x)
        for (int y = 0; y < 10; ++y)
            picture.setPixel(x, y, qRgba(200, 0, 0, x < 10 ? 255 : x < 20 ? 128 : 0));
    const std::string path = WriteImage(Folder(), "clear.png", picture, "png");
    QImage surface(30, 10, QImage::Format_RGB32);
    surface.fill(qRgb(0, 0, 255));
    ASSERT_EQ(LoadAndDraw(path, surface), Ok);
    EXPECT_EQ(surface.pixel(5, 5), qRgb(200, 0, 0));
    EXPECT_LE(ColourDistance(surface.pixel(15, 5), qRgb(100, 0, 127)), 2);
    EXPECT_EQ(surface.pixel(25, 5), qRgb(0, 0, 255));
}

// Neither the rotation asked for by Exif or TIFF tags nor an embedded colour profile changes
// the picture: the size is as stored and the pixels are the stored values.
TEST_F(GdiplusDecode, OrientationTagsAndColourProfilesAreNotApplied)
{
    const std::string jpeg = Folder() + "/turned.jpg";
    ASSERT_TRUE(WriteBytes(jpeg, WithExifOrientation(EncodePicture(QuadrantPicture(64, 32), "jpeg"))));
    std::string tiff;
    {
        QImageWriter writer(QString::fromStdString(Folder() + "/turned.tif"), "tiff");
        writer.setTransformation(QImageIOHandler::TransformationRotate90);
        ASSERT_TRUE(writer.write(QuadrantPicture(64, 32)));
        tiff = Folder() + "/turned.tif";
    }
    for (const std::string& path : {jpeg, tiff}) {
        QImageReader turning(QString::fromStdString(path));
        turning.setAutoTransform(true);
        ASSERT_EQ(turning.read().size(), QSize(32, 64)) << path << " does not ask for a turn";

        const GpImagePtr image = Load(path);
        ASSERT_TRUE(image) << path;
        EXPECT_EQ(StoredSize(image.get()), QSize(64, 32)) << path;
        QImage surface = WhiteSurface(64, 32);
        ASSERT_EQ(DrawStretched(image.get(), surface), Ok) << path;
        EXPECT_LE(ColourDistance(surface.pixel(8, 8), QuadrantColours[0]), 12) << path;
        EXPECT_LE(ColourDistance(surface.pixel(56, 8), QuadrantColours[1]), 12) << path;
        EXPECT_LE(ColourDistance(surface.pixel(8, 24), QuadrantColours[2]), 12) << path;
    }

    QImage wide(8, 8, QImage::Format_RGB32);
    wide.fill(qRgb(200, 50, 50));
    wide.setColorSpace(QColorSpace::AdobeRgb);
    const std::string png = WriteImage(Folder(), "profile.png", wide, "png");
    const QImage stored(QString::fromStdString(png));
    ASSERT_TRUE(stored.colorSpace().isValid()) << "the fixture carries no profile";
    ASSERT_NE(stored.convertedToColorSpace(QColorSpace::SRgb).pixel(0, 0), qRgb(200, 50, 50));
    QImage surface = WhiteSurface(8, 8);
    ASSERT_EQ(LoadAndDraw(png, surface), Ok);
    EXPECT_EQ(surface.pixel(4, 4), qRgb(200, 50, 50));
}

// The load keeps the file it opened: a file replaced by a rename still draws as it was, a new
// load sees the new file, and one removed from disk still draws. A file rewritten in place is read
// as it is then: cut short, it draws white.
TEST_F(GdiplusDecode, TheFileOpenedAtTheLoadIsTheOneDrawn)
{
    for (const char* format : {"jpeg", "png", "gif", "tiff", "webp"}) {
        const std::string path = WritePicture(Folder(), std::string("p.") + format, format, 32, 32);
        const GpImagePtr before = Load(path);
        ASSERT_TRUE(before) << format;
        // The same pattern turned half round, so every quadrant changes colour, put in place
        // by a rename.
        const std::string next = WriteImage(Folder(), std::string("next.") + format,
                                            QuadrantPicture(32, 32).mirrored(true, true), format);
        ASSERT_FALSE(next.empty());
        ASSERT_EQ(std::rename(next.c_str(), path.c_str()), 0);

        QImage surface = WhiteSurface(32, 32);
        ASSERT_EQ(DrawStretched(before.get(), surface), Ok) << format << ": " << GdiplusDiagnostics::LastError();
        EXPECT_LE(ColourDistance(surface.pixel(4, 4), QuadrantColours[0]), 12) << format;

        const GpImagePtr after = Load(path);
        ASSERT_TRUE(after) << format;
        ASSERT_EQ(DrawStretched(after.get(), surface), Ok) << format;
        EXPECT_LE(ColourDistance(surface.pixel(4, 4), QuadrantColours[3]), 12) << format;

        // Gone from disk, the loaded image still draws.
        ASSERT_TRUE(QFile::remove(QString::fromStdString(path)));
        surface = WhiteSurface(32, 32);
        ASSERT_EQ(DrawStretched(after.get(), surface), Ok) << format;
        EXPECT_LE(ColourDistance(surface.pixel(4, 4), QuadrantColours[3]), 12) << format;

        // Cut to its first bytes where it lies, the file no longer decodes.
        const std::string cut = WritePicture(Folder(), std::string("cut.") + format, format, 32, 32);
        const GpImagePtr whole = Load(cut);
        ASSERT_TRUE(whole) << format;
        ASSERT_EQ(::truncate(cut.c_str(), 40), 0);
        surface = WhiteSurface(32, 32);
        EXPECT_NE(DrawStretched(whole.get(), surface), Ok) << format;
        EXPECT_TRUE(AllWhite(surface)) << format;
    }
}

TEST_F(GdiplusDecode, PathsAreUtf16AndRelativeToTheCurrentDirectoryOfTheMoment)
{
    const std::string name = "モザイク処理.png";
    ASSERT_FALSE(WritePicture(Folder(), name, "png", 16, 8).empty());
    const QString start = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(Folder())));
    GpStatus status = GenericError;
    const GpImagePtr here = Load(name, &status);
    ASSERT_TRUE(QDir::setCurrent(start));
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(here.get()), QSize(16, 8));
    // From elsewhere the same relative name finds nothing.
    Load(name, &status);
    EXPECT_EQ(status, FileNotFound);
}

// 1/n decoding followed by area averaging gives what a full decode followed by smooth scaling
// gives, within a little rounding, for every scale the decode picks and a cut-out source.
TEST_F(GdiplusDecode, ScaledJpegDecodeLooksLikeFullDecodeThenSmoothScaling)
{
    const QImage picture = DetailedPicture(1200, 900);
    const std::string baseline = WriteImage(Folder(), "baseline.jpg", picture, "jpeg", 90);
    const std::string progressive = WriteImage(Folder(), "progressive.jpg", picture, "jpeg", 90, true);
    struct Case
    {
        QSize destination;
        QRect source;
        int denominator; // the scale the decode must pick
    };
    const Case cases[] = {
        {{300, 200}, {0, 0, 1200, 900}, 2},
        {{150, 100}, {0, 0, 1200, 900}, 4},
        {{75, 50}, {0, 0, 1200, 900}, 8},
        {{320, 240}, {0, 0, 1200, 900}, 1},
        {{100, 75}, {300, 200, 600, 450}, 2},
    };
    for (const std::string& path : {baseline, progressive})
        for (const Case& c : cases) {
            ASSERT_EQ(JpegScaleDenominator(c.source.size(), c.destination), c.denominator);
            const GpImagePtr image = Load(path);
            ASSERT_TRUE(image);
            QImage shrunk = WhiteSurface(c.destination.width(), c.destination.height());
            QImage full = shrunk;
            ASSERT_EQ(Draw(image.get(), shrunk, shrunk.rect(), c.source), Ok);
            GdiplusDecodeOptions::SetShrinkOnLoad(false);
            const GpStatus status = Draw(image.get(), full, full.rect(), c.source);
            GdiplusDecodeOptions::SetShrinkOnLoad(true);
            ASSERT_EQ(status, Ok);

            const SurfaceDifference difference = Compare(shrunk, full);
            // The last block row and column of a 1/n decode stand for a part of n pixels, which
            // stretches the decoded picture by up to half a decoded pixel: a little blur.
            EXPECT_LE(difference.Mean, 2.0) << path << " 1/" << c.denominator;
            EXPECT_LE(difference.Largest, 16) << path << " 1/" << c.denominator;
            // And the full decode is Qt's reader's picture, smoothly scaled.
            if (c.source == QRect(0, 0, 1200, 900)) {
                EXPECT_LE(Compare(full, ReferenceDraw(path, c.destination)).Largest, 2) << path;
            }
        }
}

TEST(JpegScale, SmallestScaleThatStillCoversTwiceTheTarget)
{
    struct Case
    {
        QSize source, target;
        int denominator;
    };
    const Case cases[] = {
        {{6000, 4000}, {320, 240}, 8}, // 750 x 500 covers 640 x 480
        {{6000, 4000}, {400, 300}, 4}, // 750 x 500 does not cover 800 x 600; 1500 x 1000 does
        {{2560, 1920}, {320, 240}, 4},
        {{1280, 960}, {320, 240}, 2},  // exactly twice at 1/2
        {{1279, 960}, {320, 240}, 2},  // 1/2 rounds 639.5 up to 640
        {{1277, 960}, {320, 240}, 1},  // 639 falls short
        {{640, 480}, {320, 240}, 1},   // near the source: full size
        {{600, 400}, {320, 240}, 1},   // the sample picture into the panel
        {{320, 240}, {640, 480}, 1},   // enlarging
        {{6000, 4000}, {40, 3000}, 1}, // one direction needs it all
        {{6000, 4000}, {1, 1}, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JpegScaleDenominator(c.source, c.target), c.denominator)
            << c.source.width() << "x" << c.source.height() << " -> " << c.target.width() << "x"
            << c.target.height();
}

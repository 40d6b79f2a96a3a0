// Conformance with pictures no one here wrote: every file of BMP Suite (good, questionable and
// bad) drawn at its stored size over white and compared with the suite's reference pictures, or
// found white with a reason; and icons written by ImageMagick, compared with ImageMagick's own
// reading of them. Each case prints one row of the table: the file, what shows, how far it is
// from the reference, and why.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QFile>

#include <cstdio>
#include <ostream>

namespace {

const QString suite = QStringLiteral(PROJECT1_TEST_DATA "/bmpsuite/");

// A file of the suite, and what it must show: the reference pictures in html/ (separated by
// spaces) any one of which it must match within Tolerance, on every channel of every pixel, or
// none when it must be white, or "*" when it
// must show but the suite has no reference for it. Swapped: the reference with red and green exchanged.
struct SuiteCase
{
    const char* file;
    const char* references;
    int tolerance;
    const char* why;
    bool swapped = false;
};

void PrintTo(const SuiteCase& Case, std::ostream* Out)
{
    *Out << Case.file;
}

// Exact wherever the file stores 8-bit colours or colours of fewer bits (brought to full scale);
// 1 where it stores transparency, which is drawn over white after premultiplication, or channels
// wider than 8 bits, which the reference was made from with a rounding of its own.
const SuiteCase suiteCases[] = {
    {"g/pal1.bmp", "pal1.png", 0, "1 bit, black first"},
    {"g/pal1wb.bmp", "pal1.png", 0, "1 bit, white first"},
    {"g/pal1bg.bmp", "pal1bg.png", 0, "1 bit, two colours"},
    {"g/pal4.bmp", "pal4.png", 0, "4 bits"},
    {"g/pal4gs.bmp", "pal4gs.png", 0, "4 bits, grey"},
    {"g/pal4rle.bmp", "pal4.png", 0, "RLE4"},
    {"g/pal8.bmp", "pal8.png", 0, "8 bits"},
    {"g/pal8-0.bmp", "pal8.png", 0, "every field that may be 0 is 0"},
    {"g/pal8gs.bmp", "pal8gs.png", 0, "8 bits, grey"},
    {"g/pal8rle.bmp", "pal8.png", 0, "RLE8"},
    {"g/pal8w126.bmp", "pal8w126.png", 0, "rows padded by 2"},
    {"g/pal8w125.bmp", "pal8w125.png", 0, "rows padded by 3"},
    {"g/pal8w124.bmp", "pal8w124.png", 0, "rows not padded"},
    {"g/pal8topdown.bmp", "pal8.png", 0, "stored top-down"},
    {"g/pal8nonsquare.bmp", "pal8nonsquare-e.png", 0, "as stored: the density is not applied"},
    {"g/pal8os2.bmp", "pal8.png", 0, "OS/2 1 header, 3-byte palette"},
    {"g/pal8v4.bmp", "pal8.png", 0, "header of 108 bytes"},
    {"g/pal8v5.bmp", "pal8.png", 0, "header of 124 bytes"},
    {"g/rgb16.bmp", "rgb16.png", 0, "16 bits, 5-5-5 at full scale"},
    {"g/rgb16bfdef.bmp", "rgb16.png", 0, "16 bits, 5-5-5 by masks"},
    {"g/rgb16-565.bmp", "rgb16-565.png", 0, "16 bits, 5-6-5 by masks"},
    {"g/rgb16-565pal.bmp", "rgb16-565.png", 0, "5-6-5 with an unused palette"},
    {"g/rgb24.bmp", "rgb24.png", 0, "24 bits"},
    {"g/rgb24pal.bmp", "rgb24.png", 0, "24 bits with an unused palette"},
    {"g/rgb32.bmp", "rgb24.png", 0, "32 bits"},
    {"g/rgb32bfdef.bmp", "rgb24.png", 0, "32 bits, the usual masks"},
    {"g/rgb32bf.bmp", "rgb24.png", 0, "32 bits, masks in an unusual order"},

    {"q/pal1p1.bmp", "pal1p1.png", 0, "a palette of one colour"},
    {"q/pal2.bmp", "pal2.png", 0, "2 bits"},
    {"q/pal2color.bmp", "pal2color.png", 0, "2 bits, colours"},
    {"q/pal4rletrns.bmp", "pal4rletrns.png pal4rletrns-0.png pal4rletrns-b.png", 0,
     "RLE4 skipping pixels, left transparent"},
    {"q/pal4rlecut.bmp", "pal4rlecut.png pal4rlecut-0.png pal4rlecut-b.png", 0,
     "RLE4 ending rows early, the rest transparent"},
    {"q/pal8rletrns.bmp", "pal8rletrns.png pal8rletrns-0.png pal8rletrns-b.png", 0,
     "RLE8 skipping pixels, left transparent"},
    {"q/pal8rlecut.bmp", "pal8rlecut.png pal8rlecut-0.png pal8rlecut-b.png", 0,
     "RLE8 ending rows early, the rest transparent"},
    {"q/pal8offs.bmp", "pal8.png", 0, "unused bytes before the pixels"},
    {"q/pal8oversizepal.bmp", "pal8.png", 0, "300 colours: the first 256 used"},
    {"q/pal8os2-sz.bmp", "pal8.png", 0, "file size field gives the headers' size"},
    {"q/pal8os2-hs.bmp", "pal8.png", 0, "reserved fields set"},
    {"q/pal8os2sp.bmp", "pal8.png", 0, "a palette shorter than the depth allows"},
    {"q/pal8os2v2.bmp", "pal8.png", 0, "OS/2 2 header of 64 bytes"},
    {"q/pal8os2v2-16.bmp", "pal8.png", 0, "OS/2 2 header cut to 16 bytes"},
    {"q/pal8os2v2-sz.bmp", "pal8.png", 0, "OS/2 2, file size field gives the headers' size"},
    {"q/pal8os2v2-40sz.bmp", "pal8.png", 0, "OS/2 2 of 40 bytes, read as an info header"},
    {"q/rgb24rle24.bmp", "", 0, "OS/2 24-bit run lengths: not read"},
    {"q/pal1huffmsb.bmp", "", 0, "OS/2 Huffman compression: not read"},
    {"q/rgb16faketrns.bmp", "rgb16.png", 0, "the unused bit is not transparency"},
    {"q/rgb16-231.bmp", "rgb16-231.png", 0, "2-3-1 bits at full scale"},
    {"q/rgb16-3103.bmp", "rgb16-3103.png", 1, "3-10-3 bits at full scale"},
    {"q/rgba16-4444.bmp", "rgba16-4444.png", 1, "4-4-4-4 with transparency"},
    {"q/rgba16-5551.bmp", "rgba16-5551.png", 1, "5-5-5-1 with transparency"},
    {"q/rgba16-1924.bmp", "rgba16-1924.png", 1, "1-9-2-4 with transparency"},
    {"q/rgb24largepal.bmp", "rgb24.png", 0, "24 bits with 300 unused colours"},
    {"q/rgb24prof.bmp", "rgb24.png", 0, "an embedded profile, not applied"},
    {"q/rgb24prof2.bmp", "rgb24.png", 0, "as stored, red and green swapped: the profile is not applied", true},
    {"q/rgb24lprof.bmp", "rgb24.png", 0, "a linked profile, not applied"},
    {"q/rgb24jpeg.bmp", "rgb24.jpg", 0, "a JPEG file for its pixels, through the JPEG decoder"},
    {"q/rgb24png.bmp", "rgb24.png", 0, "a PNG file for its pixels, through the PNG decoder"},
    {"q/rgb32h52.bmp", "rgb24.png", 0, "header of 52 bytes with masks"},
    {"q/rgb32-xbgr.bmp", "rgb24.png", 0, "channels in the high bits"},
    {"q/rgb32fakealpha.bmp", "rgb24.png", 0, "the unused byte is not opacity"},
    {"q/rgb32-111110.bmp", "rgb24.png", 1, "11-11-10 bits"},
    {"q/rgb32-7187.bmp", "rgb32-7187.png", 1, "7-18-7 bits"},
    {"q/rgba32-1.bmp", "rgba32.png", 1, "8-8-8-8 with transparency"},
    {"q/rgba32-2.bmp", "rgba32.png", 1, "8-8-8-8 in an unusual order"},
    {"q/rgba32-1010102.bmp", "rgba32-1010102.png", 1, "10-10-10-2"},
    {"q/rgba32-81284.bmp", "rgba32-81284.png", 1, "8-12-8-4"},
    {"q/rgba32-61754.bmp", "rgba32-61754.png", 1, "6-17-5-4"},
    {"q/rgba32abf.bmp", "rgba32.png", 1, "alpha bit fields"},
    {"q/rgba32h56.bmp", "rgba32.png", 1, "header of 56 bytes with four masks"},
    {"q/rgba64.bmp", "", 0, "64 bits a pixel: not read"},

    {"b/badbitcount.bmp", "", 0, "a depth no bitmap has"},
    {"b/badbitssize.bmp", "pal1.png", 0, "odd only: the pixel size field is not needed and not used"},
    {"b/baddens1.bmp", "pal1.png", 0, "odd only: the density is not used"},
    {"b/baddens2.bmp", "pal1.png", 0, "odd only: the density is not used"},
    {"b/badfilesize.bmp", "pal1.png", 0, "odd only: the file size field is not used"},
    {"b/badheadersize.bmp", "", 0, "a header of no known size"},
    {"b/badpalettesize.bmp", "", 0, "a palette larger than the file has room for"},
    {"b/badplanes.bmp", "", 0, "more than one plane"},
    {"b/badrle4.bmp", "", 0, "runs past the picture"},
    {"b/badrle4bis.bmp", "", 0, "runs past the picture"},
    {"b/badrle4ter.bmp", "", 0, "runs past the picture"},
    {"b/badrle.bmp", "", 0, "runs past the picture"},
    {"b/badrlebis.bmp", "", 0, "runs past the picture"},
    {"b/badrleter.bmp", "", 0, "runs past the picture"},
    {"b/badwidth.bmp", "", 0, "a negative width"},
    {"b/pal8badindex.bmp", "*", 0, "odd only: indices past the palette show black"},
    {"b/reallybig.bmp", "", 0, "a size far beyond the file"},
    {"b/rgb16-880.bmp", "rgb16-880.png", 0, "odd only: no blue mask, blue is 0"},
    {"b/rletopdown.bmp", "", 0, "run lengths stored top-down"},
    {"b/shortfile.bmp", "", 0, "cut in its pixels"},
};

QImage SwappedRedGreen(const QImage& Picture)
{
    QImage swapped = Picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < swapped.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(swapped.scanLine(y));
        for (int x = 0; x < swapped.width(); ++x)
            row[x] = qRgba(qGreen(row[x]), qRed(row[x]), qBlue(row[x]), qAlpha(row[x]));
    }
    return swapped;
}

class BmpSuite : public GdiplusTest, public testing::WithParamInterface<SuiteCase>
{
};

} // namespace

TEST_P(BmpSuite, ShowsWhatTheReferenceShowsOrIsWhite)
{
    const SuiteCase& c = GetParam();
    const std::string path = (suite + QString::fromUtf8(c.file)).toStdString();
    const QStringList references = QString::fromUtf8(c.references).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (references.isEmpty()) {
        QImage surface = WhiteSurface(64, 64);
        EXPECT_NE(LoadAndDraw(path, surface), Ok) << c.file << " shows";
        const std::string reason = GdiplusDiagnostics::LastError();
        const std::string said = reason.rfind(path + ": ", 0) == 0 ? reason.substr(path.size() + 2) : reason;
        std::printf("| %-22s | white | | %s: %s |\n", c.file, c.why, said.c_str());
        EXPECT_TRUE(AllWhite(surface));
        EXPECT_FALSE(reason.empty());
        return;
    }
    GpStatus status = GenericError;
    const QImage drawn = DrawnAtStoredSize(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    if (references.front() == QStringLiteral("*")) {
        std::printf("| %-22s | shown | no reference | %s |\n", c.file, c.why);
        EXPECT_FALSE(AllWhite(drawn));
        return;
    }
    SurfaceDifference best{256, 256};
    QString matched;
    for (const QString& name : references) {
        QImage reference(suite + QStringLiteral("html/") + name);
        ASSERT_FALSE(reference.isNull()) << name.toStdString();
        if (c.swapped)
            reference = SwappedRedGreen(reference);
        const SurfaceDifference difference = Compare(drawn, OverWhite(reference));
        if (difference.Largest < best.Largest)
            best = difference, matched = name;
    }
    std::printf("| %-22s | shown | %s: largest %d, mean %.3f | %s |\n", c.file, qPrintable(matched), best.Largest,
                best.Mean, c.why);
    EXPECT_LE(best.Largest, c.tolerance) << "nearest " << matched.toStdString();
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, BmpSuite, testing::ValuesIn(suiteCases), [](const testing::TestParamInfo<SuiteCase>& c) {
    QString name = QString::fromUtf8(c.param.file);
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('-'), QLatin1Char('_')).chop(4);
    return name.toStdString();
});

namespace {

// An icon written by ImageMagick from a picture it made, 8 bits a channel, Side pixels a side
// (40 x 48 when 0), a gradient of colour one way and of opacity the other: written as an icon
// with Arguments, or, for sizes its icon writer refuses (over 256), written as a PNG file that
// an icon directory of our own holds, the directory giving the size as 0 (256).
struct IconCase
{
    const char* name;
    int side;
    QStringList arguments;
    bool wrapped;
};

void PrintTo(const IconCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

const IconCase iconCases[] = {
    {"bitmap_32_bits", 0, {}, false},
    {"bitmap_8_bits", 0, {QStringLiteral("-colors"), QStringLiteral("200")}, false},
    {"bitmap_4_bits", 0, {QStringLiteral("-colors"), QStringLiteral("16")}, false},
    {"bitmap_1_bit", 0, {QStringLiteral("-colors"), QStringLiteral("2")}, false},
    {"three_sizes", 0, {QStringLiteral("-define"), QStringLiteral("icon:auto-resize=48,32,16")}, false},
    {"png_256", 256, {}, false},
    {"png_512", 512, {}, true},
    {"png_1000", 1000, {}, true},
};

QByteArray IconHolding(const QByteArray& Png)
{
    QByteArray icon("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14);
    for (const qint64 value : {Png.size(), qint64{6 + 16}})
        for (int byte = 0; byte < 4; ++byte)
            icon.append(static_cast<char>((value >> (8 * byte)) & 0xFF));
    return icon + Png;
}

// What the first entry of the icon is, from its directory: "PNG" or the bitmap's depth.
QString FirstEntryKind(const QByteArray& Icon)
{
    const qint64 at = static_cast<unsigned char>(Icon.at(18)) | static_cast<unsigned char>(Icon.at(19)) << 8;
    if (Icon.mid(at, 4) == "\x89PNG")
        return QStringLiteral("PNG");
    return QStringLiteral("%1-bit bitmap").arg(static_cast<unsigned char>(Icon.at(at + 14)));
}

class ImageMagickIcon : public GdiplusTest, public testing::WithParamInterface<IconCase>
{
};

} // namespace

// Each icon shows its first entry at the entry's own size, as ImageMagick reads it: exactly,
// but for the rounding of partly transparent pixels laid over white.
TEST_P(ImageMagickIcon, ShowsWhatImageMagickReads)
{
    const IconCase& c = GetParam();
    ASSERT_TRUE(HaveTool(QStringLiteral("convert")));
    const QString folder = QString::fromStdString(Folder()), source = folder + QStringLiteral("/source.png"),
                  icon = folder + QStringLiteral("/icon.ico"), reference = folder + QStringLiteral("/reference.png");
    const QString size = c.side ? QStringLiteral("%1x%1").arg(c.side) : QStringLiteral("48x40");
    ASSERT_TRUE(RunTool(QStringLiteral("convert"),
                        {QStringLiteral("-size"), size, QStringLiteral("gradient:white-black"), QStringLiteral("-rotate"),
                         QStringLiteral("0"), QStringLiteral("("), QStringLiteral("-size"), size,
                         QStringLiteral("gradient:red-blue"), QStringLiteral("-rotate"), QStringLiteral("90"),
                         QStringLiteral(")"), QStringLiteral("+swap"), QStringLiteral("-alpha"), QStringLiteral("off"),
                         QStringLiteral("-compose"), QStringLiteral("copy_opacity"), QStringLiteral("-composite"),
                         QStringLiteral("-depth"), QStringLiteral("8"), source}));
    if (c.wrapped) {
        QFile png(source);
        ASSERT_TRUE(png.open(QIODevice::ReadOnly));
        ASSERT_TRUE(WriteBytes(icon.toStdString(), IconHolding(png.readAll())));
    } else {
        ASSERT_TRUE(RunTool(QStringLiteral("convert"), QStringList{source} + c.arguments + QStringList{icon}));
    }
    const QImage expected = ReferenceDecode(QStringLiteral("convert"), {QStringLiteral("{in}[0]"), QStringLiteral("{out}")},
                                            icon, reference);
    ASSERT_FALSE(expected.isNull());
    QFile written(icon);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QString kind = FirstEntryKind(written.readAll());

    GpStatus status = GenericError;
    const QImage drawn = DrawnAtStoredSize(icon.toStdString(), &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    const SurfaceDifference difference = Compare(drawn, OverWhite(expected));
    std::printf("| icon %-17s | shown | %s %dx%d: largest %d, mean %.3f | ImageMagick's reading |\n", c.name,
                qPrintable(kind), drawn.width(), drawn.height(), difference.Largest, difference.Mean);
    EXPECT_EQ(drawn.size(), expected.size());
    EXPECT_LE(difference.Largest, 1);
}

INSTANTIATE_TEST_SUITE_P(BmpSuite, ImageMagickIcon, testing::ValuesIn(iconCases),
                         [](const testing::TestParamInfo<IconCase>& c) { return std::string(c.param.name); });

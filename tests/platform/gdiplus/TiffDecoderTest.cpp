// The TIFF decoder: samples of every format libtiff reads scaled to 8 bits by the rule the
// decoder's header gives; the warnings that leave the picture whole pass and the others fail;
// old-style JPEG shows; and a damaged file draws white with libtiff's words, printing nothing.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QFile>

#include <tiffio.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <vector>

namespace {

QByteArray ReadBytes(const QString& Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A one-row grey picture of the samples given, as libtiff writes them.
template <typename Sample>
bool WriteGreyRow(const std::string& Path, const std::vector<Sample>& Row, std::uint16_t Format)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(Path.c_str(), "w");
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(Row.size()));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, 1u);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, static_cast<std::uint16_t>(8 * sizeof(Sample)));
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, Format);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1u);
    std::vector<Sample> row = Row;
    const bool written = TIFFWriteScanline(tiff, row.data(), 0, 0) == 1;
    TIFFClose(tiff);
    return written;
}

// The grey levels the row draws as.
std::vector<int> DrawnGreys(const std::string& Path)
{
    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(Path, &status);
    EXPECT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    std::vector<int> greys;
    for (int x = 0; x < drawn.width(); ++x)
        greys.push_back(qGreen(drawn.pixel(x, 0)));
    return greys;
}

// A TIFF of the picture ImageMagick makes of the sample photograph at Size, written by tiffcp
// with Options; empty when a tool failed.
std::string ToolTiff(const std::string& Folder, const QString& Size, const QStringList& Options)
{
    const QString photo = QStringLiteral(PROJECT1_TEST_DATA "/../../res/dogs018.jpg");
    const QString base = QString::fromStdString(Folder) + "/base.tif", out = QString::fromStdString(Folder) + "/tool.tif";
    if (!RunTool("convert", {photo, "-resize", Size + "!", "-compress", "none", base}))
        return {};
    QStringList arguments = Options;
    arguments.prepend(base);
    arguments.append(out);
    return RunTool("tiffcp", arguments) ? out.toStdString() : std::string();
}

// Whether the file draws white, fails, says why in libtiff's words and prints nothing.
void ExpectWhiteWithWords(const std::string& Path, const char* What)
{
    QImage surface = WhiteSurface(64, 48);
    testing::internal::CaptureStderr();
    const GpStatus status = LoadAndDraw(Path, surface);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << What;
    EXPECT_NE(status, Ok) << What;
    EXPECT_TRUE(AllWhite(surface)) << What;
    const std::string error = GdiplusDiagnostics::LastError();
    EXPECT_NE(error.find("TIFF"), std::string::npos) << What << ": " << error;
}

std::uint32_t LittleEndian(const QByteArray& Bytes, qsizetype Offset, int Size)
{
    std::uint32_t value = 0;
    for (int i = Size - 1; i >= 0; --i)
        value = value << 8 | static_cast<std::uint8_t>(Bytes[Offset + i]);
    return value;
}

// Where the value of the first directory's entry for Tag lies in Bytes (little-endian), or -1.
qsizetype EntryValue(const QByteArray& Bytes, std::uint16_t Tag)
{
    const qsizetype directory = LittleEndian(Bytes, 4, 4);
    for (std::uint32_t i = 0, count = LittleEndian(Bytes, directory, 2); i < count; ++i) {
        const qsizetype entry = directory + 2 + 12 * i;
        if (LittleEndian(Bytes, entry, 2) == Tag)
            return entry + 8;
    }
    return -1;
}

// The one-value entry for Tag made to point, or to count, far beyond the end of the file.
void BeyondTheEnd(QByteArray& Bytes, std::uint16_t Tag)
{
    const qsizetype value = EntryValue(Bytes, Tag);
    if (value >= 0)
        std::memcpy(Bytes.data() + value, "\x00\x00\x00\x7F", 4);
}

// Bytes of the first strip zeroed, from 20 bytes in.
void ZeroTheStrip(QByteArray& Bytes)
{
    const qsizetype value = EntryValue(Bytes, 273);
    if (value >= 0)
        std::memset(Bytes.data() + LittleEndian(Bytes, value, 4) + 20, 0, 100);
}

class TiffDecoder : public GdiplusTest
{
};

} // namespace

// Signed integers run from the most negative (black) to the most positive (white); floats from
// 0.0 (black) to 1.0 (white), clamped, NaN black.
TEST_F(TiffDecoder, SignedAndFloatSamplesScaleByTheirRule)
{
    const std::string path = Folder() + "/samples.tif";
    ASSERT_TRUE(WriteGreyRow<std::int8_t>(path, {-128, -1, 0, 127}, SAMPLEFORMAT_INT));
    EXPECT_EQ(DrawnGreys(path), (std::vector<int>{0, 127, 128, 255}));
    ASSERT_TRUE(WriteGreyRow<std::int16_t>(path, {-32768, -1, 0, 32767}, SAMPLEFORMAT_INT));
    EXPECT_EQ(DrawnGreys(path), (std::vector<int>{0, 127, 128, 255}));
    ASSERT_TRUE(WriteGreyRow<std::int32_t>(path, {std::numeric_limits<std::int32_t>::min(), 0,
                                                  std::numeric_limits<std::int32_t>::max()},
                                           SAMPLEFORMAT_INT));
    EXPECT_EQ(DrawnGreys(path), (std::vector<int>{0, 128, 255}));
    ASSERT_TRUE(WriteGreyRow<std::uint32_t>(path, {0, 0x80000000u, 0xFFFFFFFFu}, SAMPLEFORMAT_UINT));
    EXPECT_EQ(DrawnGreys(path), (std::vector<int>{0, 128, 255}));
    ASSERT_TRUE(WriteGreyRow<float>(path, {-0.5f, 0.0f, 0.25f, 0.5f, 1.0f, 7.0f, std::nanf("")}, SAMPLEFORMAT_IEEEFP));
    EXPECT_EQ(DrawnGreys(path), (std::vector<int>{0, 0, 64, 128, 255, 255, 0}));
    ASSERT_TRUE(WriteGreyRow<double>(path, {-1.0, 0.25, 1.0, 1e300}, SAMPLEFORMAT_IEEEFP));
    EXPECT_EQ(DrawnGreys(path), (std::vector<int>{0, 64, 255, 255}));
}

// libtiff only warns of a Software tag whose text lacks its closing NUL, and of tags out of order,
// and the picture is whole: it draws as it does without the fault, and nothing is printed.
TEST_F(TiffDecoder, WarningsThatLeaveThePictureWholeDoNotFail)
{
    const struct
    {
        const char* Name;
        void (*Fault)(QByteArray& Bytes);
    } faults[] = {
        {"an ASCII value without its NUL",
         [](QByteArray& Bytes) {
             const qsizetype text = Bytes.indexOf(QByteArray("maker", 6));
             if (text >= 0)
                 Bytes[text + 5] = 's';
         }},
        {"tags out of order",
         [](QByteArray& Bytes) {
             // The first two entries, the width's and the height's, swapped.
             const qsizetype entries = LittleEndian(Bytes, 4, 4) + 2;
             const QByteArray first = Bytes.mid(entries, 12);
             Bytes.replace(entries, 12, Bytes.mid(entries + 12, 12));
             Bytes.replace(entries + 12, 12, first);
         }},
    };
    const std::string path = ToolTiff(Folder(), "64x48", {"-c", "lzw"});
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(RunTool("tiffset", {"-s", "305", "maker", QString::fromStdString(path)}));
    const QImage whole = DrawnAtStoredSize(path);
    ASSERT_FALSE(whole.isNull()) << GdiplusDiagnostics::LastError();
    const QByteArray bytes = ReadBytes(QString::fromStdString(path));
    for (const auto& fault : faults) {
        QByteArray faulty = bytes;
        fault.Fault(faulty);
        ASSERT_NE(faulty, bytes) << fault.Name;
        const std::string faultyPath = Folder() + "/faulty.tif";
        ASSERT_TRUE(WriteBytes(faultyPath, faulty));
        testing::internal::CaptureStderr();
        GpStatus status = Ok;
        const QImage drawn = DrawnAtStoredSize(faultyPath, &status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << fault.Name;
        EXPECT_EQ(status, Ok) << fault.Name << ": " << GdiplusDiagnostics::LastError();
        EXPECT_EQ(drawn, whole) << fault.Name;
    }
}

// Old-style JPEG as most such files hold it, a whole JPEG stream the tags point at: the stream
// from cjpeg, the TIFF around it made here. libtiff warns that the compression is deprecated,
// which leaves the picture whole; it draws as libtiff's own tiff2rgba draws it, and within a step
// of what djpeg makes of the stream when djpeg too upsamples the colours without smoothing, as
// libtiff does.
TEST_F(TiffDecoder, OldStyleJpegDraws)
{
    const QString folder = QString::fromStdString(Folder());
    const QString photo = QStringLiteral(PROJECT1_TEST_DATA "/../../res/dogs018.jpg");
    ASSERT_TRUE(RunTool("convert", {photo, "-resize", "64x48!", folder + "/small.ppm"}));
    ASSERT_TRUE(RunTool("cjpeg", {"-quality", "90", "-outfile", folder + "/small.jpg", folder + "/small.ppm"}));
    const QByteArray jpeg = ReadBytes(folder + "/small.jpg");
    ASSERT_FALSE(jpeg.isEmpty());

    // Header, the stream at 8, then the directory (on an even offset) and the bits per sample.
    QByteArray tiff("II\x2A\x00", 4);
    const auto word = [](QByteArray& Out, std::uint32_t Value, int Bytes) {
        for (int i = 0; i < Bytes; ++i)
            Out.append(static_cast<char>(Value >> (8 * i) & 0xFF));
    };
    const auto directory = static_cast<std::uint32_t>((8 + jpeg.size() + 1) & ~1);
    word(tiff, directory, 4);
    tiff += jpeg;
    tiff.resize(directory, '\0');
    struct Entry
    {
        std::uint16_t Tag, Type;
        std::uint32_t Count, Value;
    };
    const auto length = static_cast<std::uint32_t>(jpeg.size());
    const Entry entries[] = {
        {256, 3, 1, 64}, {257, 3, 1, 48}, {258, 3, 3, 0}, {259, 3, 1, 6}, {262, 3, 1, 6}, {273, 4, 1, 8},
        {277, 3, 1, 3}, {278, 3, 1, 48}, {279, 4, 1, length}, {284, 3, 1, 1}, {512, 3, 1, 1}, {513, 4, 1, 8},
        {514, 4, 1, length}, {530, 3, 2, 2 | 2 << 16},
    };
    const std::uint32_t bitsAt = directory + 2 + 12 * std::size(entries) + 4;
    word(tiff, std::size(entries), 2);
    for (const Entry& entry : entries) {
        word(tiff, entry.Tag, 2);
        word(tiff, entry.Type, 2);
        word(tiff, entry.Count, 4);
        word(tiff, entry.Tag == 258 ? bitsAt : entry.Value, 4);
    }
    word(tiff, 0, 4);
    for (int sample = 0; sample < 3; ++sample)
        word(tiff, 8, 2);
    const std::string path = Folder() + "/old.tif";
    ASSERT_TRUE(WriteBytes(path, tiff));

    testing::internal::CaptureStderr();
    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(path, &status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    ASSERT_TRUE(RunTool("tiff2rgba", {"-c", "none", QString::fromStdString(path), folder + "/rgba.tif"}));
    const QImage rgba = ReferenceDecode("convert", {"{in}", "{out}"}, folder + "/rgba.tif", folder + "/rgba.png");
    const SurfaceDifference fromRgba = Compare(drawn, rgba.convertToFormat(QImage::Format_RGB32));
    EXPECT_EQ(fromRgba.Largest, 0);
    const QImage djpeg = ReferenceDecode("djpeg", {"-nosmooth", "-outfile", "{out}", "{in}"}, folder + "/small.jpg",
                                         folder + "/djpeg.ppm");
    const SurfaceDifference fromDjpeg = Compare(drawn, djpeg.convertToFormat(QImage::Format_RGB32));
    EXPECT_LE(fromDjpeg.Largest, 1);
    std::printf("| old_style_jpeg | cjpeg, in a TIFF made here | tiff2rgba: %d, %.3f | djpeg: %d, %.3f |\n",
                fromRgba.Largest, fromRgba.Mean, fromDjpeg.Largest, fromDjpeg.Mean);
}

namespace {

// A file tiffcp wrote, damaged.
struct DamageCase
{
    const char* Name;
    QStringList Options;                  // tiffcp's
    void (*Damage)(QByteArray& Bytes);
};

void PrintTo(const DamageCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const DamageCase damageCases[] = {
    {"cut_in_half", {"-c", "lzw"}, [](QByteArray& Bytes) { Bytes.resize(Bytes.size() / 2); }},
    {"cut_tiles", {"-c", "zip", "-t", "-w", "16", "-l", "16"}, [](QByteArray& Bytes) { Bytes.resize(Bytes.size() / 2); }},
    {"cut_floats", {"-c", "none"}, [](QByteArray& Bytes) { Bytes.resize(Bytes.size() * 3 / 4); }},
    {"strip_beyond_the_end", {"-C", "-c", "none", "-r", "48"}, [](QByteArray& Bytes) { BeyondTheEnd(Bytes, 273); }},
    {"tile_beyond_the_end", {"-c", "none", "-t", "-w", "64", "-l", "48"},
     [](QByteArray& Bytes) { BeyondTheEnd(Bytes, 324); }},
    {"strip_longer_than_the_file", {"-C", "-c", "lzw", "-r", "48"}, [](QByteArray& Bytes) { BeyondTheEnd(Bytes, 279); }},
    // Fax lines zeroed: libtiff only warns of the lines it cannot decode.
    {"fax_lines_lost", {"-c", "g3", "-r", "48"}, ZeroTheStrip},
};

class DamagedTiff : public TiffDecoder, public testing::WithParamInterface<DamageCase>
{
};

} // namespace

TEST_P(DamagedTiff, DrawsWhiteWithLibtiffsWords)
{
    const DamageCase& c = GetParam();
    const std::string name = c.Name;
    QStringList options = c.Options;
    std::string path;
    if (name == "fax_lines_lost") {
        // One bit a sample, black and white.
        const QString folder = QString::fromStdString(Folder());
        const QString photo = QStringLiteral(PROJECT1_TEST_DATA "/../../res/dogs018.jpg");
        ASSERT_TRUE(RunTool("convert", {photo, "-resize", "64x48!", "-colorspace", "Gray", "-threshold", "50%",
                                        "-depth", "1", "-compress", "none", folder + "/bilevel.tif"}));
        options.prepend(folder + "/bilevel.tif");
        options.append(folder + "/tool.tif");
        ASSERT_TRUE(RunTool("tiffcp", options));
        path = (folder + "/tool.tif").toStdString();
    } else if (name == "cut_floats") {
        const QString folder = QString::fromStdString(Folder());
        const QString photo = QStringLiteral(PROJECT1_TEST_DATA "/../../res/dogs018.jpg");
        ASSERT_TRUE(RunTool("convert", {photo, "-resize", "64x48!", "-compress", "zip", "-depth", "32", "-define",
                                        "quantum:format=floating-point", folder + "/tool.tif"}));
        path = (folder + "/tool.tif").toStdString();
    } else {
        path = ToolTiff(Folder(), "64x48", options);
    }
    ASSERT_FALSE(path.empty());
    ASSERT_FALSE(DrawnAtStoredSize(path).isNull()) << "undamaged: " << GdiplusDiagnostics::LastError();
    QByteArray bytes = ReadBytes(QString::fromStdString(path));
    c.Damage(bytes);
    ASSERT_TRUE(WriteBytes(path, bytes));
    ExpectWhiteWithWords(path, c.Name);
    const std::string error = GdiplusDiagnostics::LastError();
    std::printf("| %s | white | %s |\n", c.Name, error.substr(std::min(error.find("TIFF"), error.size())).c_str());
}

INSTANTIATE_TEST_SUITE_P(TiffDecoder, DamagedTiff, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<DamageCase>& c) { return std::string(c.param.Name); });

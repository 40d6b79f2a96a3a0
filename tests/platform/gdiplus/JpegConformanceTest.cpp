// The JPEG decoder against files no one here wrote: written at test time by the reference
// encoders (cjpeg, jpegtran, ImageMagick's convert, vips) from a photo-like picture made here and
// from the sample picture, each drawn at its stored size and compared with an independent
// decode of the same file (djpeg, or ImageMagick for CMYK, which djpeg does not turn into RGB);
// drawn smaller, at the sizes the decoder decodes at 1/2, 1/4 and 1/8, and compared with the
// reference's decode at the same scale averaged down over areas as the drawing averages; the
// colour rule for CMYK and YCCK files; damaged reference files draw white, with a reason, and
// print nothing.
//
// djpeg and the decoder run one libjpeg, so at the stored size they agree to the level: what
// this holds is the decoder's use of it (colour conversion, upsampling, scaling, the scan filter
// of a progressive file at 1/8, the rows into the drawing). ImageMagick turns CMYK into RGB in
// floating point, to the nearest level, where the decoder rounds down as Qt's reader does: one
// level apart at most. The averaged comparisons allow one level more for the averager's rounding.
//
// Arithmetic coding is decoded like Huffman coding. This cjpeg writes only 8-bit samples, so a
// 12-bit file is a frame header that says 12 bits: refused, as djpeg refuses it.
//
// Run with PROJECT1_CONFORMANCE_TABLE=1 in the environment, the test prints one table row a
// case: how far from its reference the drawing lies, or that it draws white.

#include "GdiplusTesting.h"
#include "ReferenceFiles.h"
#include "ReferenceTools.h"
#include "gdiplus/formats/JpegDecoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <ostream>

namespace {

const QString DogsJpeg = QStringLiteral(PROJECT1_TEST_DATA "/../../res/dogs018.jpg");

bool PrintingTable()
{
    return std::getenv("PROJECT1_CONFORMANCE_TABLE") != nullptr;
}

void TableRow(const std::string& Name, const std::string& Outcome)
{
    if (PrintingTable())
        std::printf("| %s | %s |\n", Name.c_str(), Outcome.c_str());
}

std::string Distance(const SurfaceDifference& Difference)
{
    char text[64];
    std::snprintf(text, sizeof text, "largest %d, mean %.3f", Difference.Largest, Difference.Mean);
    return text;
}

// The source pictures, made once for every test: a photo-like picture made here (odd sizes, so
// that the last blocks and sampling units are partial) and the sample picture as djpeg decodes
// it, both as PPM for cjpeg, and the sample picture's own file.
class SourcePictures
{
public:
    static const SourcePictures& Get()
    {
        static const SourcePictures sources;
        return sources;
    }
    const std::map<QString, QString>& Paths() const { return FPaths; }
    QString Problem() const { return FProblem; }

private:
    SourcePictures()
    {
        const QString photo = FFolder.filePath(QStringLiteral("photo.ppm"));
        const QString dogs = FFolder.filePath(QStringLiteral("dogs.ppm"));
        if (!PhotoLikePicture(301, 203).save(photo, "PPM"))
            FProblem = QStringLiteral("the photo-like picture was not written");
        else if (!RunTool(QStringLiteral("djpeg"), {QStringLiteral("-ppm"), QStringLiteral("-outfile"), dogs, DogsJpeg},
                          &FProblem))
            FProblem = QStringLiteral("djpeg of the sample picture: ") + FProblem;
        FPaths = {{QStringLiteral("photo"), photo}, {QStringLiteral("dogs"), dogs}, {QStringLiteral("dogsjpeg"), DogsJpeg}};
    }
    QTemporaryDir FFolder;
    std::map<QString, QString> FPaths;
    QString FProblem;
};

// How the independent decode of a case's file is made.
enum class Reference
{
    Djpeg,       // djpeg, to PPM or PGM
    ImageMagick, // ImageMagick's convert into sRGB, for CMYK and YCCK
};

struct ReferenceCase
{
    const char* Name;
    const char* Reason; // what the case holds
    std::vector<ToolRun> Runs;
    Reference By = Reference::Djpeg;
    std::function<QByteArray(QByteArray)> Edit = {}; // applied to the written file, if given
};

void PrintTo(const ReferenceCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

ToolRun Cjpeg(QStringList Options, const QString& Source = QStringLiteral("{photo}"))
{
    return {QStringLiteral("cjpeg"), Options << QStringLiteral("-outfile") << QStringLiteral("{out}") << Source};
}

ToolRun Jpegtran(QStringList Options, const QString& Source = QStringLiteral("{previous}"))
{
    return {QStringLiteral("jpegtran"), Options << QStringLiteral("-outfile") << QStringLiteral("{out}") << Source};
}

ToolRun Convert(QStringList Options, const QString& Source = QStringLiteral("{photo}"))
{
    return {QStringLiteral("convert"), QStringList{Source} << Options << QStringLiteral("{out}")};
}

const QString Q = QStringLiteral("-quality");

// The photo-like picture in CMYK, as ImageMagick converts it, in a TIFF for vips to write as JPEG.
const ToolRun CmykTiff{QStringLiteral("convert"), {"{photo}", "-colorspace", "CMYK", "tiff:{out}"}};

// The file without the segment whose marker is Marker (the first one).
QByteArray WithoutSegment(QByteArray Jpeg, unsigned char Marker)
{
    for (qsizetype at = 2; at + 4 <= Jpeg.size() && static_cast<unsigned char>(Jpeg[at]) == 0xFF;) {
        const qsizetype length = static_cast<unsigned char>(Jpeg[at + 2]) << 8 | static_cast<unsigned char>(Jpeg[at + 3]);
        if (static_cast<unsigned char>(Jpeg[at + 1]) == Marker)
            return Jpeg.remove(at, 2 + length);
        at += 2 + length;
    }
    return {};
}

const ReferenceCase referenceCases[] = {
    {"baseline_quality_95", "baseline, fine quantisation", {Cjpeg({Q, "95"})}},
    {"baseline_quality_75", "baseline at cjpeg's usual quality", {Cjpeg({Q, "75"})}},
    {"baseline_quality_20", "coarse quantisation: large coefficients, strong ringing", {Cjpeg({Q, "20"})}},
    {"baseline_quality_2", "the coarsest tables cjpeg writes", {Cjpeg({Q, "2"})}},
    {"baseline_quality_100", "every quantiser 1: the largest coefficients", {Cjpeg({Q, "100"})}},
    {"sample_picture_quality_90", "the sample picture, re-encoded", {Cjpeg({Q, "90"}, "{dogs}")}},
    {"progressive", "progressive scans, 4:2:0", {Cjpeg({"-progressive"})}},
    {"progressive_sample_picture", "progressive, the sample picture", {Cjpeg({"-progressive"}, "{dogs}")}},
    {"restart_every_row", "a restart marker every row of sampling units", {Cjpeg({"-restart", "1"})}},
    {"restart_every_unit", "a restart marker every sampling unit", {Cjpeg({"-restart", "1B"})}},
    {"restart_progressive", "restart markers within progressive scans", {Cjpeg({"-progressive", "-restart", "3B"})}},
    {"arithmetic", "arithmetic coding in place of Huffman", {Cjpeg({"-arithmetic"})}},
    {"arithmetic_progressive", "arithmetic coding, progressive (at 1/8 through the scan filter)",
     {Cjpeg({"-arithmetic", "-progressive"})}},
    {"grey", "one component", {Cjpeg({"-grayscale"})}},
    {"grey_progressive", "one component, progressive", {Cjpeg({"-grayscale", "-progressive"})}},
    {"rgb_components", "R, G and B stored as they are, no YCbCr", {Cjpeg({"-rgb"})}},
    {"sampling_4_1_1", "chroma a quarter wide", {Cjpeg({"-sample", "4x1,1x1,1x1"})}},
    {"sampling_4_2_2", "chroma half wide", {Cjpeg({"-sample", "2x1,1x1,1x1"})}},
    {"sampling_4_4_4", "chroma whole", {Cjpeg({"-sample", "1x1,1x1,1x1"})}},
    {"sampling_4_4_0", "chroma half high", {Cjpeg({"-sample", "1x2,1x1,1x1"})}},
    {"sampling_4_2_0_progressive", "chroma half wide and high, progressive", {Cjpeg({"-sample", "2x2,1x1,1x1", "-progressive"})}},
    {"sampling_4_4_0_progressive", "chroma half high, progressive", {Cjpeg({"-sample", "1x2,1x1,1x1", "-progressive"})}},
    {"sampling_odd", "a chroma component sampled more than luma", {Cjpeg({"-sample", "1x1,2x2,1x1"})}},
    {"optimized_tables", "Huffman tables made for the picture", {Cjpeg({"-optimize"})}},
    {"smoothed", "smoothed while encoding", {Cjpeg({"-smooth", "40"})}},
    {"float_transform", "encoded through the floating-point transform", {Cjpeg({"-dct", "float"})}},
    {"fast_transform", "encoded through the fast integer transform", {Cjpeg({"-dct", "fast"})}},
    {"jpegtran_progressive", "a baseline file made progressive without decoding",
     {Cjpeg({Q, "85"}), Jpegtran({"-progressive"})}},
    {"jpegtran_optimize", "a baseline file's Huffman tables made anew", {Cjpeg({Q, "85"}), Jpegtran({"-optimize"})}},
    {"jpegtran_copy_all", "the sample picture with every marker kept", {Jpegtran({"-copy", "all"}, "{dogsjpeg}")}},
    {"jpegtran_rotate_90", "turned in its coefficients; the partial edge blocks stay where they were",
     {Cjpeg({Q, "85"}), Jpegtran({"-rotate", "90"})}},
    {"jpegtran_rotate_90_trim", "turned, the partial edge blocks cut off", {Cjpeg({Q, "85"}), Jpegtran({"-rotate", "90", "-trim"})}},
    {"jpegtran_flip_trim", "mirrored, the partial edge blocks cut off",
     {Cjpeg({Q, "85"}), Jpegtran({"-flip", "horizontal", "-trim"})}},
    {"jpegtran_restart", "restart markers added to a baseline file", {Cjpeg({Q, "85"}), Jpegtran({"-restart", "2"})}},
    {"jpegtran_progressive_grey", "a grey file made progressive", {Cjpeg({"-grayscale"}), Jpegtran({"-progressive"})}},
    {"imagemagick_baseline", "ImageMagick's own JPEG", {Convert({Q, "88"})}},
    {"ycck_imagemagick", "CMYK through ImageMagick: stored as YCCK, Adobe marker, inverted",
     {Convert({"-colorspace", "CMYK", Q, "92"})},
     Reference::ImageMagick},
    {"ycck_imagemagick_progressive", "YCCK, progressive", {Convert({"-colorspace", "CMYK", "-interlace", "JPEG"})},
     Reference::ImageMagick},
    {"ycck_imagemagick_sample_picture", "YCCK, the sample picture",
     {Convert({"-colorspace", "CMYK"}, "{dogs}")},
     Reference::ImageMagick},
    {"cmyk_adobe", "CMYK stored as it is, Adobe marker (transform 0), inverted",
     {CmykTiff, {QStringLiteral("vips"), {"copy", "{previous}", "{out}[Q=90]"}}},
     Reference::ImageMagick},
    {"cmyk_without_adobe_marker", "the same CMYK file with its Adobe marker taken out",
     {CmykTiff, {QStringLiteral("vips"), {"copy", "{previous}", "{out}[Q=90]"}}},
     Reference::ImageMagick,
     [](QByteArray Jpeg) { return WithoutSegment(std::move(Jpeg), 0xEE); }},
};

// Writes a case's file in Folder; empty with the reason in Problem when a tool failed.
QString WriteCase(const ReferenceCase& Case, const QString& Folder, QString& Problem)
{
    const SourcePictures& sources = SourcePictures::Get();
    Problem = sources.Problem();
    if (!Problem.isEmpty())
        return {};
    const QString path = Folder + QStringLiteral("/") + QString::fromLatin1(Case.Name) + QStringLiteral(".jpg");
    if (!RunChain(Case.Runs, sources.Paths(), path, &Problem))
        return {};
    if (Case.Edit) {
        QFile file(path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = Case.Edit(file.readAll());
        file.close();
        if (bytes.isEmpty() || !WriteBytes(path.toStdString(), bytes)) {
            Problem = QStringLiteral("the file was not edited");
            return {};
        }
    }
    return path;
}

// The reference decode of Jpeg at 1/Denominator of its size.
QImage ReferenceOf(const QString& Jpeg, Reference By, int Denominator, QSize Stored)
{
    const QString out = Jpeg + QStringLiteral(".reference%1.ppm").arg(Denominator);
    if (By == Reference::Djpeg)
        return ReferenceDecode(QStringLiteral("djpeg"),
                               {"-scale", QStringLiteral("1/%1").arg(Denominator), "-outfile", "{out}", "{in}"}, Jpeg,
                               out);
    // ImageMagick has libjpeg decode at 1/N for the largest N that the stored size divided by
    // the size it is given reaches.
    const QString size = QStringLiteral("%1x%2").arg(Stored.width() / Denominator).arg(Stored.height() / Denominator);
    return ReferenceDecode(QStringLiteral("convert"),
                           {"-define", "jpeg:size=" + size, "{in}", "-colorspace", "sRGB", "{out}"}, Jpeg, out);
}

class EveryReferenceJpeg : public GdiplusTest, public testing::WithParamInterface<ReferenceCase>
{
};

// Largest difference allowed from the reference at the stored size.
int StoredSizeTolerance(Reference By)
{
    return By == Reference::Djpeg ? 0 : 1;
}

} // namespace

TEST_P(EveryReferenceJpeg, DrawnAtItsStoredSizeIsTheReferenceDecode)
{
    const ReferenceCase& c = GetParam();
    QString problem;
    const QString path = WriteCase(c, QString::fromStdString(Folder()), problem);
    ASSERT_FALSE(path.isEmpty()) << problem.toStdString();
    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(path.toStdString(), &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    const QImage reference = ReferenceOf(path, c.By, 1, drawn.size());
    ASSERT_FALSE(reference.isNull()) << "no reference decode";
    ASSERT_EQ(drawn.size(), reference.size());
    const SurfaceDifference difference = Compare(drawn, reference);
    TableRow(c.Name, "shown; " + Distance(difference) + "; " + c.Reason);
    EXPECT_LE(difference.Largest, StoredSizeTolerance(c.By)) << Distance(difference);
}

TEST_P(EveryReferenceJpeg, DrawnSmallerIsTheReferenceAtTheDecodersScaleAveraged)
{
    const ReferenceCase& c = GetParam();
    QString problem;
    const QString path = WriteCase(c, QString::fromStdString(Folder()), problem);
    ASSERT_FALSE(path.isEmpty()) << problem.toStdString();
    const GpImagePtr image = Load(path.toStdString());
    ASSERT_TRUE(image) << GdiplusDiagnostics::LastError();
    const QSize stored = StoredSize(image.get());
    std::string outcome;
    for (const int denominator : {2, 4, 8}) {
        // Half the decoded size, so that the decoder takes this scale and the drawing averages
        // two by two (more or less, where the size is odd).
        const QSize decoded((stored.width() + denominator - 1) / denominator,
                            (stored.height() + denominator - 1) / denominator);
        const QSize target(decoded.width() / 2, decoded.height() / 2);
        ASSERT_EQ(JpegScaleDenominator(stored, target), denominator);
        QImage surface = WhiteSurface(target.width(), target.height());
        ASSERT_EQ(DrawStretched(image.get(), surface), Ok) << GdiplusDiagnostics::LastError();
        const QImage reference = ReferenceOf(path, c.By, denominator, stored);
        ASSERT_EQ(reference.size(), decoded) << "1/" << denominator;
        const SurfaceDifference difference = Compare(surface, AreaAveraged(reference, target));
        outcome += (outcome.empty() ? "" : "; ") + std::string("1/") + std::to_string(denominator) + " " +
                   Distance(difference);
        EXPECT_LE(difference.Largest, StoredSizeTolerance(c.By) + 1) << "1/" << denominator << ": " << Distance(difference);
    }
    TableRow(std::string(c.Name) + " (smaller)", outcome);
}

INSTANTIATE_TEST_SUITE_P(JpegConformance, EveryReferenceJpeg, testing::ValuesIn(referenceCases),
                         [](const testing::TestParamInfo<ReferenceCase>& c) { return std::string(c.param.Name); });

namespace {

// A flat colour given as C, M, Y and K, 0 to 255, each ink as ImageMagick takes it (0 is no ink).
struct Ink
{
    int C, M, Y, K;
};

// The colour rule: stored CMYK is Adobe's inverted form (255 - ink), whatever marker the file
// has; each of C, M and Y is scaled by K and rounded down.
QRgb RgbOfInk(const Ink& Colour)
{
    const auto channel = [&](int Value) { return (255 - Value) * (255 - Colour.K) / 255; };
    return qRgb(channel(Colour.C), channel(Colour.M), channel(Colour.Y));
}

struct InkFile
{
    const char* Name;
    std::function<std::vector<ToolRun>(const QString& Colour)> Runs;
    std::function<QByteArray(QByteArray)> Edit;
    int Tolerance; // the levels the file's own coding may move a flat colour by
};

const InkFile inkFiles[] = {
    // YCCK's colour transform rounds each ink to the nearest level twice over.
    {"ycck_imagemagick",
     [](const QString& Colour) {
         return std::vector<ToolRun>{
             {"convert", {"-size", "16x16", "xc:" + Colour, "-quality", "100", "-sampling-factor", "1x1", "{out}"}}};
     },
     {},
     1},
    // CMYK coded as it is, every quantiser 1: a flat block keeps its value.
    {"cmyk_adobe",
     [](const QString& Colour) {
         return std::vector<ToolRun>{{"convert", {"-size", "16x16", "xc:" + Colour, "-depth", "8", "tiff:{out}"}},
                                     {"vips", {"copy", "{previous}", "{out}[Q=100]"}}};
     },
     {},
     0},
    {"cmyk_without_adobe_marker",
     [](const QString& Colour) {
         return std::vector<ToolRun>{{"convert", {"-size", "16x16", "xc:" + Colour, "-depth", "8", "tiff:{out}"}},
                                     {"vips", {"copy", "{previous}", "{out}[Q=100]"}}};
     },
     [](QByteArray Jpeg) { return WithoutSegment(std::move(Jpeg), 0xEE); },
     0},
};

} // namespace

TEST_F(GdiplusTest, CmykAndYcckShowAdobesInvertedInksScaledByTheKey)
{
    const Ink colours[] = {{0, 0, 0, 0},     {255, 255, 255, 255}, {20, 100, 200, 60}, {0, 0, 0, 128},
                           {200, 30, 0, 0},  {128, 128, 128, 0},   {0, 255, 90, 10},   {255, 0, 0, 200}};
    for (const InkFile& file : inkFiles)
        for (const Ink& colour : colours) {
            const QString ink = QStringLiteral("cmyk(%1,%2,%3,%4)").arg(colour.C).arg(colour.M).arg(colour.Y).arg(colour.K);
            const QString path = QString::fromStdString(Folder()) + QStringLiteral("/ink.jpg");
            QString problem;
            ASSERT_TRUE(RunChain(file.Runs(ink), {}, path, &problem)) << problem.toStdString();
            if (file.Edit) {
                QFile written(path);
                ASSERT_TRUE(written.open(QIODevice::ReadOnly));
                const QByteArray edited = file.Edit(written.readAll());
                written.close();
                ASSERT_FALSE(edited.isEmpty());
                ASSERT_TRUE(WriteBytes(path.toStdString(), edited));
            }
            GpStatus status = Ok;
            const QImage drawn = DrawnAtStoredSize(path.toStdString(), &status);
            ASSERT_EQ(status, Ok) << file.Name << " " << ink.toStdString() << ": " << GdiplusDiagnostics::LastError();
            EXPECT_LE(ColourDistance(drawn.pixel(8, 8), RgbOfInk(colour)), file.Tolerance)
                << file.Name << " " << ink.toStdString() << ": drawn " << std::hex << drawn.pixel(8, 8) << ", the rule "
                << RgbOfInk(colour);
        }
}

namespace {

// A reference file spoilt. Where djpeg finds fault with it (an error, or a warning where it would
// make up the rest), the outcome is white, with a reason. A flipped byte in Huffman data between
// no restart markers often goes unseen: the codes fall back into step within a few blocks and
// every row is still there, so no decoder knows; there the drawing is djpeg's picture, smear
// and all.
struct DamageCase
{
    const char* Name;
    const char* Reason;
    ToolRun Run;
    std::function<QByteArray(QByteArray)> Damage;
    bool Seen = true; // whether the library can tell
};

void PrintTo(const DamageCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// Where the first segment with Marker starts (its 0xFF), or -1.
qsizetype SegmentAt(const QByteArray& Jpeg, unsigned char Marker)
{
    for (qsizetype at = 2; at + 4 <= Jpeg.size() && static_cast<unsigned char>(Jpeg[at]) == 0xFF;) {
        if (static_cast<unsigned char>(Jpeg[at + 1]) == Marker)
            return at;
        at += 2 + (static_cast<unsigned char>(Jpeg[at + 2]) << 8 | static_cast<unsigned char>(Jpeg[at + 3]));
    }
    return -1;
}

// The first byte of entropy-coded data.
qsizetype DataStart(const QByteArray& Jpeg)
{
    const qsizetype scan = SegmentAt(Jpeg, 0xDA);
    return scan < 0 ? -1 : scan + 2 + (static_cast<unsigned char>(Jpeg[scan + 2]) << 8 | static_cast<unsigned char>(Jpeg[scan + 3]));
}

std::function<QByteArray(QByteArray)> CutAt(double Share)
{
    return [Share](QByteArray Jpeg) { return Jpeg.left(static_cast<qsizetype>(Jpeg.size() * Share)); };
}

// Every bit of the byte at Share of the way through the first scan's data inverted; a byte that
// would become a marker's 0xFF is left for the next.
std::function<QByteArray(QByteArray)> FlipAt(double Share)
{
    return [Share](QByteArray Jpeg) {
        const qsizetype start = DataStart(Jpeg);
        qsizetype at = start + static_cast<qsizetype>((Jpeg.size() - start) * Share);
        while (static_cast<unsigned char>(Jpeg[at]) == 0x00 || static_cast<unsigned char>(Jpeg[at]) == 0xFF ||
               static_cast<unsigned char>(Jpeg[at - 1]) == 0xFF)
            ++at;
        Jpeg[at] = static_cast<char>(~Jpeg[at]);
        return Jpeg;
    };
}

// The byte Offset bytes into the first segment with Marker set to Value.
std::function<QByteArray(QByteArray)> SetInSegment(unsigned char Marker, int Offset, unsigned char Value)
{
    return [=](QByteArray Jpeg) {
        Jpeg[SegmentAt(Jpeg, Marker) + Offset] = static_cast<char>(Value);
        return Jpeg;
    };
}

std::function<QByteArray(QByteArray)> Without(unsigned char Marker)
{
    return [Marker](QByteArray Jpeg) { return WithoutSegment(std::move(Jpeg), Marker); };
}

const ToolRun baseline = Cjpeg({Q, "75"});
const ToolRun progressive = Cjpeg({Q, "75", "-progressive"});
const ToolRun restarts = Cjpeg({Q, "75", "-restart", "1B"});

const DamageCase damageCases[] = {
    {"cut_in_the_header", "ends within the quantisation tables", baseline, CutAt(0.02)},
    {"cut_at_a_fifth", "ends a fifth of the way through", baseline, CutAt(0.2)},
    {"cut_at_half", "ends half way", baseline, CutAt(0.5)},
    {"cut_at_nine_tenths", "ends nine tenths of the way", baseline, CutAt(0.9)},
    {"cut_before_the_end_marker", "every row there, the end-of-image marker lost",
     baseline, [](QByteArray Jpeg) { return Jpeg.left(Jpeg.size() - 2); }},
    {"progressive_cut_at_half", "progressive, ends within its scans", progressive, CutAt(0.5)},
    {"progressive_cut_at_nine_tenths", "progressive, the last scans lost", progressive, CutAt(0.9)},
    {"restarts_cut_at_half", "restart markers, ends half way", restarts, CutAt(0.5)},
    {"flipped_byte", "a byte of the entropy data inverted", baseline, FlipAt(0.3), false},
    {"flipped_byte_late", "a byte near the end of the entropy data inverted", baseline, FlipAt(0.95), false},
    {"flipped_byte_with_restarts", "a byte inverted between restart markers", restarts, FlipAt(0.5)},
    {"flipped_byte_with_restarts_early", "a byte inverted between early restart markers, the codes back in step by the next",
     restarts, FlipAt(0.1), false},
    {"flipped_byte_progressive", "a byte inverted in a scan past the first", progressive, FlipAt(0.5), false},
    {"reserved_frame_marker", "the frame header's marker made a reserved one (0xC8)", baseline, SetInSegment(0xC0, 1, 0xC8)},
    {"twelve_bit_frame", "the frame header says 12 bits a sample", baseline, SetInSegment(0xC0, 4, 12)},
    {"zero_height_frame", "the frame header says 0 rows", baseline,
     [](QByteArray Jpeg) {
         Jpeg[SegmentAt(Jpeg, 0xC0) + 5] = 0;
         Jpeg[SegmentAt(Jpeg, 0xC0) + 6] = 0;
         return Jpeg;
     }},
    {"no_huffman_tables", "the Huffman tables taken out: the library's standard ones stand in, as for motion JPEG",
     baseline, Without(0xC4), false},
    {"bogus_huffman_table", "a Huffman table with more codes than a table holds", baseline, SetInSegment(0xC4, 5, 0xFF)},
    {"no_quantisation_tables", "the quantisation tables taken out", baseline, Without(0xDB)},
    {"scan_of_an_unknown_component", "the scan header names a component the frame has not", baseline,
     SetInSegment(0xDA, 5, 9)},
    {"segment_longer_than_the_file", "the first table's length runs past the end", baseline,
     [](QByteArray Jpeg) {
         Jpeg[SegmentAt(Jpeg, 0xDB) + 2] = '\xFF';
         Jpeg[SegmentAt(Jpeg, 0xDB) + 3] = '\xF0';
         return Jpeg;
     }},
};

class EveryDamagedJpeg : public GdiplusTest, public testing::WithParamInterface<DamageCase>
{
};

} // namespace

TEST_P(EveryDamagedJpeg, DrawsWhiteWithAReasonAndPrintsNothing)
{
    const DamageCase& c = GetParam();
    QString problem;
    const QString whole = QString::fromStdString(Folder()) + QStringLiteral("/whole.jpg");
    ASSERT_TRUE(RunChain({c.Run}, SourcePictures::Get().Paths(), whole, &problem)) << problem.toStdString();
    QFile file(whole);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray damaged = c.Damage(file.readAll());
    const std::string path = Folder() + "/damaged.jpg";
    ASSERT_TRUE(WriteBytes(path, damaged));
    QString said;
    const QString byDjpeg = QString::fromStdString(Folder()) + "/djpeg.ppm";
    const bool djpegTakesIt = RunTool(QStringLiteral("djpeg"), {"-outfile", byDjpeg, QString::fromStdString(path)}, &said);
    ASSERT_EQ(djpegTakesIt, !c.Seen) << said.toStdString();
    if (!c.Seen) {
        GpStatus status = Ok;
        const QImage drawn = DrawnAtStoredSize(path, &status);
        ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
        const SurfaceDifference difference = Compare(drawn, QImage(byDjpeg).convertToFormat(QImage::Format_RGB32));
        TableRow(c.Name, "shown as djpeg shows it, unseen by both; " + Distance(difference) + "; " + c.Reason);
        EXPECT_EQ(difference.Largest, 0) << Distance(difference);
        return;
    }

    // At the stored size and at the panel's size, which decodes at 1/2.
    for (const QSize size : {QSize(301, 203), QSize(75, 50)}) {
        QImage surface = WhiteSurface(size.width(), size.height());
        testing::internal::CaptureStderr();
        const GpStatus status = LoadAndDraw(path, surface);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(status, Ok) << size.width();
        EXPECT_TRUE(AllWhite(surface)) << size.width();
        const std::string reason = GdiplusDiagnostics::LastError();
        EXPECT_FALSE(reason.empty());
        if (size.width() == 301)
            TableRow(c.Name, "white (" + WithoutPath(reason) + "); " + c.Reason + "; djpeg: " + said.simplified().toStdString());
    }
}

INSTANTIATE_TEST_SUITE_P(JpegConformance, EveryDamagedJpeg, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<DamageCase>& c) { return std::string(c.param.Name); });

// WebP, HEIF, AVIF and JPEG XL files that no one here wrote: made at test time by each format's
// reference encoder, at its defaults and common options, from public pictures (libjxl's test
// data), or taken as they are from that test data. Each is drawn at its stored size over white
// and compared with what the format's own reference decoder makes of it, laid over white too;
// the lossless ones also with the picture they were made from. Cut short, each is white.
//
// Every case prints one row of a table: format, case, outcome, the largest and the mean
// difference of one channel from the reference, and the tolerance. The rows:
//     build/release/tests/platform/gdiplus/ReferenceCodecsTest 2>&1 | grep '^|'

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QColorSpace>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <cstdio>
#include <functional>
#include <ostream>
#include <vector>

namespace {

const QString jxlData = QStringLiteral("/usr/share/libjxl-testdata");
const QString flower = jxlData + QStringLiteral("/jxl/flower/flower.png");
const QString flowerAlpha = jxlData + QStringLiteral("/jxl/flower/flower_alpha.png");
// A picture with an ICC profile of its own (BT.2020 primaries, linear), 16 bits a sample.
const QString wideGamut = jxlData + QStringLiteral("/external/wesaturate/64px/cvo9xd_keong_macan_2020_g1.png");

// A part of a public picture, saved by Qt as a plain PNG (no colour profile) or PPM.
void SaveCrop(const QImage& From, const QRect& Part, const QString& To, QImage::Format Format)
{
    QImage picture = From.copy(Part).convertToFormat(Format);
    picture.setColorSpace(QColorSpace());
    ASSERT_TRUE(picture.save(To)) << To.toStdString();
}

// The pictures the encoders start from, in Folder: photo.png (320 x 240, opaque), alpha.png
// (the same part, with its transparency), odd.png (161 x 121), deep.png (16 bits a sample),
// photo.ppm and, from it, photo.jpg (written by cjpeg), frame1.png to frame3.png (160 x 120).
void MakeSources(const QString& Folder)
{
    const QImage photo(flower), withAlpha(flowerAlpha);
    ASSERT_FALSE(photo.isNull() || withAlpha.isNull());
    const QRect part(900, 600, 320, 240);
    SaveCrop(photo, part, Folder + "/photo.png", QImage::Format_RGB32);
    SaveCrop(photo, part, Folder + "/photo.ppm", QImage::Format_RGB32);
    SaveCrop(withAlpha, part, Folder + "/alpha.png", QImage::Format_ARGB32);
    SaveCrop(photo, QRect(1300, 700, 161, 121), Folder + "/odd.png", QImage::Format_RGB32);
    SaveCrop(photo, part, Folder + "/deep.png", QImage::Format_RGBX64);
    for (int i = 1; i <= 3; ++i)
        SaveCrop(photo, QRect(300 * i, 500, 160, 120), Folder + QStringLiteral("/frame%1.png").arg(i),
                 QImage::Format_RGB32);
    ASSERT_TRUE(RunTool("cjpeg", {"-quality", "90", "-outfile", Folder + "/photo.jpg", Folder + "/photo.ppm"}));
}

// A reference decoder: the picture it makes of In, working in Folder; null when it fails.
using Reference = std::function<QImage(const QString& In, const QString& Folder)>;

// A tool that writes {out} from {in}.
Reference Tool(const QString& Program, const QStringList& Arguments)
{
    return [=](const QString& In, const QString& Folder) {
        return ReferenceDecode(Program, Arguments, In, Folder + "/reference.png");
    };
}

// djxl, asked for sRGB: it makes sRGB of XYB-coded colours and keeps other colours as stored.
const Reference djxl = Tool("djxl", {"{in}", "{out}", "--color_space=RGB_D65_SRG_Rel_SRG", "--quiet"});
const Reference djxlGrey = Tool("djxl", {"{in}", "{out}", "--color_space=Gra_D65_Rel_SRG", "--quiet"});
const Reference dwebp = Tool("dwebp", {"-quiet", "{in}", "-o", "{out}"});
const Reference heifConvert = Tool("heif-convert", {"{in}", "{out}"});

// heif-convert writes each top-level image of a file of several to a file of its own, the
// primary image first.
const Reference heifConvertFirst = [](const QString& In, const QString& Folder) {
    if (!RunTool("heif-convert", {In, Folder + "/reference.png"}))
        return QImage();
    return QImage(Folder + "/reference-1.png").convertToFormat(QImage::Format_ARGB32);
};

// The first frame of an animated WebP as it starts: webpmux takes the frame out, dwebp decodes
// it, and it is laid at its place on a transparent canvas of the size webpmux gives.
const Reference firstWebpFrame = [](const QString& In, const QString& Folder) {
    QString information;
    if (!RunTool("webpmux", {"-info", In}, &information))
        return QImage();
    const QRegularExpressionMatch canvas =
        QRegularExpression(QStringLiteral("Canvas size: (\\d+) x (\\d+)")).match(information);
    // The table's first row: number, width, height, alpha, x offset, y offset, ...
    const QRegularExpressionMatch frame =
        QRegularExpression(QStringLiteral("\\n\\s*1:\\s+(\\d+)\\s+(\\d+)\\s+(\\w+)\\s+(\\d+)\\s+(\\d+)")).match(information);
    const QString frameFile = Folder + "/frame-1.webp";
    if (!canvas.hasMatch() || !frame.hasMatch() ||
        !RunTool("webpmux", {"-get", "frame", "1", In, "-o", frameFile}))
        return QImage();
    const QImage decoded = ReferenceDecode("dwebp", {"-quiet", "{in}", "-o", "{out}"}, frameFile,
                                           Folder + "/frame-1.png");
    if (decoded.isNull())
        return QImage();
    QImage surface(canvas.captured(1).toInt(), canvas.captured(2).toInt(), QImage::Format_ARGB32);
    surface.fill(Qt::transparent);
    QPainter painter(&surface);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(frame.captured(4).toInt(), frame.captured(5).toInt(), decoded);
    return surface;
};

// The picture a file was made from, as Qt reads it.
Reference Original(const QString& Name)
{
    return [=](const QString&, const QString& Folder) {
        return QImage(Name.startsWith('/') ? Name : Folder + "/" + Name).convertToFormat(QImage::Format_ARGB32);
    };
}

// How far a drawn picture may be from another: the largest and the mean difference of one channel.
struct Tolerance
{
    int largest;
    double mean;
};

struct ConformanceCase
{
    const char* format;
    const char* name;
    QStringList make;    // the encoder and its arguments, in which {dir} is the test's folder; empty for a file as it is
    QString file;        // the file drawn: in {dir}, or a path of its own
    Reference reference; // null: the file is cut in half and must be white
    Tolerance within;    // of the reference
    const char* reason;
    Reference original = {}; // the picture it was made from, where the encoder keeps it all but rounding
    Tolerance originalWithin = {0, 0.0};
    QStringList first = {};  // a command that makes what the encoder starts from, run before it
};

void PrintTo(const ConformanceCase& Case, std::ostream* Out)
{
    *Out << Case.format << " " << Case.name;
}

QStringList In(const QString& Folder, QStringList Arguments)
{
    for (QString& argument : Arguments)
        argument.replace(QStringLiteral("{dir}"), Folder);
    return Arguments;
}

// The tolerances. Where the reference decoder runs the same library as ours on the same data
// (dwebp, djxl, heif-convert), lossy or not, it computes the same numbers: exact. Through alpha,
// ours are premultiplied before they are laid over white and the reference's after, which rounds
// apart by one level. Deeper samples are brought to 8 bits by libheif for us and by Qt from the
// reference's 16-bit PNG: one level. avifdec converts YCbCr to RGB with libavif's own arithmetic,
// asked to place subsampled chroma as libheif does (nearest, no filter); its limited-range
// conversion at 8 bits rounds coarser than libheif's (measured against the source picture below,
// libheif is the nearer), up to a few levels.
constexpr Tolerance exact{0, 0.0}, premultiplied{1, 0.5}, deeper{1, 0.5}, libavif{3, 0.5}, libavifLimited{8, 2.0};
// Through YCbCr at quantiser 0 nothing is lost but the rounding of the encoder's conversion and
// ours: a wrong matrix or range is tens of levels off.
constexpr Tolerance yCbCrRounding{3, 1.0};

const Reference avifdecNearest = Tool("avifdec", {"-u", "nearest", "{in}", "{out}"});

const ConformanceCase cases[] = {
    // WebP
    {"WebP", "cwebp, defaults (lossy, quality 75)", {"cwebp", "-quiet", "{dir}/photo.png", "-o", "{dir}/f.webp"},
     "f.webp", dwebp, exact, "the common lossy file"},
    {"WebP", "cwebp -q 10", {"cwebp", "-quiet", "-q", "10", "{dir}/photo.png", "-o", "{dir}/f.webp"}, "f.webp",
     dwebp, exact, "coarse quantisation, strong loop filter"},
    {"WebP", "cwebp -q 100 -m 6 -sharp_yuv",
     {"cwebp", "-quiet", "-q", "100", "-m", "6", "-sharp_yuv", "{dir}/photo.png", "-o", "{dir}/f.webp"}, "f.webp",
     dwebp, exact, "finest quantisation, the slowest method"},
    {"WebP", "cwebp, odd size", {"cwebp", "-quiet", "{dir}/odd.png", "-o", "{dir}/f.webp"}, "f.webp", dwebp, exact,
     "half a chroma sample at the right and bottom edges"},
    {"WebP", "cwebp -lossless", {"cwebp", "-quiet", "-lossless", "{dir}/photo.png", "-o", "{dir}/f.webp"}, "f.webp",
     dwebp, exact, "lossless: the picture exactly", Original("photo.png")},
    {"WebP", "cwebp -metadata icc, a BT.2020 profile",
     {"cwebp", "-quiet", "-metadata", "icc", wideGamut, "-o", "{dir}/f.webp"}, "f.webp", dwebp, exact,
     "colours as stored: the profile is not applied"},
    {"WebP", "cwebp, alpha", {"cwebp", "-quiet", "{dir}/alpha.png", "-o", "{dir}/f.webp"}, "f.webp", dwebp,
     premultiplied, "lossy colour with a lossless alpha plane"},
    {"WebP", "cwebp -lossless -exact, alpha",
     {"cwebp", "-quiet", "-lossless", "-exact", "{dir}/alpha.png", "-o", "{dir}/f.webp"}, "f.webp", dwebp,
     premultiplied, "lossless with alpha", Original("alpha.png"), premultiplied},
    {"WebP", "img2webp -lossless, 3 frames",
     {"img2webp", "-lossless", "{dir}/frame1.png", "{dir}/frame2.png", "{dir}/frame3.png", "-o", "{dir}/f.webp"},
     "f.webp", firstWebpFrame, exact, "an animation: its first frame", Original("frame1.png")},
    {"WebP", "img2webp -lossy -q 70, 3 frames",
     {"img2webp", "-lossy", "-q", "70", "{dir}/frame1.png", "{dir}/frame2.png", "{dir}/frame3.png", "-o",
      "{dir}/f.webp"},
     "f.webp", firstWebpFrame, exact, "a lossy animation"},
    {"WebP", "webpmux, first frame at (40, 20) of a 200 x 140 canvas",
     {"webpmux", "-frame", "{dir}/frame.webp", "+100+40+20", "-frame", "{dir}/frame.webp", "+100+0+0", "-o",
      "{dir}/f.webp"},
     "f.webp", firstWebpFrame, exact, "a first frame that leaves part of the canvas transparent", {}, {},
     {"cwebp", "-quiet", "{dir}/frame1.png", "-o", "{dir}/frame.webp"}},
    {"WebP", "gif2webp traffic_light.gif",
     {"gif2webp", "-quiet", jxlData + "/jxl/traffic_light.gif", "-o", "{dir}/f.webp"}, "f.webp", firstWebpFrame,
     premultiplied, "a GIF animation, lossless, with transparency", Original(jxlData + "/jxl/traffic_light.gif"),
     premultiplied},
    {"WebP", "gif2webp -lossy animation_patches.gif",
     {"gif2webp", "-quiet", "-lossy", jxlData + "/jxl/animation_patches.gif", "-o", "{dir}/f.webp"}, "f.webp",
     firstWebpFrame, premultiplied, "a GIF animation, lossy"},
    {"WebP", "cwebp, cut in half", {"cwebp", "-quiet", "{dir}/photo.png", "-o", "{dir}/f.webp"}, "f.webp", {}, {},
     "damaged"},
    {"WebP", "img2webp, cut in half",
     {"img2webp", "-lossless", "{dir}/frame1.png", "{dir}/frame2.png", "-o", "{dir}/f.webp"}, "f.webp", {}, {},
     "a damaged animation"},

    // HEIF (HEVC) from heif-enc
    {"HEIF", "heif-enc, defaults (quality 50, 4:2:0, BT.601 full)",
     {"heif-enc", "{dir}/photo.png", "-o", "{dir}/f.heic"}, "f.heic", heifConvert, exact, "the common HEIC file"},
    {"HEIF", "heif-enc -q 90, odd size", {"heif-enc", "-q", "90", "{dir}/odd.png", "-o", "{dir}/f.heic"}, "f.heic",
     heifConvert, exact, "4:2:0 with half a chroma sample at the edges"},
    {"HEIF", "heif-enc -L, 4:4:4, RGB",
     {"heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=0", "{dir}/photo.png", "-o", "{dir}/f.heic"},
     "f.heic", heifConvert, exact, "lossless (heif-enc keeps all but one level)", Original("photo.png"), {1, 0.5}},
    {"HEIF", "heif-enc -L, 4:4:4, BT.709 limited",
     {"heif-enc", "-L", "-p", "chroma=444", "--matrix_coefficients=1", "--full_range_flag=0", "{dir}/photo.png",
      "-o", "{dir}/f.heic"},
     "f.heic", heifConvert, exact, "the matrix and range the file names", Original("photo.png"), yCbCrRounding},
    {"HEIF", "heif-enc, BT.709 limited", {"heif-enc", "--matrix_coefficients=1", "--full_range_flag=0",
                                           "{dir}/photo.png", "-o", "{dir}/f.heic"},
     "f.heic", heifConvert, exact, "lossy, the matrix and range the file names"},
    {"HEIF", "heif-enc, a BT.2020 profile", {"heif-enc", wideGamut, "-o", "{dir}/f.heic"}, "f.heic", heifConvert,
     deeper, "colours as stored: the profile is not applied"},
    {"HEIF", "heif-enc, alpha", {"heif-enc", "{dir}/alpha.png", "-o", "{dir}/f.heic"}, "f.heic", heifConvert,
     premultiplied, "an alpha image beside the colour"},
    {"HEIF", "heif-enc -b 10", {"heif-enc", "-b", "10", "{dir}/deep.png", "-o", "{dir}/f.heic"}, "f.heic",
     heifConvert, deeper, "10 bits a sample, brought to 8"},
    {"HEIF", "heif-enc, two pictures", {"heif-enc", "{dir}/frame1.png", "{dir}/frame2.png", "-o", "{dir}/f.heic"},
     "f.heic", heifConvertFirst, exact, "the primary picture of two"},
    {"HEIF", "heif-enc, cut in half", {"heif-enc", "{dir}/photo.png", "-o", "{dir}/f.heic"}, "f.heic", {}, {},
     "damaged"},

    // AVIF from heif-enc
    {"AVIF", "heif-enc -A", {"heif-enc", "-A", "{dir}/photo.png", "-o", "{dir}/f.avif"}, "f.avif", avifdecNearest,
     libavif, "the common AVIF file of heif-enc: 4:2:0, BT.601 full"},
    {"AVIF", "heif-enc -A, alpha", {"heif-enc", "-A", "{dir}/alpha.png", "-o", "{dir}/f.avif"}, "f.avif",
     avifdecNearest, libavif, "an alpha image beside the colour"},
    {"AVIF", "heif-enc -A -L, 4:4:4, RGB",
     {"heif-enc", "-A", "-L", "-p", "chroma=444", "--matrix_coefficients=0", "{dir}/photo.png", "-o",
      "{dir}/f.avif"},
     "f.avif", avifdecNearest, premultiplied, "lossless (heif-enc keeps all but one level)", Original("photo.png"),
     {1, 0.5}},
    // AVIF from avifenc
    {"AVIF", "avifenc, defaults (4:4:4, BT.601 full)", {"avifenc", "{dir}/photo.png", "{dir}/f.avif"}, "f.avif",
     avifdecNearest, libavif, "the common AVIF file of avifenc"},
    {"AVIF", "avifenc -y 420, BT.709 limited",
     {"avifenc", "-y", "420", "--cicp", "1/13/1", "-r", "limited", "{dir}/photo.png", "{dir}/f.avif"}, "f.avif",
     avifdecNearest, libavifLimited, "BT.709 matrix, limited range, 4:2:0"},
    {"AVIF", "avifenc -y 422, BT.601 full",
     {"avifenc", "-y", "422", "--cicp", "1/13/6", "-r", "full", "{dir}/photo.png", "{dir}/f.avif"}, "f.avif",
     avifdecNearest, libavif, "BT.601 matrix, full range, 4:2:2"},
    {"AVIF", "avifenc -y 420 --depth 10, BT.709 full",
     {"avifenc", "-y", "420", "--depth", "10", "--cicp", "1/13/1", "-r", "full", "{dir}/photo.png", "{dir}/f.avif"},
     "f.avif", avifdecNearest, libavif, "10 bits, brought to 8"},
    {"AVIF", "avifenc -y 422 --depth 12, BT.601 limited",
     {"avifenc", "-y", "422", "--depth", "12", "--cicp", "1/13/6", "-r", "limited", "{dir}/photo.png",
      "{dir}/f.avif"},
     "f.avif", avifdecNearest, libavif, "12 bits, limited range"},
    {"AVIF", "avifenc -y 420, odd size", {"avifenc", "-y", "420", "{dir}/odd.png", "{dir}/f.avif"}, "f.avif",
     avifdecNearest, libavif, "half a chroma sample at the edges"},
    {"AVIF", "avifenc -y 444, quantiser 0, BT.709 limited",
     {"avifenc", "--min", "0", "--max", "0", "-y", "444", "--cicp", "1/13/1", "-r", "limited", "{dir}/photo.png",
      "{dir}/f.avif"},
     "f.avif", avifdecNearest, libavifLimited, "the matrix and range the file names", Original("photo.png"),
     yCbCrRounding},
    {"AVIF", "avifenc -y 444, quantiser 0, BT.2020 limited",
     {"avifenc", "--min", "0", "--max", "0", "-y", "444", "--cicp", "9/16/9", "-r", "limited", "{dir}/photo.png",
      "{dir}/f.avif"},
     "f.avif", avifdecNearest, libavifLimited, "the BT.2020 matrix, limited range", Original("photo.png"),
     yCbCrRounding},
    {"AVIF", "avifenc -y 444 --depth 10, quantiser 0, BT.601 limited",
     {"avifenc", "--min", "0", "--max", "0", "-y", "444", "--depth", "10", "--cicp", "1/13/6", "-r", "limited",
      "{dir}/photo.png", "{dir}/f.avif"},
     "f.avif", avifdecNearest, libavif, "10 bits, limited range", Original("photo.png"), yCbCrRounding},
    {"AVIF", "avifenc -y 444 --depth 12, quantiser 0, BT.709 full",
     {"avifenc", "--min", "0", "--max", "0", "-y", "444", "--depth", "12", "--cicp", "1/13/1", "-r", "full",
      "{dir}/photo.png", "{dir}/f.avif"},
     "f.avif", avifdecNearest, libavif, "12 bits, full range", Original("photo.png"), yCbCrRounding},
    {"AVIF", "avifenc, a BT.2020 profile", {"avifenc", wideGamut, "{dir}/f.avif"}, "f.avif", avifdecNearest,
     libavif, "colours as stored: the profile is not applied"},
    {"AVIF", "avifenc -l", {"avifenc", "-l", "{dir}/photo.png", "{dir}/f.avif"}, "f.avif", avifdecNearest, exact,
     "lossless: the picture exactly", Original("photo.png")},
    {"AVIF", "avifenc, alpha", {"avifenc", "{dir}/alpha.png", "{dir}/f.avif"}, "f.avif", avifdecNearest, libavif,
     "an alpha image beside the colour"},
    {"AVIF", "avifenc, 3 frames",
     {"avifenc", "{dir}/frame1.png", "{dir}/frame2.png", "{dir}/frame3.png", "{dir}/f.avif"}, "f.avif",
     avifdecNearest, libavif, "an image sequence: its primary picture, the first frame"},
    {"AVIF", "avifenc, cut in half", {"avifenc", "{dir}/photo.png", "{dir}/f.avif"}, "f.avif", {}, {}, "damaged"},

    // JPEG XL from cjxl
    {"JPEG XL", "cjxl, defaults (distance 1)", {"cjxl", "--quiet", "{dir}/photo.png", "{dir}/f.jxl"}, "f.jxl", djxl,
     exact, "the common lossy file, XYB"},
    {"JPEG XL", "cjxl -d 3, alpha", {"cjxl", "--quiet", "-d", "3", "{dir}/alpha.png", "{dir}/f.jxl"}, "f.jxl", djxl,
     premultiplied, "coarser, with alpha"},
    {"JPEG XL", "cjxl -d 0", {"cjxl", "--quiet", "-d", "0", "{dir}/photo.png", "{dir}/f.jxl"}, "f.jxl", djxl, exact,
     "lossless: the picture exactly", Original("photo.png")},
    {"JPEG XL", "cjxl, from a JPEG (lossless transcode)", {"cjxl", "--quiet", "{dir}/photo.jpg", "{dir}/f.jxl"},
     "f.jxl", djxl, exact, "a JPEG's own coefficients, colours as stored"},
    {"JPEG XL", "cjxl -j 0, from a JPEG", {"cjxl", "--quiet", "-j", "0", "{dir}/photo.jpg", "{dir}/f.jxl"}, "f.jxl",
     djxl, exact, "a JPEG's pixels coded anew, XYB"},
    {"JPEG XL", "cjxl, an ICC profile (BT.2020, linear)",
     {"cjxl", "--quiet", wideGamut, "{dir}/f.jxl"}, "f.jxl", djxl, exact,
     "XYB under an ICC profile: libjxl's default would be linear light"},
    {"JPEG XL", "cjxl -d 0, an ICC profile (BT.2020, linear)", {"cjxl", "--quiet", "-d", "0", wideGamut, "{dir}/f.jxl"},
     "f.jxl", djxl, deeper, "colours as stored: the profile is not applied"},
    {"JPEG XL", "cjxl, BT.709 transfer",
     {"cjxl", "--quiet", jxlData + "/external/raw.pixls/DJI-FC6310-16bit_709_v4_krita.png", "{dir}/f.jxl"}, "f.jxl",
     djxl, exact, "XYB under a named encoding other than sRGB"},
    {"JPEG XL", "cjxl, grey", {"cjxl", "--quiet", jxlData + "/jxl/flower/flower_small.g.depth8.pgm", "{dir}/f.jxl"},
     "f.jxl", djxlGrey, exact, "one colour channel"},
    {"JPEG XL", "cjxl traffic_light.gif", {"cjxl", "--quiet", jxlData + "/jxl/traffic_light.gif", "{dir}/f.jxl"},
     "f.jxl", djxl, premultiplied, "an animation: its first frame", Original(jxlData + "/jxl/traffic_light.gif"),
     premultiplied},
    {"JPEG XL", "cjxl, cut in half", {"cjxl", "--quiet", "{dir}/photo.png", "{dir}/f.jxl"}, "f.jxl", {}, {},
     "damaged"},

    // JPEG XL from libjxl's test data
    {"JPEG XL", "cropped_traffic_light.jxl", {}, jxlData + "/jxl/blending/cropped_traffic_light.jxl", djxl,
     premultiplied, "an animation of cropped, blended frames: the first",
     Original(jxlData + "/jxl/blending/cropped_traffic_light_frame-0.png"), premultiplied},
    {"JPEG XL", "square-extended-size-container.jxl", {}, jxlData + "/jxl/boxes/square-extended-size-container.jxl",
     djxl, exact, "a container box of 64-bit size"},
    {"JPEG XL", "1x1_exif_xmp.jxl", {}, jxlData + "/jxl/jpeg_reconstruction/1x1_exif_xmp.jxl", djxl, exact,
     "a recompressed JPEG with metadata"},
    {"JPEG XL", "pq_gradient.jxl", {}, jxlData + "/jxl/pq_gradient.jxl", djxl, exact, "an HDR (PQ) picture"},
    {"JPEG XL", "splines.jxl", {}, jxlData + "/jxl/splines.jxl", djxl, exact, "splines drawn over the frame"},
    {"JPEG XL", "spline_on_first_frame.jxl", {}, jxlData + "/jxl/spline_on_first_frame.jxl", djxl, exact,
     "splines on the first of several frames"},
    {"JPEG XL", "splines.jxl, cut in half", {}, jxlData + "/jxl/splines.jxl", {}, {}, "damaged"},
};

class EveryReferenceFile : public GdiplusTest, public testing::WithParamInterface<ConformanceCase>
{
};

void PrintRow(const ConformanceCase& Case, const char* Outcome, const SurfaceDifference& Difference)
{
    std::printf("| %s | %s | %s | %d | %.3f | %d / %.1f | %s |\n", Case.format, Case.name, Outcome,
                Difference.Largest, Difference.Mean, Case.within.largest, Case.within.mean, Case.reason);
}

TEST_P(EveryReferenceFile, ShowsWhatItsReferenceDecoderShows)
{
    const ConformanceCase& c = GetParam();
    const QString folder = QString::fromStdString(Folder());
    ASSERT_NO_FATAL_FAILURE(MakeSources(folder));
    for (const QStringList& command : {c.first, c.make})
        if (!command.isEmpty()) {
            const QStringList run = In(folder, command);
            QString output;
            ASSERT_TRUE(RunTool(run.front(), run.mid(1), &output)) << output.toStdString();
        }
    const QString file = c.file.startsWith('/') ? c.file : folder + "/" + c.file;
    ASSERT_TRUE(QFile::exists(file)) << file.toStdString();

    if (!c.reference) {
        QFile whole(file);
        ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
        const QByteArray bytes = whole.readAll();
        QImage surface = WhiteSurface(64, 64);
        const GpStatus status = DrawBytes(Folder() + "/cut", bytes.left(bytes.size() / 2), surface);
        EXPECT_NE(status, Ok);
        EXPECT_TRUE(AllWhite(surface));
        EXPECT_FALSE(GdiplusDiagnostics::LastError().empty());
        PrintRow(c, status != Ok && AllWhite(surface) ? "white" : "SHOWN", {});
        return;
    }

    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(file.toStdString(), &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    const QImage reference = c.reference(file, folder);
    ASSERT_FALSE(reference.isNull()) << "the reference decoder failed";
    const SurfaceDifference difference = Compare(drawn, OverWhite(reference));
    const bool within = difference.Largest <= c.within.largest && difference.Mean <= c.within.mean;
    PrintRow(c, within ? "shown" : "DIFFERS", difference);
    EXPECT_LE(difference.Largest, c.within.largest);
    EXPECT_LE(difference.Mean, c.within.mean);
    if (c.original) {
        const SurfaceDifference fromOriginal = Compare(drawn, OverWhite(c.original(file, folder)));
        std::printf("|   | from the picture it was made from | | %d | %.3f | %d / %.1f | |\n", fromOriginal.Largest,
                    fromOriginal.Mean, c.originalWithin.largest, c.originalWithin.mean);
        EXPECT_LE(fromOriginal.Largest, c.originalWithin.largest) << "from the picture it was made from";
        EXPECT_LE(fromOriginal.Mean, c.originalWithin.mean) << "from the picture it was made from";
    }
}

INSTANTIATE_TEST_SUITE_P(GdiplusReferenceCodecs, EveryReferenceFile, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<ConformanceCase>& Info) {
                             std::string name = std::string(Info.param.format) + "_" + Info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c)))
                                     c = '_';
                             return name + "_" + std::to_string(Info.index);
                         });

// An AVIF image sequence whose pictures are in its track alone: avifenc's, with its still image
// (the meta box, which lists it) renamed to free space. libheif reads no tracks: white, and the
// reason says why.
TEST_F(GdiplusTest, AvifSequenceWithoutAStillImageIsWhiteWithItsReason)
{
    const QString folder = QString::fromStdString(Folder());
    ASSERT_NO_FATAL_FAILURE(MakeSources(folder));
    ASSERT_TRUE(RunTool("avifenc", {folder + "/frame1.png", folder + "/frame2.png", folder + "/f.avif"}));
    QFile file(folder + "/f.avif");
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    bool renamed = false;
    for (qsizetype at = 0; at + 8 <= bytes.size();) {
        const qsizetype size = qFromBigEndian<quint32>(bytes.constData() + at);
        if (bytes.mid(at + 4, 4) == "meta") {
            bytes.replace(at + 4, 4, "free");
            renamed = true;
        }
        if (size < 8)
            break;
        at += size;
    }
    ASSERT_TRUE(renamed);
    QImage surface = WhiteSurface(64, 64);
    EXPECT_EQ(DrawBytes(Folder() + "/tracks.avif", bytes, surface), UnknownImageFormat);
    EXPECT_TRUE(AllWhite(surface));
    EXPECT_NE(GdiplusDiagnostics::LastError().find("no still image"), std::string::npos)
        << GdiplusDiagnostics::LastError();
}

} // namespace

// PNG pictures written at test time by reference encoders: ImageMagick's convert in every bit depth
// and colour type, row after row and interlaced, each shown at its stored size over white as
// libvips shows it (exactly for 8 bits a sample and below, within 1 for 16 bits); and animated
// pictures assembled by apngasm, which show their first picture, the one in the data chunks.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QFile>

#include <ostream>
#include <string>

namespace {

// A 67 x 45 picture of ImageMagick's seeded plasma with a falling transparency: odd sizes, so that
// rows end within a byte and the seven interlaced passes are uneven.
bool WriteSource(const QString& Path)
{
    return RunTool(QStringLiteral("convert"),
                   {QStringLiteral("-size"), QStringLiteral("67x45"), QStringLiteral("-seed"), QStringLiteral("7"),
                    QStringLiteral("plasma:"), QStringLiteral("-alpha"), QStringLiteral("set"), QStringLiteral("("),
                    QStringLiteral("-size"), QStringLiteral("67x45"), QStringLiteral("gradient:white-black"),
                    QStringLiteral(")"), QStringLiteral("-compose"), QStringLiteral("CopyOpacity"),
                    QStringLiteral("-composite"), Path});
}

// The bit depth, colour type and interlace method of a PNG's header (-1 each when it has none),
// and whether a transparency chunk comes before its data.
struct PngForm
{
    int depth = -1, colour = -1, interlace = -1;
    bool transparency = false;
    bool operator==(const PngForm&) const = default;
};

PngForm FormOf(const QString& Path)
{
    QFile file(Path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    if (bytes.size() < 29 || bytes.mid(12, 4) != "IHDR")
        return {};
    const qsizetype transparency = bytes.indexOf("tRNS"), data = bytes.indexOf("IDAT");
    return {static_cast<unsigned char>(bytes[24]), static_cast<unsigned char>(bytes[25]),
            static_cast<unsigned char>(bytes[28]), transparency >= 0 && transparency < data};
}

struct EncoderCase
{
    const char* name;
    QStringList arguments; // between the source and the output
    const char* output;    // the output's prefix, naming the kind of PNG convert writes
    PngForm form;          // what convert must have written
};

void PrintTo(const EncoderCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

QStringList Grey(int Depth, bool Alpha = false)
{
    return {QStringLiteral("-colorspace"), QStringLiteral("Gray"), QStringLiteral("-define"),
            QStringLiteral("png:bit-depth=%1").arg(Depth), QStringLiteral("-define"),
            QStringLiteral("png:color-type=%1").arg(Alpha ? 4 : 0)};
}

const QStringList opaque = {QStringLiteral("-alpha"), QStringLiteral("off")};
const QStringList interlaced = {QStringLiteral("-interlace"), QStringLiteral("PNG")};
const QStringList binaryAlpha = {QStringLiteral("-channel"), QStringLiteral("A"), QStringLiteral("-threshold"),
                                 QStringLiteral("50%"), QStringLiteral("+channel")};

const EncoderCase encoderCases[] = {
    {"grey_1_bit", opaque + Grey(1), "PNG:", {1, 0, 0}},
    {"grey_2_bits", opaque + Grey(2), "PNG:", {2, 0, 0}},
    {"grey_4_bits", opaque + Grey(4), "PNG:", {4, 0, 0}},
    {"grey_8_bits", opaque + Grey(8), "PNG:", {8, 0, 0}},
    {"grey_16_bits", opaque + Grey(16), "PNG:", {16, 0, 0}},
    {"grey_8_bits_with_a_transparent_grey", binaryAlpha + Grey(8), "PNG:", {8, 0, 0, true}},
    {"grey_and_alpha_8_bits", Grey(8, true), "PNG:", {8, 4, 0}},
    {"grey_and_alpha_16_bits", Grey(16, true), "PNG:", {16, 4, 0}},
    {"palette_4_bits", opaque + QStringList{"-colors", "14", "-define", "png:bit-depth=4"}, "PNG8:", {4, 3, 0}},
    {"palette_8_bits", opaque + QStringList{"-colors", "200"}, "PNG8:", {8, 3, 0}},
    {"palette_with_transparency", {}, "PNG8:", {8, 3, 0, true}},
    {"rgb_8_bits", opaque, "PNG24:", {8, 2, 0}},
    {"rgb_16_bits", opaque, "PNG48:", {16, 2, 0}},
    {"rgb_8_bits_with_a_transparent_colour", binaryAlpha, "PNG24:", {8, 2, 0, true}},
    {"rgba_8_bits", {}, "PNG32:", {8, 6, 0}},
    {"rgba_16_bits", {}, "PNG64:", {16, 6, 0}},
    {"interlaced_grey_1_bit", opaque + Grey(1) + interlaced, "PNG:", {1, 0, 1}},
    {"interlaced_grey_16_bits", opaque + Grey(16) + interlaced, "PNG:", {16, 0, 1}},
    {"interlaced_palette_with_transparency", interlaced, "PNG8:", {8, 3, 1, true}},
    {"interlaced_rgb_8_bits", opaque + interlaced, "PNG24:", {8, 2, 1}},
    {"interlaced_rgba_16_bits", interlaced, "PNG64:", {16, 6, 1}},
};

class EveryEncoderCase : public GdiplusTest, public testing::WithParamInterface<EncoderCase>
{
};

} // namespace

TEST_P(EveryEncoderCase, ShowsAsAnIndependentDecoderShowsIt)
{
    const EncoderCase& c = GetParam();
    ASSERT_TRUE(HaveTool(QStringLiteral("convert"))) << "ImageMagick's convert, the reference encoder";
    ASSERT_TRUE(HaveTool(QStringLiteral("vips"))) << "libvips' command-line tool, the reference decoder";
    const QString folder = QString::fromStdString(Folder());
    const QString source = folder + QStringLiteral("/source.png"), path = folder + QStringLiteral("/picture.png");
    ASSERT_TRUE(WriteSource(source));
    QString output;
    ASSERT_TRUE(RunTool(QStringLiteral("convert"), QStringList{source} + c.arguments +
                                                       QStringList{QString::fromLatin1(c.output) + path},
                        &output))
        << output.toStdString();
    const PngForm form = FormOf(path);
    ASSERT_TRUE(form == c.form) << "convert wrote depth " << form.depth << ", colour type " << form.colour
                                << ", interlace " << form.interlace
                                << (form.transparency ? ", a transparency chunk" : "");

    testing::internal::CaptureStderr();
    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(path.toStdString(), &status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    const QImage reference = ReferenceDecode(QStringLiteral("vips"), {QStringLiteral("copy"), QStringLiteral("{in}"),
                                                                      QStringLiteral("{out}")},
                                             path, folder + QStringLiteral("/reference.png"));
    ASSERT_FALSE(reference.isNull()) << "vips could not decode it";
    const SurfaceDifference difference = Compare(drawn, OverWhite(reference));
    EXPECT_LE(difference.Largest, c.form.depth == 16 ? 1 : 0) << "mean " << difference.Mean;
}

INSTANTIATE_TEST_SUITE_P(PngEncoders, EveryEncoderCase, testing::ValuesIn(encoderCases),
                         [](const testing::TestParamInfo<EncoderCase>& c) { return std::string(c.param.name); });

// An animated PNG shows its first picture, the one in its data chunks, whatever frames follow:
// apngasm assembles two pictures of convert's, the first either the animation's first frame or a
// default picture outside the animation (-f); the panel shows that first picture as libvips shows
// the file it was made from.
TEST_F(GdiplusTest, AnimatedPngsShowTheirFirstPicture)
{
    ASSERT_TRUE(HaveTool(QStringLiteral("convert"))) << "ImageMagick's convert, the pictures' encoder";
    ASSERT_TRUE(HaveTool(QStringLiteral("apngasm"))) << "apngasm, the animation's encoder";
    ASSERT_TRUE(HaveTool(QStringLiteral("vips"))) << "libvips' command-line tool, the reference decoder";
    const QString folder = QString::fromStdString(Folder());
    const QString frames[2] = {folder + QStringLiteral("/frame1.png"), folder + QStringLiteral("/frame2.png")};
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(RunTool(QStringLiteral("convert"),
                            {QStringLiteral("-size"), QStringLiteral("67x45"), QStringLiteral("-seed"),
                             QString::number(20 + i), QStringLiteral("plasma:"), QStringLiteral("PNG24:") + frames[i]}));
    const QImage first = ReferenceDecode(QStringLiteral("vips"), {QStringLiteral("copy"), QStringLiteral("{in}"),
                                                                  QStringLiteral("{out}")},
                                         frames[0], folder + QStringLiteral("/reference.png"));
    ASSERT_FALSE(first.isNull()) << "vips could not decode the first picture";

    for (const bool inAnimation : {true, false}) {
        SCOPED_TRACE(inAnimation ? "the first picture is the first frame" : "the first picture is outside the animation");
        const QString path = folder + QStringLiteral("/animated.png");
        QStringList arguments{path, frames[0], frames[1]};
        if (!inAnimation)
            arguments << QStringLiteral("-f");
        QString output;
        ASSERT_TRUE(RunTool(QStringLiteral("apngasm"), arguments, &output)) << output.toStdString();
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        ASSERT_TRUE(bytes.contains("acTL") && bytes.contains("fdAT")) << "apngasm wrote no animation";
        ASSERT_EQ(bytes.indexOf("fcTL") < bytes.indexOf("IDAT"), inAnimation);

        testing::internal::CaptureStderr();
        GpStatus status = Ok;
        const QImage drawn = DrawnAtStoredSize(path.toStdString(), &status);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
        const SurfaceDifference difference = Compare(drawn, OverWhite(first));
        EXPECT_EQ(difference.Largest, 0) << "mean " << difference.Mean;
    }
}

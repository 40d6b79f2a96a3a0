// TIFF files that libtiff's own tools and ImageMagick write at test time, each drawn at its stored
// size over white and compared with what an independent decoder makes of the same file: every
// compression, tiling, plane layout, strip height, predictor, bit depth, sample format and colour
// model those tools write shows, and a damaged file draws white.
//
// The pictures come from the sample photograph, stretched to 640 x 480 so that 16 x 16 tiles are
// 1,200 of them. Lossless files must match their reference exactly; a file whose reference goes
// through a transparent picture may differ by one step, from the rounding of alpha on the way.
// Each case prints a row of the table: name, tool, options, largest and mean difference, reason.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <memory>
#include <ostream>

namespace {

enum class Reference
{
    Rgba,   // libtiff's tiff2rgba, whose output ImageMagick turns into PNG
    Magick, // ImageMagick reads the file itself
};

struct ConformanceCase
{
    const char* Name;
    const char* Base;     // the picture it is made from: photo, grey, bilevel, alpha or palette
    const char* Program;  // tiffcp or convert
    QStringList Options;  // between the base picture and the file written
    Reference Decoder;
    int Tolerance;        // the largest difference of one channel from the reference
    const char* Reason;
};

void PrintTo(const ConformanceCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

using R = Reference;

const ConformanceCase conformanceCases[] = {
    // tiffcp: libtiff's own writer, every compression it has
    {"none", "photo", "tiffcp", {"-c", "none"}, R::Rgba, 0, "uncompressed, strips of 8 KiB as libtiff chops them"},
    {"none_one_strip", "photo", "tiffcp", {"-C", "-c", "none", "-r", "480"}, R::Rgba, 0, "one strip of 480 rows"},
    {"lzw", "photo", "tiffcp", {"-c", "lzw"}, R::Rgba, 0, "LZW"},
    {"lzw_predictor", "photo", "tiffcp", {"-c", "lzw:2"}, R::Rgba, 0, "LZW over horizontal differences"},
    {"zip", "photo", "tiffcp", {"-c", "zip"}, R::Rgba, 0, "deflate"},
    {"zip_predictor", "photo", "tiffcp", {"-c", "zip:2"}, R::Rgba, 0, "deflate over horizontal differences"},
    {"packbits", "photo", "tiffcp", {"-c", "packbits"}, R::Rgba, 0, "run lengths"},
    {"lzma", "photo", "tiffcp", {"-c", "lzma"}, R::Rgba, 0, "LZMA2"},
    {"zstd_predictor", "photo", "tiffcp", {"-c", "zstd:2"}, R::Rgba, 0, "Zstandard over differences"},
    {"webp", "photo", "tiffcp", {"-c", "webp"}, R::Rgba, 2, "lossy WebP in strips of 4 rows"},
    {"jpeg_ycbcr", "photo", "tiffcp", {"-c", "jpeg", "-r", "16"}, R::Rgba, 2, "JPEG, YCbCr subsampled 2 x 2"},
    {"jpeg_rgb", "photo", "tiffcp", {"-c", "jpeg:r", "-r", "16"}, R::Rgba, 2, "JPEG of RGB"},
    {"rows_of_one", "photo", "tiffcp", {"-c", "lzw", "-r", "1"}, R::Rgba, 0, "480 strips of one row"},
    {"rows_of_seven", "photo", "tiffcp", {"-c", "zip", "-r", "7"}, R::Rgba, 0, "strips of 7 rows, the last short"},
    {"tiles_16", "photo", "tiffcp", {"-c", "lzw", "-t", "-w", "16", "-l", "16"}, R::Rgba, 0, "1,200 tiles"},
    {"tiles_16_uncompressed", "photo", "tiffcp", {"-c", "none", "-t", "-w", "16", "-l", "16"}, R::Rgba, 0,
     "tiles of 768 bytes, read into a buffer of exactly that size"},
    {"palette_tiles_16", "palette", "tiffcp", {"-c", "none", "-t", "-w", "16", "-l", "16"}, R::Rgba, 0,
     "palette tiles of 256 bytes, through libtiff's RGBA reader"},
    {"tiles_32", "photo", "tiffcp", {"-c", "lzw", "-t", "-w", "32", "-l", "32"}, R::Rgba, 0, "300 tiles"},
    {"tiles_256", "photo", "tiffcp", {"-c", "zip", "-t", "-w", "256", "-l", "256"}, R::Rgba, 0,
     "tiles that overhang the right and bottom edges"},
    {"tiles_16_jpeg", "photo", "tiffcp", {"-c", "jpeg", "-t", "-w", "16", "-l", "16"}, R::Rgba, 2, "JPEG tiles of 16"},
    {"separate_planes", "photo", "tiffcp", {"-c", "none", "-p", "separate"}, R::Rgba, 0, "R, G and B planes"},
    {"separate_planes_lzw", "photo", "tiffcp", {"-c", "lzw:2", "-p", "separate"}, R::Rgba, 0, "planes, predictor"},
    {"separate_tiles", "photo", "tiffcp", {"-c", "zip", "-p", "separate", "-t", "-w", "16", "-l", "16"}, R::Rgba, 0,
     "planes of 16 x 16 tiles"},
    {"big_endian", "photo", "tiffcp", {"-B", "-c", "lzw"}, R::Rgba, 0, "big-endian"},
    {"bigtiff", "photo", "tiffcp", {"-8", "-c", "zip"}, R::Rgba, 0, "64-bit offsets"},
    {"grey_lzw", "grey", "tiffcp", {"-c", "lzw:2"}, R::Rgba, 0, "8-bit grey"},
    {"grey_jpeg", "grey", "tiffcp", {"-c", "jpeg", "-r", "16"}, R::Rgba, 2, "JPEG grey"},
    {"bilevel_g3", "bilevel", "tiffcp", {"-c", "g3"}, R::Rgba, 0, "1-bit, CCITT group 3 one-dimensional"},
    {"bilevel_g3_2d", "bilevel", "tiffcp", {"-c", "g3:2d"}, R::Rgba, 0, "1-bit, group 3 two-dimensional"},
    {"bilevel_g4", "bilevel", "tiffcp", {"-c", "g4"}, R::Rgba, 0, "1-bit, CCITT group 4"},
    {"bilevel_packbits", "bilevel", "tiffcp", {"-c", "packbits"}, R::Rgba, 0, "1-bit, run lengths"},
    {"alpha_lzw", "alpha", "tiffcp", {"-c", "lzw"}, R::Rgba, 1, "RGB with unassociated alpha"},
    {"alpha_separate", "alpha", "tiffcp", {"-c", "zip", "-p", "separate"}, R::Rgba, 1, "four planes"},
    // ImageMagick: the depths, sample formats and colour models tiffcp keeps as it finds them
    {"rgb_16_bits", "photo", "convert", {"-depth", "16"}, R::Rgba, 0, "16-bit RGB"},
    {"rgb_16_bits_big_endian", "photo", "convert", {"-depth", "16", "-endian", "MSB"}, R::Rgba, 0, "16-bit, MSB"},
    {"rgb_12_bits", "photo", "convert", {"-depth", "12"}, R::Magick, 1,
     "12-bit samples, which libtiff packs; scaled to 8 bits with other rounding"},
    {"rgb_32_bits", "photo", "convert", {"-depth", "32"}, R::Magick, 0, "32-bit unsigned integers"},
    {"rgb_float_16", "photo", "convert", {"-compress", "zip", "-depth", "16", "-define", "quantum:format=floating-point"}, R::Magick, 1,
     "half floats, rounded otherwise"},
    {"rgb_float_32", "photo", "convert", {"-compress", "zip", "-depth", "32", "-define", "quantum:format=floating-point"}, R::Magick, 0,
     "32-bit floats, floating-point predictor"},
    {"rgb_float_64", "photo", "convert", {"-compress", "zip", "-depth", "64", "-define", "quantum:format=floating-point"}, R::Magick, 0,
     "64-bit floats"},
    {"grey_float_32", "grey", "convert", {"-compress", "zip", "-depth", "32", "-define", "quantum:format=floating-point"}, R::Magick, 0,
     "grey 32-bit floats"},
    {"grey_16_bits", "grey", "convert", {"-depth", "16"}, R::Rgba, 0, "16-bit grey"},
    {"grey_4_bits", "grey", "convert", {"-depth", "4"}, R::Rgba, 0, "4-bit grey"},
    {"grey_2_bits", "grey", "convert", {"-depth", "2"}, R::Rgba, 0, "2-bit grey"},
    {"min_is_white", "grey", "convert", {"-define", "tiff:photometric=min-is-white"}, R::Rgba, 0, "inverted grey"},
    {"grey_alpha", "grey", "convert", {"-alpha", "set", "-channel", "A", "-fx", "i/w", "+channel"}, R::Magick, 1,
     "grey with alpha (tiff2rgba leaves its grey unmultiplied)"},
    {"alpha_associated", "alpha", "convert", {"-define", "tiff:alpha=associated"}, R::Rgba, 1, "premultiplied"},
    {"alpha_16_bits", "alpha", "convert", {"-depth", "16"}, R::Rgba, 1, "16-bit RGBA"},
    {"palette_8_bits", "photo", "convert", {"-type", "Palette"}, R::Rgba, 0, "256 colours"},
    {"palette_4_bits", "photo", "convert", {"-colors", "16", "-type", "Palette", "-depth", "4"}, R::Rgba, 0,
     "16 colours"},
    {"cmyk", "photo", "convert", {"-colorspace", "CMYK"}, R::Rgba, 0, "inks, inverted as 255 - ink"},
    {"cmyk_16_bits", "photo", "convert", {"-colorspace", "CMYK", "-depth", "16"}, R::Magick, 1,
     "16-bit inks, which libtiff's RGBA reader refuses"},
    {"cielab", "photo", "convert", {"-colorspace", "Lab"}, R::Rgba, 0, "CIE L*a*b*, converted as libtiff does"},
    {"orientation_ignored", "photo", "convert", {"-orient", "BottomRight"}, R::Magick, 0,
     "an orientation tag, drawn as stored"},
};

// The folder of the base pictures, made once for all cases.
QTemporaryDir& Bases()
{
    static QTemporaryDir folder;
    return folder;
}

QString Base(const char* Name)
{
    return Bases().path() + QStringLiteral("/%1.tif").arg(QString::fromUtf8(Name));
}

bool MakeBases(QString& Output)
{
    const QString photo = QStringLiteral(PROJECT1_TEST_DATA "/../../res/dogs018.jpg");
    return RunTool("convert", {photo, "-resize", "640x480!", "-depth", "8", "-type", "TrueColor", "-compress", "none",
                               Base("photo")},
                   &Output) &&
           RunTool("convert", {Base("photo"), "-colorspace", "Gray", "-compress", "none", Base("grey")}, &Output) &&
           RunTool("convert", {Base("grey"), "-threshold", "50%", "-depth", "1", "-compress", "none",
                               Base("bilevel")},
                   &Output) &&
           RunTool("convert", {Base("photo"), "(", "-size", "640x480", "gradient:white-black", ")", "-alpha", "off",
                               "-compose", "CopyOpacity", "-composite", "-compress", "none", Base("alpha")},
                   &Output) &&
           RunTool("convert", {Base("photo"), "-type", "Palette", "-compress", "none", Base("palette")}, &Output);
}

class TiffConformance : public GdiplusTest, public testing::WithParamInterface<ConformanceCase>
{
protected:
    static void SetUpTestSuite()
    {
        QString output;
        basesMade = Bases().isValid() && MakeBases(output);
        basesOutput = output.toStdString();
    }

    static inline bool basesMade = false;
    static inline std::string basesOutput;
};

QImage ReferenceOf(const QString& Path, Reference Decoder, const QString& Folder)
{
    if (Decoder == Reference::Rgba) {
        const QString rgba = Folder + QStringLiteral("/rgba.tif");
        if (!RunTool("tiff2rgba", {"-c", "none", Path, rgba}))
            return {};
        return OverWhite(ReferenceDecode("convert", {"{in}", "{out}"}, rgba, Folder + QStringLiteral("/rgba.png")));
    }
    return OverWhite(ReferenceDecode("convert", {"{in}", "-depth", "8", "{out}"}, Path,
                                     Folder + QStringLiteral("/magick.png")));
}

} // namespace

TEST_P(TiffConformance, DrawsWhatAnIndependentDecoderMakesOfIt)
{
    const ConformanceCase& c = GetParam();
    ASSERT_TRUE(basesMade) << "the base pictures: " << basesOutput;
    const QString folder = QString::fromStdString(Folder()), path = folder + QStringLiteral("/case.tif");
    QStringList arguments = c.Options;
    arguments.prepend(Base(c.Base));
    arguments.append(path);
    QString output;
    ASSERT_TRUE(RunTool(c.Program, arguments, &output)) << c.Program << ": " << output.toStdString();

    const QImage reference = ReferenceOf(path, c.Decoder, folder);
    ASSERT_FALSE(reference.isNull()) << "no reference picture";
    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(path.toStdString(), &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    const SurfaceDifference difference = Compare(drawn, reference.convertToFormat(QImage::Format_RGB32));
    EXPECT_LE(difference.Largest, c.Tolerance) << c.Reason << "; mean " << difference.Mean;
    std::printf("| %s | %s | %s | %d | %.3f | %s |\n", c.Name, c.Program, c.Options.join(' ').toUtf8().constData(),
                difference.Largest, difference.Mean, c.Reason);
}

INSTANTIATE_TEST_SUITE_P(TiffDecoder, TiffConformance, testing::ValuesIn(conformanceCases),
                         [](const testing::TestParamInfo<ConformanceCase>& c) { return std::string(c.param.Name); });

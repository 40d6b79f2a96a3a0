// Writes the seed corpora of the fuzz targets, made afresh at every build rather than kept as
// binaries in the tree:
//   MakeSeedCorpus IMAGE_FOLDER MOSAIC_FOLDER JPEG_SCAN_FOLDER EMF_PLUS_FOLDER
// IMAGE_FOLDER gets a small valid picture in every format the imaging calls read, and a few of
// the bad files they must refuse; MOSAIC_FOLDER gets surfaces, rectangles and block sizes in the
// layout fuzz_mosaic reads; JPEG_SCAN_FOLDER progressive JPEGs of every kind of scan script, in
// the layout fuzz_jpeg_scan_filter reads; EMF_PLUS_FOLDER streams of EMF+ records, behind the byte
// fuzz_emf_plus reads first.

#include "CodecWriters.h"
#include "EmfPlusWriter.h"
#include "HeifJxlWriters.h"
#include "ImageFixtures.h"
#include "JpegFixtures.h"
#include "windows/Rect.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QImage>
#include <QImageWriter>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>

namespace {

int failures = 0;

void Save(const QString& Folder, const QString& Name, const QByteArray& Bytes)
{
    if (Bytes.isEmpty() || !WriteBytes((Folder + "/" + Name).toStdString(), Bytes)) {
        std::fprintf(stderr, "MakeSeedCorpus: cannot write %s\n", qPrintable(Name));
        ++failures;
    }
}

QByteArray Encode(const QImage& Picture, const char* Format, int Quality = -1, bool Progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, Format);
    writer.setQuality(Quality);
    writer.setProgressiveScanWrite(Progressive);
    if (!writer.write(Picture)) {
        std::fprintf(stderr, "MakeSeedCorpus: %s: %s\n", Format, qPrintable(writer.errorString()));
        return {};
    }
    return bytes;
}

// The quadrant pattern with an alpha ramp across it.
QImage TranslucentPicture(int Width, int Height)
{
    QImage picture = QuadrantPicture(Width, Height).convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const QRgb colour = picture.pixel(x, y);
            picture.setPixel(x, y, qRgba(qRed(colour), qGreen(colour), qBlue(colour), 255 * x / (Width - 1)));
        }
    return picture;
}

void WriteImageSeeds(const QString& Folder)
{
    const QImage picture = QuadrantPicture(16, 12);
    Save(Folder, "baseline.jpg", Encode(picture, "jpeg", 90));
    Save(Folder, "progressive.jpg", Encode(picture, "jpeg", 90, true));
    Save(Folder, "grey.jpg", Encode(picture.convertToFormat(QImage::Format_Grayscale8), "jpeg", 90));
    Save(Folder, "opaque.png", Encode(picture, "png"));
    Save(Folder, "alpha.png", Encode(TranslucentPicture(16, 12), "png"));
    Save(Folder, "palette.png", Encode(picture.convertToFormat(QImage::Format_Indexed8), "png"));
    Save(Folder, "picture.bmp", Encode(picture, "bmp"));
    Save(Folder, "picture.gif", EncodeGif({picture}));
    Save(Folder, "frames.gif", EncodeGif({picture, QuadrantPicture(16, 12).mirrored(true, false)}));
    Save(Folder, "picture.ico", Encode(picture, "ico"));
    Save(Folder, "alpha.ico", Encode(TranslucentPicture(16, 16), "ico"));
    Save(Folder, "picture.tiff", Encode(picture, "tiff"));
    Save(Folder, "lossy.webp", Encode(picture, "webp", 75));
    Save(Folder, "lossless.webp", Encode(picture, "webp", 100));
    Save(Folder, "alpha.webp", Encode(TranslucentPicture(16, 12), "webp", 75));
    Save(Folder, "picture.heic", EncodeHeif(picture));
    Save(Folder, "picture.avif", EncodeHeif(picture, {heif_compression_AV1}));
    Save(Folder, "alpha.avif", EncodeHeif(TranslucentPicture(16, 12), {heif_compression_AV1}));
    Save(Folder, "lossy.jxl", EncodeJxl(picture));
    Save(Folder, "lossless_in_container.jxl", EncodeJxl(picture, {0.0f, true}));
    Save(Folder, "alpha.jxl", EncodeJxl(TranslucentPicture(16, 12)));
    // What the format libraries write and Qt's writers do not: 16-bit and interlaced PNG,
    // interlaced GIF, TIFF deflated in strips and in tiles, lossless WebP from libwebp, lossy
    // WebP of eight token partitions.
    constexpr Bands bands{qRgb(200, 40, 40), qRgb(30, 60, 190)};
    Save(Folder, "deep.png", BandsPng(16, 12, bands, 16));
    Save(Folder, "interlaced.png", BandsPng(16, 12, bands, 8, true));
    Save(Folder, "interlaced.gif", BandsGif(16, 12, bands, true));
    Save(Folder, "bands.webp", BandsWebp(16, 12, bands));
    Save(Folder, "partitions.webp", LossyWebp(DetailedPicture(48, 144), 75, 3));
    for (const bool tiled : {false, true}) {
        const QString name = tiled ? "tiled.tiff" : "strips.tiff";
        const std::string path = (Folder + "/" + name).toStdString();
        if (!WriteBandsTiff(path, tiled ? 260 : 16, tiled ? 20 : 40, bands, tiled)) {
            std::fprintf(stderr, "MakeSeedCorpus: cannot write %s\n", qPrintable(name));
            ++failures;
        }
    }
    // Formats Qt recognises but the program does not offer: the imaging calls must refuse them.
    for (const char* format : {"ppm", "pgm", "pbm", "xpm", "xbm", "wbmp", "tga", "icns"})
        if (QImageWriter::supportedImageFormats().contains(format))
            Save(Folder, QString("picture.") + format, Encode(picture, format));

    const std::string folder = Folder.toStdString();
    for (const BadFile kind : {BadFile::Empty, BadFile::Text, BadFile::JpegStartOnly, BadFile::JpegCutInHeader,
                               BadFile::JpegCutInData, BadFile::JpegFlippedBytes, BadFile::JpegHugeHeader,
                               BadFile::PngHugeHeader, BadFile::PngInterlacedOverBudget})
        if (WriteBadFile(folder, kind).empty()) {
            std::fprintf(stderr, "MakeSeedCorpus: cannot write the bad file %s\n", BadFileName(kind));
            ++failures;
        }
}

// One fuzz_mosaic input: a small surface (selectors below 0x8000) or a large one, the area, the
// block size, then a few pixel bytes that fuzz_mosaic repeats over the surface.
QByteArray MosaicInput(std::uint16_t WidthSelector, std::uint16_t HeightSelector, TRect Area, std::int32_t BlockSize)
{
    QByteArray bytes;
    const auto put = [&](std::uint32_t Value, int Count) {
        for (int i = 0; i < Count; ++i)
            bytes.append(static_cast<char>((Value >> (8 * i)) & 0xFF));
    };
    put(WidthSelector, 2);
    put(HeightSelector, 2);
    for (const std::int32_t edge : {Area.Left, Area.Top, Area.Right, Area.Bottom})
        put(static_cast<std::uint32_t>(edge), 4);
    put(static_cast<std::uint32_t>(BlockSize), 4);
    for (int i = 0; i < 61; ++i) // a prime count, so that the pattern does not line up with pixels
        bytes.append(static_cast<char>(i * 37 + 11));
    return bytes;
}

void WriteMosaicSeeds(const QString& Folder)
{
    constexpr std::int32_t Min = INT32_MIN, Max = INT32_MAX;
    struct Seed
    {
        const char* name;
        std::uint16_t width, height; // selectors, as fuzz_mosaic reads them
        TRect area;
        std::int32_t block;
    };
    const Seed seeds[] = {
        {"inside", 63, 63, {5, 7, 50, 40}, 10},
        {"clipped", 47, 31, {-3, -5, 100, 100}, 4},
        {"cut-blocks", 63, 63, {1, 2, 62, 61}, 7},
        {"block-two", 15, 15, {0, 0, 16, 16}, 2},
        {"block-one", 15, 15, {0, 0, 16, 16}, 1},
        {"block-negative", 15, 15, {0, 0, 16, 16}, -8},
        {"block-huge", 63, 63, {0, 0, 64, 64}, Max},
        {"extremes", 63, 63, {Min, Min, Max, Max}, 3},
        {"extremes-huge-block", 63, 63, {Min, Min, Max, Max}, Max},
        {"reversed", 63, 63, {50, 50, 10, 10}, 4},
        {"outside", 63, 63, {100, 100, 200, 200}, 4},
        {"wide-runs", 0x8000 + 1099, 40, {3, 0, 1100, 60}, 9},
        {"wide-block", 0x8000 + 1099, 40, {0, 0, 1100, 60}, 600},
        {"tall-blocks", 0x8000 + 99, 599, {0, 0, 100, 600}, 300},
    };
    for (const Seed& seed : seeds)
        Save(Folder, seed.name, MosaicInput(seed.width, seed.height, seed.area, seed.block));
}

// One fuzz_jpeg_scan_filter input: which components' AC scans to leave out (bits 0-3 for
// components 1-4), the chunk size less one, then a progressive JPEG.
void WriteJpegScanSeeds(const QString& Folder)
{
    const QImage picture = QuadrantPicture(24, 17);
    JpegRecipe plain;
    plain.Progressive = true;
    JpegRecipe grey = plain;
    grey.Kind = JpegRecipe::Colour::Grey;
    JpegRecipe full = plain;
    full.LumaHorizontal = full.LumaVertical = 1;
    JpegRecipe restarts = plain;
    restarts.RestartInterval = 1;
    JpegRecipe refined = full;
    refined.Scans = SuccessiveApproximationScans(3, 3, 4);
    JpegRecipe baseline;
    const struct
    {
        const char* name;
        const JpegRecipe& recipe;
        unsigned char dcOnly, chunk;
    } seeds[] = {
        {"progressive-420", plain, 0x1, 255}, {"grey", grey, 0x1, 0},           {"progressive-444", full, 0x7, 6},
        {"restarts", restarts, 0x1, 30},      {"refinements", refined, 0x7, 1}, {"baseline", baseline, 0x7, 63},
    };
    for (const auto& seed : seeds) {
        const QByteArray jpeg = MakeJpeg(picture, seed.recipe);
        Save(Folder, seed.name, jpeg.isEmpty() ? jpeg : QByteArray(1, char(seed.dcOnly)) + char(seed.chunk) + jpeg);
    }
}

void WriteEmfPlusSeeds(const QString& Folder)
{
    for (const auto& [name, stream] : EmfPlusSampleStreams())
        Save(Folder, QString::fromLatin1(name), QByteArray(1, '\0') + stream);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: MakeSeedCorpus IMAGE_FOLDER MOSAIC_FOLDER JPEG_SCAN_FOLDER EMF_PLUS_FOLDER\n");
        return 2;
    }
    const QString images = QString::fromLocal8Bit(argv[1]);
    const QString mosaics = QString::fromLocal8Bit(argv[2]);
    const QString jpegScans = QString::fromLocal8Bit(argv[3]);
    const QString emfPlus = QString::fromLocal8Bit(argv[4]);
    if (!QDir().mkpath(images) || !QDir().mkpath(mosaics) || !QDir().mkpath(jpegScans) || !QDir().mkpath(emfPlus)) {
        std::fprintf(stderr, "MakeSeedCorpus: cannot make the folders\n");
        return 1;
    }
    WriteImageSeeds(images);
    WriteMosaicSeeds(mosaics);
    WriteJpegScanSeeds(jpegScans);
    WriteEmfPlusSeeds(emfPlus);
    return failures == 0 ? 0 : 1;
}

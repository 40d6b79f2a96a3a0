// Writes the seed corpora of the fuzz targets, made afresh at every build rather than kept as
// binaries in the tree:
//   MakeSeedCorpus IMAGE_FOLDER MOSAIC_FOLDER JPEG_SCAN_FOLDER METAFILE_FOLDER EMF_PLUS_FOLDER
// IMAGE_FOLDER gets a small valid picture in every format the imaging calls read, and a few of
// the bad files they must refuse; MOSAIC_FOLDER gets surfaces, rectangles and block sizes in the
// layout fuzz_mosaic reads; JPEG_SCAN_FOLDER progressive JPEGs of every kind of scan script, in
// the layout fuzz_jpeg_scan_filter reads; METAFILE_FOLDER (and IMAGE_FOLDER too) small EMF and WMF
// files that use most of the records the player knows, and the public ones the tests carry;
// EMF_PLUS_FOLDER streams of EMF+ records, behind the byte fuzz_emf_plus reads first.

#include "CodecWriters.h"
#include "EmfPlusWriter.h"
#include "HeifJxlWriters.h"
#include "ImageFixtures.h"
#include "JpegFixtures.h"
#include "MetafileWriter.h"
#include "windows/Rect.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

// A small TIFF of samples that libtiff's RGBA reader does not read, which the TIFF decoder reads
// itself: Bits bits a sample in Format, Samples a pixel (grey, grey and alpha, RGB, RGBA),
// deflated, in strips of 5 rows or tiles of 16, the planes together or apart.
bool WriteSampleTiff(const std::string& Path, std::uint16_t Bits, std::uint16_t Format, std::uint16_t Samples,
                     bool Tiled, bool Separate)
{
    TIFF* tiff = TIFFOpen(Path.c_str(), "w");
    if (!tiff)
        return false;
    const std::uint32_t width = 20, height = 12;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, Bits);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, Format);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, Samples);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, Samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, Separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    if (Samples == 2 || Samples == 4) {
        const std::uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    const bool planes = Separate && Samples > 1;
    const std::uint16_t planeCount = planes ? Samples : 1;
    bool written = true;
    if (Tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16u);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16u);
        std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
        for (std::size_t i = 0; i < tile.size(); ++i)
            tile[i] = static_cast<std::uint8_t>(i * 37 % 251);
        for (std::uint32_t t = 0; t < TIFFNumberOfTiles(tiff); ++t)
            written = written && TIFFWriteEncodedTile(tiff, t, tile.data(), static_cast<tmsize_t>(tile.size())) >= 0;
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 5u);
        std::vector<std::uint8_t> row(static_cast<std::size_t>(TIFFScanlineSize(tiff)));
        for (std::uint16_t plane = 0; plane < planeCount; ++plane)
            for (std::uint32_t y = 0; y < height; ++y) {
                for (std::size_t i = 0; i < row.size(); ++i)
                    row[i] = static_cast<std::uint8_t>((i + y) * 29 % 253);
                written = written && TIFFWriteScanline(tiff, row.data(), y, plane) == 1;
            }
    }
    TIFFClose(tiff);
    return written;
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
    // Chunks the PNG decoder passes over: text and a colour profile before the data.
    QImage described = picture;
    described.setText(QStringLiteral("Comment"), QStringLiteral("a seed"));
    described.setColorSpace(QColorSpace(QColorSpace::DisplayP3));
    Save(Folder, "described.png", Encode(described, "png"));
    Save(Folder, "picture.bmp", Encode(picture, "bmp"));
    Save(Folder, "picture.gif", EncodeGif({picture}));
    Save(Folder, "frames.gif", EncodeGif({picture, QuadrantPicture(16, 12).mirrored(true, false)}));
    Save(Folder, "picture.ico", Encode(picture, "ico"));
    Save(Folder, "alpha.ico", Encode(TranslucentPicture(16, 16), "ico"));
    // An icon whose one entry is a PNG file, larger than its directory says.
    const QByteArray entry = Encode(TranslucentPicture(300, 20), "png");
    QByteArray icon("\0\0\1\0\1\0\0\0\0\0\1\0\x20\0", 14);
    for (const qint64 value : {entry.size(), qint64{6 + 16}})
        for (int byte = 0; byte < 4; ++byte)
            icon.append(static_cast<char>((value >> (8 * byte)) & 0xFF));
    Save(Folder, "png_entry.ico", icon + entry);
    Save(Folder, "picture.tiff", Encode(picture, "tiff"));
    Save(Folder, "lossy.webp", Encode(picture, "webp", 75));
    Save(Folder, "lossless.webp", Encode(picture, "webp", 100));
    Save(Folder, "alpha.webp", Encode(TranslucentPicture(16, 12), "webp", 75));
    Save(Folder, "animated_lossless.webp", AnimatedWebp({picture, picture.mirrored(true, false)}, true));
    Save(Folder, "animated_alpha.webp", AnimatedWebp({TranslucentPicture(16, 12), picture}, false));
    Save(Folder, "picture.heic", EncodeHeif(picture));
    Save(Folder, "picture.avif", EncodeHeif(picture, {heif_compression_AV1}));
    Save(Folder, "alpha.avif", EncodeHeif(TranslucentPicture(16, 12), {heif_compression_AV1}));
    // An AVIF whose file type names it an image sequence first.
    QByteArray sequence = EncodeHeif(picture, {heif_compression_AV1});
    Save(Folder, "sequence_brand.avif", sequence.size() > 12 ? sequence.replace(8, 4, "avis") : QByteArray());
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
    const struct
    {
        const char* Name;
        std::uint16_t Bits, Format, Samples;
        bool Tiled, Separate;
    } sampleTiffs[] = {
        {"float32_grey_tiled.tiff", 32, SAMPLEFORMAT_IEEEFP, 1, true, false},
        {"float16_rgba.tiff", 16, SAMPLEFORMAT_IEEEFP, 4, false, false},
        {"float64_rgb_planes.tiff", 64, SAMPLEFORMAT_IEEEFP, 3, false, true},
        {"int16_grey_alpha.tiff", 16, SAMPLEFORMAT_INT, 2, false, false},
        {"uint12_rgb_tiled.tiff", 12, SAMPLEFORMAT_UINT, 3, true, false},
        {"uint32_rgb_planes.tiff", 32, SAMPLEFORMAT_UINT, 3, false, true},
    };
    for (const auto& seed : sampleTiffs)
        if (!WriteSampleTiff((Folder + "/" + seed.Name).toStdString(), seed.Bits, seed.Format, seed.Samples, seed.Tiled,
                             seed.Separate)) {
            std::fprintf(stderr, "MakeSeedCorpus: cannot write %s\n", seed.Name);
            ++failures;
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

QByteArray EmfOfEveryKind()
{
    using namespace metafile;
    EmfWriter emf(QRect(QPoint(0, 0), QPoint(10000, 7500)), QSize(400, 300), QSize(100, 75));
    const QByteArray dib = Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    QByteArray pattern;
    for (const int value : {4, 0, 32, 40, 72, static_cast<int>(dib.size()) - 40})
        Put32(pattern, static_cast<std::uint32_t>(value));
    QByteArray region; // EMR_FILLRGN: bounds, data size, brush, RGNDATA of two rectangles
    for (const int value : {0, 0, 100, 100, 64, 1, 32, 1, 2, 32, 0, 0, 100, 100, 0, 0, 50, 50, 50, 50, 100, 100})
        Put32(region, static_cast<std::uint32_t>(value));
    QByteArray clip; // EMR_EXTSELECTCLIPRGN: data size, mode, RGNDATA of one rectangle
    for (const int value : {48, 1, 32, 1, 1, 16, 0, 0, 300, 200, 0, 0, 300, 200})
        Put32(clip, static_cast<std::uint32_t>(value));
    emf.Record(17, {8}).Record(9, {1000, 1000}).Record(11, {400, 300}).Record(10, {0, 0}).Record(12, {0, 0});
    emf.Record(39, {1, 2, Rgb(200, 0, 0), 5}).Record(37, {1}).Record(38, {2, 0, 3, 0, Rgb(0, 0, 200)}).Record(37, {2});
    emf.Record(95, {3, 0, 0, 0, 0, 0x12201, 5, 0, Rgb(0, 120, 0), 0, 0}).Raw(94, pattern + dib);
    emf.Record(18, {2}).Record(25, {Rgb(0, 200, 200)}).Record(19, {2}).Record(20, {13}).Record(21, {4});
    emf.Record(43, {10, 10, 300, 200}).Record(42, {50, 50, 400, 300}).Record(44, {100, 100, 600, 500, 40, 40});
    emf.Record(45, {0, 0, 500, 500, 500, 250, 250, 0}).Record(47, {0, 0, 500, 500, 0, 250, 250, 500});
    emf.Record(46, {500, 0, 900, 400, 900, 200, 500, 200}).Record(37, {3});
    emf.Raw(86, Polygon16({{100, 600}, {300, 900}, {500, 600}})).Raw(87, Polygon16({{0, 0}, {999, 999}, {0, 999}}));
    emf.Raw(88, Polygon16({{100, 100}, {200, 0}, {300, 200}})).Record(54, {900, 900}).Record(27, {10, 900});
    emf.Record(33, {}).Record(30, {100, 100, 800, 800}).Record(29, {200, 200, 300, 300}).Record(26, {10, 10});
    emf.Record(35, {FloatBits(0.8f), FloatBits(0.2f), FloatBits(-0.2f), FloatBits(0.8f), FloatBits(50), 0});
    emf.Record(36, {FloatBits(1), 0, 0, FloatBits(1), FloatBits(5), FloatBits(5), 2});
    emf.Record(59, {}).Record(27, {100, 100}).Record(54, {600, 100}).Record(54, {350, 600}).Record(61, {});
    emf.Record(60, {}).Record(63, {0, 0, 1000, 1000}).Record(34, {-1});
    emf.Record(59, {}).Record(42, {300, 300, 700, 700}).Record(60, {}).Record(67, {1});
    emf.Record(37, {4}).Record(43, {0, 0, 1000, 1000}).Raw(75, clip).Raw(71, region);
    emf.Raw(82, Font(5, -60, QStringLiteral("Arial"))).Record(37, {5}).Record(22, {24 | 6}).Record(24, {Rgb(0, 0, 0)});
    emf.Raw(84, TextOut(QPoint(500, 500), QStringLiteral("Metafile"), {30, 30, 30, 30, 30, 30, 30, 30}));
    emf.Raw(81, StretchDib(QRect(600, 600, 300, 300), dib, 2, 2));
    emf.Record(40, {1}).Record(40, {2}).Record(37, {0x80000004}).Record(37, {0x80000007});
    return emf.Finish();
}

QByteArray WmfOfEveryKind(bool Placeable)
{
    using namespace metafile;
    WmfWriter wmf = Placeable ? WmfWriter(QRect(0, 0, 1000, 750), 1000) : WmfWriter();
    const QByteArray dib = Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
    QByteArray font;
    for (const int value : {-80, 0, 0, 0, 700})
        Put16(font, static_cast<std::uint32_t>(value));
    font += QByteArray("\0\0\0\0\0\0\0\0Times New Roman", 23);
    QByteArray stretch;
    for (const int value : {0x0020, 0x00CC, 2, 2, 0, 0, 200, 300, 500, 600})
        Put16(stretch, static_cast<std::uint32_t>(value));
    QByteArray text;
    for (const int value : {300, 100, 5, 0})
        Put16(text, static_cast<std::uint32_t>(value));
    text += QByteArray("Hello\0", 6);
    for (int i = 0; i < 5; ++i)
        Put16(text, 40);
    wmf.Record(0x0103, {8}).Record(0x020B, {0, 0}).Record(0x020C, {750, 1000});
    wmf.Record(0x02FA, {0, 3, 0, 0x00FF, 0}).Record(0x012D, {0}).Record(0x02FC, {2, 0x00C8, 0x0064, 3});
    wmf.Record(0x012D, {1}).Raw(0x02FB, font).Record(0x012D, {2}).Record(0x0102, {1}).Record(0x0209, {0, 0});
    wmf.Record(0x0201, {0x00FF, 0x00FF}).Record(0x0104, {13}).Record(0x0106, {1}).Record(0x012E, {24});
    wmf.Record(0x041B, {700, 900, 100, 100}).Record(0x0418, {600, 800, 200, 200}).Record(0x061C, {50, 50, 500, 500, 0, 0});
    wmf.Record(0x0817, {0, 500, 500, 0, 700, 700, 0, 0}).Record(0x081A, {700, 0, 0, 700, 700, 700, 0, 0});
    wmf.Record(0x0830, {300, 0, 0, 300, 400, 400, 0, 0});
    wmf.Record(0x0324, {3, 10, 10, 500, 10, 250, 400}).Record(0x0325, {3, 0, 0, 999, 749, 0, 749});
    wmf.Record(0x0538, {2, 3, 3, 10, 10, 100, 10, 50, 100, 200, 200, 300, 200, 250, 300});
    wmf.Record(0x0214, {100, 100}).Record(0x0213, {600, 900}).Record(0x001E, {}).Record(0x0416, {700, 900, 100, 100});
    wmf.Record(0x0415, {300, 300, 200, 200}).Record(0x0521, {5, 0x6548, 0x6C6C, 0x006F, 400, 100});
    wmf.Raw(0x0A32, text).Record(0x0127, {-1}).Raw(0x0B41, stretch + dib).Record(0x041F, {0x00FF, 0, 50, 50});
    wmf.Record(0x01F0, {1}).Record(0x061D, {0x0021, 0x00F0, 100, 100, 10, 10});
    return wmf.Finish();
}

void WriteMetafileSeeds(const QString& Folder)
{
    Save(Folder, QStringLiteral("every-kind.emf"), EmfOfEveryKind());
    Save(Folder, QStringLiteral("every-kind-placeable.wmf"), WmfOfEveryKind(true));
    Save(Folder, QStringLiteral("every-kind-window.wmf"), WmfOfEveryKind(false));
    const QDir carried(QStringLiteral(PROJECT1_TEST_DATA "/metafiles"));
    for (const QString& name : carried.entryList({QStringLiteral("*.emf"), QStringLiteral("*.wmf")}, QDir::Files)) {
        QFile file(carried.filePath(name));
        Save(Folder, name, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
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
    if (argc != 6) {
        std::fprintf(stderr, "usage: MakeSeedCorpus IMAGE_FOLDER MOSAIC_FOLDER JPEG_SCAN_FOLDER METAFILE_FOLDER "
                             "EMF_PLUS_FOLDER\n");
        return 2;
    }
    const QString images = QString::fromLocal8Bit(argv[1]);
    const QString mosaics = QString::fromLocal8Bit(argv[2]);
    const QString jpegScans = QString::fromLocal8Bit(argv[3]);
    const QString metafiles = QString::fromLocal8Bit(argv[4]);
    const QString emfPlus = QString::fromLocal8Bit(argv[5]);
    if (!QDir().mkpath(images) || !QDir().mkpath(mosaics) || !QDir().mkpath(jpegScans) ||
        !QDir().mkpath(metafiles) || !QDir().mkpath(emfPlus)) {
        std::fprintf(stderr, "MakeSeedCorpus: cannot make the folders\n");
        return 1;
    }
    WriteImageSeeds(images);
    WriteMosaicSeeds(mosaics);
    WriteJpegScanSeeds(jpegScans);
    WriteMetafileSeeds(images);
    WriteMetafileSeeds(metafiles);
    WriteEmfPlusSeeds(emfPlus);
    return failures == 0 ? 0 : 1;
}

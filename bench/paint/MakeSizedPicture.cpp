// Writes a picture of a given size for the size table (size_table.sh), a row at a time where the
// format allows, so that 400-megapixel files cost a few seconds and little memory to make:
//   make_sized_picture jpeg|png|tiff|webp|webp-lossy|heic|avif|jxl WIDTH HEIGHT PATH
// The picture is diagonal ramps of every channel with a period of 256 pixels (32 for lossy
// WebP, see WriteWebp), which no encoder reduces to nothing: each decoder has real entropy or
// inflate work to do on every row.

#include "CodecWriters.h"
#include "HeifJxlWriters.h"
#include "JpegFixtures.h"

#include <QByteArray>
#include <QFile>

#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Row Y of the ramps; Period, a power of two up to 256, is that of the red and green ramps.
void FillRow(std::uint8_t* Rgb, int Width, int Y, unsigned Period = 256)
{
    const unsigned step = 256 / Period;
    for (int x = 0; x < Width; ++x) {
        Rgb[3 * x] = static_cast<std::uint8_t>((static_cast<unsigned>(x + Y) & (Period - 1)) * step);
        Rgb[3 * x + 1] = static_cast<std::uint8_t>((static_cast<unsigned>(2 * x - Y) & (Period - 1)) * step);
        Rgb[3 * x + 2] = static_cast<std::uint8_t>(96 + ((x ^ Y) & 63));
    }
}

// Quality 90, 4:2:0.
bool WriteJpeg(int Width, int Height, const char* Path)
{
    return WriteJpegRows(Path, Width, Height, JpegRecipe{},
                         [&](int Y, unsigned char* Row) { FillRow(Row, Width, Y); });
}

bool WritePng(int Width, int Height, const char* Path)
{
    FILE* file = std::fopen(Path, "wb");
    if (!file)
        return false;
    spng_ctx* png = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_png_file(png, file);
    spng_set_option(png, SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(Width);
    header.height = static_cast<std::uint32_t>(Height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    const bool written = spng_set_ihdr(png, &header) == 0 &&
                         EncodePngRows(png, Height, 3 * static_cast<std::size_t>(Width),
                                       [&](std::uint8_t* Row, int Y) { FillRow(Row, Width, Y); });
    spng_ctx_free(png);
    return std::fclose(file) == 0 && written;
}

bool WriteTiff(int Width, int Height, const char* Path)
{
    TIFF* tiff = NewRgbTiff(Path, Width, Height);
    if (!tiff)
        return false;
    const bool written = WriteTiffStrips(tiff, Width, Height, [&](std::uint8_t* Row, int Y) { FillRow(Row, Width, Y); });
    TIFFClose(tiff);
    return written;
}

// libwebp encodes from a whole picture, and a WebP is at most 16383 pixels a side. The pixels
// go straight into the encoder's ARGB picture, so that a 268-megapixel one costs 1 GiB and its
// conversion to YUV 0.4 GiB.
//
// Lossless at its fastest; or lossy at quality 90 with one token partition, where the first
// partition (every macroblock's prediction modes, at most 512 KiB) must hold 1 048 576
// macroblocks at 16383 x 16383, so at most 4 bits each. One segment and the whole-block modes
// only (partition_limit 100) keep it there for ramps of a period of 32 pixels, whose
// macroblocks the encoder predicts from their neighbours' mean, the cheapest mode to code (3.5
// bits with its chroma mode: 452 KiB at 16383 x 16383). The ramps of 256 pixels are predicted along their
// slope instead, at 6.6 bits a macroblock, which overflows above 160 megapixels. Every
// macroblock keeps coefficients (0.4 bytes a pixel), so the decoder reads tokens, transforms
// blocks and filters edges everywhere.
bool WriteWebp(int Width, int Height, bool Lossy, const char* Path)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return false;
    if (Lossy) {
        config.quality = 90;
        config.segments = 1;
        config.partition_limit = 100;
    } else {
        config.lossless = 1;
        config.quality = 0;
        config.method = 0;
    }
    picture.width = Width;
    picture.height = Height;
    picture.use_argb = 1;
    if (!WebPPictureAlloc(&picture))
        return false;
    std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(Width));
    for (int y = 0; y < Height; ++y) {
        FillRow(rgb.data(), Width, y, Lossy ? 32 : 256);
        std::uint32_t* argb = picture.argb + static_cast<std::size_t>(picture.argb_stride) * static_cast<std::size_t>(y);
        for (int x = 0; x < Width; ++x)
            argb[x] = 0xFF000000u | std::uint32_t{rgb[3 * x]} << 16 | std::uint32_t{rgb[3 * x + 1]} << 8 | rgb[3 * x + 2];
    }
    const QByteArray bytes = EncodedWebp(config, picture);
    if (bytes.isEmpty())
        std::fprintf(stderr, "libwebp could not encode the picture\n");
    QFile file(QString::fromLocal8Bit(Path));
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// libheif and libjxl encode from a whole picture: HEIC and AVIF lossy at quality 90 with the
// encoders' fastest settings, JPEG XL lossy at distance 1.
bool WriteHeifOrJxl(const std::string& Format, int Width, int Height, const char* Path)
{
    QImage picture(Width, Height, QImage::Format_RGB888);
    if (picture.isNull())
        return false;
    for (int y = 0; y < Height; ++y)
        FillRow(picture.scanLine(y), Width, y);
    HeifSettings settings;
    settings.Compression = Format == "avif" ? heif_compression_AV1 : heif_compression_HEVC;
    settings.Fast = true;
    const QByteArray bytes = Format == "jxl" ? EncodeJxl(picture) : EncodeHeif(picture, settings);
    QFile file(QString::fromLocal8Bit(Path));
    return !bytes.isEmpty() && file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s jpeg|png|tiff|webp|webp-lossy|heic|avif|jxl WIDTH HEIGHT PATH\n", argv[0]);
        return 2;
    }
    const std::string format = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const char* path = argv[4];
    const bool written = format == "jpeg"   ? WriteJpeg(width, height, path)
                         : format == "png"  ? WritePng(width, height, path)
                         : format == "tiff" ? WriteTiff(width, height, path)
                         : format == "webp" || format == "webp-lossy" ? WriteWebp(width, height, format == "webp-lossy", path)
                         : format == "heic" || format == "avif" || format == "jxl"
                             ? WriteHeifOrJxl(format, width, height, path)
                                            : false;
    if (!written)
        std::fprintf(stderr, "could not write a %d x %d %s to %s\n", width, height, format.c_str(), path);
    return written ? 0 : 1;
}

// Writes a picture of a given size for the size table (size_table.sh), a row at a time where the
// format allows, so that 400-megapixel files cost a few seconds and little memory to make:
//   make_sized_picture jpeg|png|tiff|webp|heic|avif|jxl WIDTH HEIGHT PATH
// The picture is diagonal ramps of every channel with a period of 256 pixels, which no encoder
// reduces to nothing: each decoder has real entropy or inflate work to do on every row.

#include "CodecWriters.h"
#include "HeifJxlWriters.h"

#include <QByteArray>
#include <QFile>

#include <jpeglib.h>
#include <spng.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

void FillRow(std::uint8_t* Rgb, int Width, int Y)
{
    for (int x = 0; x < Width; ++x) {
        Rgb[3 * x] = static_cast<std::uint8_t>(x + Y);
        Rgb[3 * x + 1] = static_cast<std::uint8_t>(2 * x - Y);
        Rgb[3 * x + 2] = static_cast<std::uint8_t>(96 + ((x ^ Y) & 63));
    }
}

bool WriteJpeg(int Width, int Height, const char* Path)
{
    FILE* file = std::fopen(Path, "wb");
    if (!file)
        return false;
    jpeg_compress_struct jpeg{};
    jpeg_error_mgr errors{};
    jpeg.err = jpeg_std_error(&errors);
    jpeg_create_compress(&jpeg);
    jpeg_stdio_dest(&jpeg, file);
    jpeg.image_width = static_cast<JDIMENSION>(Width);
    jpeg.image_height = static_cast<JDIMENSION>(Height);
    jpeg.input_components = 3;
    jpeg.in_color_space = JCS_RGB;
    jpeg_set_defaults(&jpeg);
    jpeg_set_quality(&jpeg, 90, TRUE);
    jpeg_start_compress(&jpeg, TRUE);
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(Width));
    for (int y = 0; y < Height; ++y) {
        FillRow(row.data(), Width, y);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&jpeg, rows, 1);
    }
    jpeg_finish_compress(&jpeg);
    jpeg_destroy_compress(&jpeg);
    return std::fclose(file) == 0;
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
    bool written = spng_set_ihdr(png, &header) == 0 &&
                   spng_encode_image(png, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) == 0;
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(Width));
    for (int y = 0; y < Height && written; ++y) {
        FillRow(row.data(), Width, y);
        const int error = spng_encode_row(png, row.data(), row.size());
        written = error == 0 || (error == SPNG_EOI && y == Height - 1);
    }
    spng_ctx_free(png);
    return std::fclose(file) == 0 && written;
}

bool WriteTiff(int Width, int Height, const char* Path)
{
    TIFF* tiff = NewRgbTiff(Path, Width, Height);
    if (!tiff)
        return false;
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(Width));
    bool written = true;
    for (int y = 0; y < Height && written; ++y) {
        FillRow(row.data(), Width, y);
        written = TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    TIFFClose(tiff);
    return written;
}

// libwebp encodes from a whole picture, and a WebP is at most 16383 pixels a side. Lossless:
// a lossy picture of 100 megapixels overflows the 512 KiB of its first partition (the modes of
// its 400 000 macroblocks) whatever the settings.
bool WriteWebp(int Width, int Height, const char* Path)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return false;
    config.lossless = 1;
    config.quality = 0;
    config.method = 0;
    picture.width = Width;
    picture.height = Height;
    std::vector<std::uint8_t> rgb(3 * static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height));
    for (int y = 0; y < Height; ++y)
        FillRow(rgb.data() + 3 * static_cast<std::size_t>(Width) * static_cast<std::size_t>(y), Width, y);
    picture.use_argb = 1;
    if (!WebPPictureImportRGB(&picture, rgb.data(), 3 * Width))
        return false;
    std::vector<std::uint8_t>().swap(rgb);
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&config, &picture) != 0;
    if (!encoded)
        std::fprintf(stderr, "libwebp: error %d\n", static_cast<int>(picture.error_code));
    WebPPictureFree(&picture);
    QFile file(QString::fromLocal8Bit(Path));
    const bool written = encoded && file.open(QIODevice::WriteOnly) &&
                         file.write(reinterpret_cast<const char*>(writer.mem), static_cast<qint64>(writer.size)) ==
                             static_cast<qint64>(writer.size);
    WebPMemoryWriterClear(&writer);
    return written;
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
        std::fprintf(stderr, "usage: %s jpeg|png|tiff|webp|heic|avif|jxl WIDTH HEIGHT PATH\n", argv[0]);
        return 2;
    }
    const std::string format = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const char* path = argv[4];
    const bool written = format == "jpeg"   ? WriteJpeg(width, height, path)
                         : format == "png"  ? WritePng(width, height, path)
                         : format == "tiff" ? WriteTiff(width, height, path)
                         : format == "webp" ? WriteWebp(width, height, path)
                         : format == "heic" || format == "avif" || format == "jxl"
                             ? WriteHeifOrJxl(format, width, height, path)
                                            : false;
    if (!written)
        std::fprintf(stderr, "could not write a %d x %d %s to %s\n", width, height, format.c_str(), path);
    return written ? 0 : 1;
}

#pragma once
// Pictures written by the format libraries' own encoders, a row at a time where the library
// allows, so that large ones cost little to make: a picture of two bands, Top over Bottom, split
// at half the height, compresses to almost nothing at any size.

#include <QByteArray>
#include <QImage>
#include <QRgb>

#include <gif_lib.h>
#include <spng.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct Bands
{
    QRgb Top, Bottom;
    QRgb At(int Y, int Height) const { return Y < Height / 2 ? Top : Bottom; }
};

// Encodes the Height rows of Png's picture, whose header is set and not interlaced, from rows of
// RowBytes that Fill(Row, Y) writes, a row at a time; false when spng refuses.
template <typename RowFill>
bool EncodePngRows(spng_ctx* Png, int Height, std::size_t RowBytes, RowFill&& Fill)
{
    if (spng_encode_image(Png, nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE) != 0)
        return false;
    std::vector<std::uint8_t> row(RowBytes);
    for (int y = 0; y < Height; ++y) {
        Fill(row.data(), y);
        const int error = spng_encode_row(Png, row.data(), row.size());
        if (error != 0 && !(error == SPNG_EOI && y == Height - 1))
            return false;
    }
    return true;
}

// A PNG of the bands: 8-bit RGB, or with Depth 16, or interlaced (then encoded whole).
inline QByteArray BandsPng(int Width, int Height, Bands Colours, int Depth = 8, bool Interlaced = false)
{
    const std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> png(spng_ctx_new(SPNG_CTX_ENCODER), spng_ctx_free);
    spng_set_option(png.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_set_option(png.get(), SPNG_IMG_COMPRESSION_LEVEL, 1);
    spng_set_option(png.get(), SPNG_FILTER_CHOICE, SPNG_DISABLE_FILTERING);
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(Width);
    header.height = static_cast<std::uint32_t>(Height);
    header.bit_depth = static_cast<std::uint8_t>(Depth);
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    header.interlace_method = Interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    if (spng_set_ihdr(png.get(), &header) != 0)
        return {};
    const std::size_t sample = static_cast<std::size_t>(Depth / 8);
    const std::size_t rowBytes = 3 * sample * static_cast<std::size_t>(Width);
    const auto fill = [&](std::uint8_t* Row, int Y) {
        const QRgb colour = Colours.At(Y, Height);
        const int channels[3] = {qRed(colour), qGreen(colour), qBlue(colour)};
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c)
                for (std::size_t b = 0; b < sample; ++b) // 16 bits: the level in both bytes
                    Row[(3 * static_cast<std::size_t>(x) + c) * sample + b] = static_cast<std::uint8_t>(channels[c]);
    };
    if (Interlaced) {
        std::vector<std::uint8_t> image(rowBytes * static_cast<std::size_t>(Height));
        for (int y = 0; y < Height; ++y)
            fill(image.data() + rowBytes * static_cast<std::size_t>(y), y);
        if (spng_encode_image(png.get(), image.data(), image.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) != 0)
            return {};
    } else if (!EncodePngRows(png.get(), Height, rowBytes, fill)) {
        return {};
    }
    std::size_t length = 0;
    int error = 0;
    void* buffer = spng_get_png_buffer(png.get(), &length, &error);
    if (!buffer)
        return {};
    const QByteArray bytes(static_cast<const char*>(buffer), static_cast<qsizetype>(length));
    std::free(buffer);
    return bytes;
}

// A new TIFF file for an 8-bit RGB picture, deflated as fast as zlib goes (BigTIFF when the
// samples pass 2 GiB); null when it cannot be made.
inline TIFF* NewRgbTiff(const std::string& Path, int Width, int Height)
{
    TIFFSetWarningHandler(nullptr);
    TIFF* tiff = TIFFOpen(Path.c_str(), Width * std::int64_t{Height} * 3 > (std::int64_t{1} << 31) ? "w8" : "w");
    if (!tiff)
        return nullptr;
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(Width));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(Height));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tiff, TIFFTAG_ZIPQUALITY, 1);
    return tiff;
}

// Writes the Height rows of Tiff's 8-bit RGB picture in strips of 16 rows from rows that
// Fill(Row, Y) writes, a row at a time; false when libtiff fails. The file stays open.
template <typename RowFill>
bool WriteTiffStrips(TIFF* Tiff, int Width, int Height, RowFill&& Fill)
{
    TIFFSetField(Tiff, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(Width));
    bool written = true;
    for (int y = 0; y < Height && written; ++y) {
        Fill(row.data(), y);
        written = TIFFWriteScanline(Tiff, row.data(), static_cast<std::uint32_t>(y), 0) == 1;
    }
    return written;
}

// A TIFF file of the bands, 8-bit RGB, deflated, in strips of 16 rows or in 256 x 256 tiles;
// with PrivateTag also a tag of the writer's own (65000), which readers are to pass over.
inline bool WriteBandsTiff(const std::string& Path, int Width, int Height, Bands Colours, bool Tiled,
                           bool PrivateTag = false)
{
    TIFF* tiff = NewRgbTiff(Path, Width, Height);
    if (!tiff)
        return false;
    if (PrivateTag) {
        static char name[] = "WriterPrivate";
        static const TIFFFieldInfo field[] = {{65000, 1, 1, TIFF_LONG, FIELD_CUSTOM, 1, 0, name}};
        TIFFMergeFieldInfo(tiff, field, 1);
        TIFFSetField(tiff, 65000, std::uint32_t{42});
    }
    const auto fill = [&](std::uint8_t* Row, int Columns, int Y) {
        const QRgb colour = Colours.At(Y, Height);
        for (int x = 0; x < Columns; ++x) {
            Row[3 * x] = static_cast<std::uint8_t>(qRed(colour));
            Row[3 * x + 1] = static_cast<std::uint8_t>(qGreen(colour));
            Row[3 * x + 2] = static_cast<std::uint8_t>(qBlue(colour));
        }
    };
    bool written = true;
    if (Tiled) {
        constexpr int side = 256;
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, side);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, side);
        std::vector<std::uint8_t> tile(3 * side * side);
        for (int top = 0; top < Height && written; top += side) {
            for (int y = 0; y < side; ++y)
                fill(tile.data() + 3 * side * y, side, std::min(top + y, Height - 1));
            for (int left = 0; left < Width && written; left += side)
                written = TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(left),
                                        static_cast<std::uint32_t>(top), 0, 0) >= 0;
        }
    } else {
        written = WriteTiffStrips(tiff, Width, Height, [&](std::uint8_t* Row, int Y) { fill(Row, Width, Y); });
    }
    TIFFClose(tiff);
    return written;
}

// A GIF of the bands: one frame of two colours, optionally interlaced.
inline QByteArray BandsGif(int Width, int Height, Bands Colours, bool Interlaced = false)
{
    QByteArray bytes;
    int error = 0;
    GifFileType* gif = EGifOpen(&bytes, [](GifFileType* File, const GifByteType* Data, int Length) {
        static_cast<QByteArray*>(File->UserData)->append(reinterpret_cast<const char*>(Data), Length);
        return Length;
    }, &error);
    if (!gif)
        return {};
    const GifColorType colours[2] = {
        {static_cast<GifByteType>(qRed(Colours.Top)), static_cast<GifByteType>(qGreen(Colours.Top)),
         static_cast<GifByteType>(qBlue(Colours.Top))},
        {static_cast<GifByteType>(qRed(Colours.Bottom)), static_cast<GifByteType>(qGreen(Colours.Bottom)),
         static_cast<GifByteType>(qBlue(Colours.Bottom))}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    bool written = EGifPutScreenDesc(gif, Width, Height, 1, 0, map) == GIF_OK &&
                   EGifPutImageDesc(gif, 0, 0, Width, Height, Interlaced, nullptr) == GIF_OK;
    std::vector<GifPixelType> row(static_cast<std::size_t>(Width));
    const auto put = [&](int Y) {
        std::fill(row.begin(), row.end(), Colours.At(Y, Height) == Colours.Top ? 0 : 1);
        return EGifPutLine(gif, row.data(), Width) == GIF_OK;
    };
    if (Interlaced) {
        constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4 && written; ++pass)
            for (int y = start[pass]; y < Height && written; y += step[pass])
                written = put(y);
    } else {
        for (int y = 0; y < Height && written; ++y)
            written = put(y);
    }
    GifFreeMapObject(map);
    written = EGifCloseFile(gif, &error) == GIF_OK && written;
    return written ? bytes : QByteArray();
}

// The WebP libwebp makes of Picture with Config; empty when it cannot. Frees the picture.
inline QByteArray EncodedWebp(const WebPConfig& Config, WebPPicture& Picture)
{
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    Picture.writer = WebPMemoryWrite;
    Picture.custom_ptr = &writer;
    const bool encoded = WebPEncode(&Config, &Picture) != 0;
    WebPPictureFree(&Picture);
    const QByteArray bytes = encoded ? QByteArray(reinterpret_cast<const char*>(writer.mem), static_cast<qsizetype>(writer.size))
                                     : QByteArray();
    WebPMemoryWriterClear(&writer);
    return bytes;
}

// A WebP of the bands, encoded as fast as libwebp goes: lossless, or lossy at quality 75 with one
// segment, so that the modes of a picture of 16383 x 16383 fit the 512 KiB of their partition.
inline QByteArray BandsWebp(int Width, int Height, Bands Colours, bool Lossy = false)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return {};
    config.lossless = Lossy ? 0 : 1;
    config.method = 0;
    config.quality = Lossy ? 75 : 0;
    config.segments = 1;
    picture.use_argb = 1;
    picture.width = Width;
    picture.height = Height;
    if (!WebPPictureAlloc(&picture))
        return {};
    for (int y = 0; y < Height; ++y)
        std::fill_n(picture.argb + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.argb_stride), Width,
                    Colours.At(y, Height) | 0xFF000000u);
    return EncodedWebp(config, picture);
}

// A lossy WebP of Picture (Format_RGB32 or Format_ARGB32) at Quality, its coefficients in
// 2^PartitionsLog2 token partitions.
inline QByteArray LossyWebp(const QImage& Picture, int Quality, int PartitionsLog2 = 0)
{
    WebPConfig config;
    WebPPicture picture;
    if (!WebPConfigInit(&config) || !WebPPictureInit(&picture))
        return {};
    config.quality = static_cast<float>(Quality);
    config.partitions = PartitionsLog2;
    picture.use_argb = 1;
    picture.width = Picture.width();
    picture.height = Picture.height();
    if (!WebPPictureAlloc(&picture))
        return {};
    for (int y = 0; y < Picture.height(); ++y)
        std::copy_n(reinterpret_cast<const std::uint32_t*>(Picture.constScanLine(y)), Picture.width(),
                    picture.argb + static_cast<std::size_t>(y) * static_cast<std::size_t>(picture.argb_stride));
    return EncodedWebp(config, picture);
}

// An animated WebP of Frames (all of one size, Format_ARGB32 or Format_RGB32), 100 ms each, as
// libwebp's animation encoder writes it: lossless or lossy at quality 75; empty when it cannot.
inline QByteArray AnimatedWebp(const std::vector<QImage>& Frames, bool Lossless)
{
    if (Frames.empty())
        return {};
    const int width = Frames.front().width(), height = Frames.front().height();
    WebPAnimEncoderOptions options;
    WebPConfig config;
    if (!WebPAnimEncoderOptionsInit(&options) || !WebPConfigInit(&config))
        return {};
    config.lossless = Lossless ? 1 : 0;
    const std::unique_ptr<WebPAnimEncoder, void (*)(WebPAnimEncoder*)> encoder(
        WebPAnimEncoderNew(width, height, &options), WebPAnimEncoderDelete);
    if (!encoder)
        return {};
    int timestamp = 0;
    for (const QImage& frame : Frames) {
        const QImage pixels = frame.convertToFormat(QImage::Format_ARGB32);
        WebPPicture picture;
        if (!WebPPictureInit(&picture))
            return {};
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        // Format_ARGB32 is B, G, R, A in memory on a little-endian machine.
        const bool added = WebPPictureImportBGRA(&picture, pixels.constBits(), static_cast<int>(pixels.bytesPerLine())) &&
                           WebPAnimEncoderAdd(encoder.get(), &picture, timestamp, &config);
        WebPPictureFree(&picture);
        if (!added)
            return {};
        timestamp += 100;
    }
    WebPData data;
    WebPDataInit(&data);
    if (!WebPAnimEncoderAdd(encoder.get(), nullptr, timestamp, nullptr) ||
        !WebPAnimEncoderAssemble(encoder.get(), &data))
        return {};
    const QByteArray bytes(reinterpret_cast<const char*>(data.bytes), static_cast<qsizetype>(data.size));
    WebPDataClear(&data);
    return bytes;
}

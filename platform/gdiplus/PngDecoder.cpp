#include "gdiplus/PngDecoder.h"

#include <spng.h>

#include <climits>
#include <memory>
#include <vector>

namespace {

struct ContextCloser
{
    void operator()(spng_ctx* Context) const { spng_ctx_free(Context); }
};
using Context = std::unique_ptr<spng_ctx, ContextCloser>;

// libspng pulls exactly the bytes it asks for; short of them the file is cut.
int ReadFromSource(spng_ctx*, void* User, void* Destination, size_t Length)
{
    auto& reader = *static_cast<SourceReader*>(User);
    const std::int64_t got = reader.Read(Destination, static_cast<std::int64_t>(Length));
    if (got < 0)
        return SPNG_IO_ERROR;
    return got == static_cast<std::int64_t>(Length) ? 0 : SPNG_IO_EOF;
}

// Ancillary chunks (text, profiles, ...) that libspng keeps may hold this much, one and all.
constexpr std::size_t ChunkLimit = std::size_t{16} << 20;

GpStatus Failure(int Error, QString& Explanation)
{
    Explanation = QStringLiteral("PNG: %1").arg(QString::fromUtf8(spng_strerror(Error)));
    return Error == SPNG_EMEM ? OutOfMemory : UnknownImageFormat;
}

// A decoder over the source with its header read.
GpStatus Open(SourceReader& Reader, Context& Png, spng_ihdr& Header, QString& Explanation)
{
    // The chunks' checksums guard the stored bytes; the inflated stream's own checksum only costs.
    Png.reset(spng_ctx_new(SPNG_CTX_IGNORE_ADLER32));
    if (!Png) {
        Explanation = QStringLiteral("no memory for the PNG decoder");
        return OutOfMemory;
    }
    int error = spng_set_png_stream(Png.get(), ReadFromSource, &Reader);
    if (error == 0)
        error = spng_set_chunk_limits(Png.get(), ChunkLimit, ChunkLimit);
    if (error == 0)
        error = spng_set_image_limits(Png.get(), INT_MAX / 4, INT_MAX / 4);
    if (error == 0)
        error = spng_get_ihdr(Png.get(), &Header);
    return error == 0 ? Ok : Failure(error, Explanation);
}

} // namespace

GpStatus InspectPng(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    SourceReader reader(Source);
    Context png;
    spng_ihdr header{};
    if (const GpStatus status = Open(reader, png, header, Explanation); status != Ok)
        return status;
    Size = QSize(static_cast<int>(header.width), static_cast<int>(header.height));
    return Ok;
}

GpStatus DecodePng(const ImageSource& Source, const DecodeRequest&, PictureSink& Sink, QString& Explanation)
{
    SourceReader reader(Source);
    Context png;
    spng_ihdr header{};
    if (const GpStatus status = Open(reader, png, header, Explanation); status != Ok)
        return status;
    const int width = static_cast<int>(header.width), height = static_cast<int>(header.height);
    spng_trns transparency{};
    const bool transparent = header.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                             header.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ||
                             spng_get_trns(png.get(), &transparency) == 0;
    const bool interlaced = header.interlace_method != SPNG_INTERLACE_NONE;
    std::vector<std::uint8_t> rgba;
    std::vector<std::uint32_t> pixels;
    // Eight-bit RGB comes as it is stored, which libspng copies; anything else through its
    // conversion to RGBA.
    const bool rgb = !transparent && header.bit_depth == 8 && header.color_type == SPNG_COLOR_TYPE_TRUECOLOR;
    const int format = rgb ? SPNG_FMT_RGB8 : SPNG_FMT_RGBA8;
    const std::size_t rowBytes = (rgb ? 3 : 4) * static_cast<std::size_t>(width);
    const auto give = [&](int Y, const std::uint8_t* Row) {
        if (rgb) {
            Sink.RowOfRgb(Y, Row);
            return;
        }
        SinkPixelsOfRgba(Row, width, pixels.data());
        Sink.Row(Y, pixels.data());
    };
    // The inflater's window and state, two raw rows of up to 8 bytes a pixel, and the rows given.
    std::int64_t working = (std::int64_t{1} << 20) + 2 * std::int64_t{width} * 8 + 2 * std::int64_t(rowBytes);
    if (interlaced)
        working += PictureBytes(width, height);
    if (const GpStatus status = Sink.Begin(QSize(width, height), transparent, working, Explanation); status != Ok)
        return status;

    try {
        rgba.resize(interlaced ? rowBytes * static_cast<std::size_t>(height) : rowBytes);
        pixels.resize(rgb ? 0 : static_cast<std::size_t>(width));
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for the PNG rows");
        return OutOfMemory;
    }
    if (interlaced) {
        const int error = spng_decode_image(png.get(), rgba.data(), rgba.size(), format, SPNG_DECODE_TRNS);
        if (error != 0)
            return Failure(error, Explanation);
        for (int y = 0; y < height; ++y)
            give(y, rgba.data() + rowBytes * static_cast<std::size_t>(y));
        return Ok;
    }
    int error = spng_decode_image(png.get(), nullptr, 0, format, SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    if (error != 0)
        return Failure(error, Explanation);
    for (int y = 0; y < height; ++y) {
        error = spng_decode_row(png.get(), rgba.data(), rgba.size());
        // The last row ends the image; nothing after it is read.
        if (error != 0 && !(error == SPNG_EOI && y == height - 1))
            return Failure(error, Explanation);
        give(y, rgba.data());
    }
    return Ok;
}

#include "gdiplus/WebpDecoder.h"

#include "gdiplus/WholeFile.h"

#include <webp/decode.h>

#include <algorithm>
#include <vector>

namespace {

QString WordsOf(VP8StatusCode Status)
{
    switch (Status) {
    case VP8_STATUS_OUT_OF_MEMORY: return QStringLiteral("WebP: out of memory");
    case VP8_STATUS_INVALID_PARAM: return QStringLiteral("WebP: invalid parameter");
    case VP8_STATUS_BITSTREAM_ERROR: return QStringLiteral("WebP: damaged data");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return QStringLiteral("WebP: unsupported feature");
    case VP8_STATUS_SUSPENDED: return QStringLiteral("WebP: suspended");
    case VP8_STATUS_USER_ABORT: return QStringLiteral("WebP: abandoned");
    case VP8_STATUS_NOT_ENOUGH_DATA: return QStringLiteral("WebP: the file is cut short");
    default: return QStringLiteral("WebP: failure");
    }
}

GpStatus Failure(VP8StatusCode Status, QString& Explanation)
{
    Explanation = WordsOf(Status);
    return Status == VP8_STATUS_OUT_OF_MEMORY ? OutOfMemory : UnknownImageFormat;
}

// The RIFF header and the first chunk's are enough for the size.
constexpr std::int64_t HeaderBytes = 64;

// The decoded size for the request: twice the target, mapped to the whole picture, never larger
// than stored.
int ScaledLength(int Stored, int Source, int Target)
{
    const std::int64_t wanted = (2 * std::int64_t{Target} * Stored + Source - 1) / Source;
    return static_cast<int>(std::clamp<std::int64_t>(wanted, 1, Stored));
}

} // namespace

GpStatus InspectWebp(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    std::uint8_t head[HeaderBytes] = {};
    const std::int64_t got = Source.ReadAt(0, head, HeaderBytes);
    int width = 0, height = 0;
    if (got <= 0 || !WebPGetInfo(head, static_cast<std::size_t>(got), &width, &height)) {
        Explanation = QStringLiteral("WebP: the header does not parse");
        return UnknownImageFormat;
    }
    Size = QSize(width, height);
    return Ok;
}

GpStatus DecodeWebp(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        Explanation = QStringLiteral("WebP: the library does not match its header");
        return GenericError;
    }
    const QSize stored = Request.Stored;
    const QSize decoded = Request.ShrinkOnLoad
                              ? QSize(ScaledLength(stored.width(), Request.Source.width(), Request.Target.width()),
                                      ScaledLength(stored.height(), Request.Source.height(), Request.Target.height()))
                              : stored;
    const std::int64_t decodedBytes = PictureBytes(decoded.width(), decoded.height());
    std::vector<std::uint8_t> bytes;
    if (const GpStatus status = ReadWholeFile(Source, decodedBytes, QStringLiteral("the WebP file"), bytes, Explanation);
        status != Ok)
        return status;
    VP8StatusCode result = WebPGetFeatures(bytes.data(), bytes.size(), &config.input);
    if (result != VP8_STATUS_OK)
        return Failure(result, Explanation);
    if (QSize(config.input.width, config.input.height) != stored) {
        Explanation = QStringLiteral("WebP: the file changed since it was loaded");
        return UnknownImageFormat;
    }
    const bool transparent = config.input.has_alpha != 0;
    // What libwebp holds besides its output: a lossy picture a few rows of the stored width (and
    // its alpha plane whole); a lossless one every pixel, since its references reach anywhere
    // back.
    std::int64_t libraryBytes = (std::int64_t{1} << 20) + 64 * 4 * std::int64_t{stored.width()};
    if (config.input.format == 2)
        libraryBytes += PictureBytes(stored.width(), stored.height());
    else if (transparent)
        libraryBytes += std::int64_t{stored.width()} * stored.height();
    if (const GpStatus status = Sink.Begin(decoded, transparent,
                                           static_cast<std::int64_t>(bytes.size()) + decodedBytes + libraryBytes,
                                           Explanation);
        status != Ok)
        return status;
    std::vector<std::uint32_t> pixels;
    try {
        pixels.resize(static_cast<std::size_t>(decoded.width()) * static_cast<std::size_t>(decoded.height()));
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for the WebP picture");
        return OutOfMemory;
    }
    if (decoded != stored) {
        config.options.use_scaling = 1;
        config.options.scaled_width = decoded.width();
        config.options.scaled_height = decoded.height();
    }
    // Premultiplied BGRA is Format_ARGB32_Premultiplied, and with opaque pixels Format_RGB32, on
    // a little-endian machine.
    config.output.colorspace = transparent ? MODE_bgrA : MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(pixels.data());
    config.output.u.RGBA.stride = 4 * decoded.width();
    config.output.u.RGBA.size = pixels.size() * 4;
    result = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (result != VP8_STATUS_OK)
        return Failure(result, Explanation);
    for (int y = 0; y < decoded.height(); ++y)
        Sink.Row(y, pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(decoded.width()));
    return Ok;
}

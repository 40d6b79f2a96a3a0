#include "gdiplus/ImageDecoder.h"

#include "gdiplus/BmpDecoder.h"
#include "gdiplus/GifDecoder.h"
#include "gdiplus/HeifDecoder.h"
#include "gdiplus/JpegDecoder.h"
#include "gdiplus/JxlDecoder.h"
#include "gdiplus/PngDecoder.h"
#include "gdiplus/Signature.h"
#include "gdiplus/TiffDecoder.h"
#include "gdiplus/WebpDecoder.h"

namespace {

// Looked through in order. Qt's JPEG reader takes any file that starts with a start-of-image
// marker, so every such file is the JPEG decoder's, to decode or refuse: none reaches a reader
// that ignores warnings.
constexpr ImageFormat Formats[] = {
    {"JPEG", LooksLikeJpeg, InspectJpeg, DecodeJpeg},
    {"PNG", LooksLikePng, InspectPng, DecodePng},
    {"TIFF", LooksLikeTiff, InspectTiff, DecodeTiff},
    {"WebP", LooksLikeWebp, InspectWebp, DecodeWebp},
    {"GIF", LooksLikeGif, InspectGif, DecodeGif},
    {"BMP", LooksLikeBmp, InspectBmp, DecodeBmp},
    {"ICO", LooksLikeIco, InspectIco, DecodeIco},
    {"HEIF", LooksLikeHeif, InspectHeif, DecodeHeif},
    {"JPEG XL", LooksLikeJxl, InspectJxl, DecodeJxl},
};

const ImageFormat* FormatOf(const ImageSource& Source)
{
    std::uint8_t head[SignatureBytes] = {};
    const std::int64_t got = Source.ReadAt(0, head, sizeof head);
    if (got < 2)
        return nullptr;
    for (const ImageFormat& format : Formats)
        if (format.LooksLike(head, static_cast<int>(got)))
            return &format;
    return nullptr;
}

GpStatus Named(const ImageFormat& Format, GpStatus Status, QString& Explanation)
{
    if (Status != Ok)
        Explanation = QStringLiteral("%1: %2").arg(QLatin1String(Format.Name), Explanation);
    return Status;
}

} // namespace

GpStatus InspectImage(std::shared_ptr<const ImageSource> Source, EncodedImage& Image, QString& Explanation)
{
    const ImageFormat* format = FormatOf(*Source);
    if (!format) {
        Explanation = QStringLiteral("not a picture in a format this program reads");
        return UnknownImageFormat;
    }
    QSize size;
    if (const GpStatus status = format->Inspect(*Source, size, Explanation); status != Ok)
        return Named(*format, status, Explanation);
    if (size.isEmpty()) {
        Explanation = QStringLiteral("the header gives no size");
        return Named(*format, UnknownImageFormat, Explanation);
    }
    Image = EncodedImage{std::move(Source), format, size};
    return Ok;
}

GpStatus DecodeImage(const EncodedImage& Image, const DecodeRequest& Request, PictureSink& Sink,
                     QString& Explanation)
{
    if (!Image.Format) {
        Explanation = QStringLiteral("no decoder for the format");
        return UnknownImageFormat;
    }
    return Named(*Image.Format, Image.Format->Decode(*Image.Source, Request, Sink, Explanation), Explanation);
}

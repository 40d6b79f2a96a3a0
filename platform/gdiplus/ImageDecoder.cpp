#include "gdiplus/ImageDecoder.h"

#include "gdiplus/BmpDecoder.h"
#include "gdiplus/GifDecoder.h"
#include "gdiplus/HeifDecoder.h"
#include "gdiplus/JxlDecoder.h"
#include "gdiplus/PngDecoder.h"
#include "gdiplus/TiffDecoder.h"
#include "gdiplus/JpegDecoder.h"
#include "gdiplus/WebpDecoder.h"

#include <algorithm>
#include <optional>

namespace {

// The format from the file's first bytes alone. Qt's JPEG reader takes any file that starts
// with a start-of-image marker, so every such file is the JPEG decoder's, to decode or refuse:
// none reaches a reader that ignores warnings.
std::optional<ImageFormat> FormatOf(const ImageSource& Source)
{
    unsigned char head[32] = {};
    const std::int64_t got = Source.ReadAt(0, head, sizeof head);
    if (got < 2)
        return std::nullopt;
    const auto starts = [&](const char* Magic, std::size_t Length, std::size_t At = 0) {
        return static_cast<std::size_t>(got) >= At + Length && std::memcmp(head + At, Magic, Length) == 0;
    };
    if (starts("\xFF\xD8", 2))
        return ImageFormat::Jpeg;
    if (starts("\x89PNG\r\n\x1A\n", 8))
        return ImageFormat::Png;
    if (starts("II*\0", 4) || starts("MM\0*", 4) || starts("II+\0", 4) || starts("MM\0+", 4))
        return ImageFormat::Tiff;
    if (starts("RIFF", 4) && starts("WEBP", 4, 8))
        return ImageFormat::WebP;
    if (starts("GIF87a", 6) || starts("GIF89a", 6))
        return ImageFormat::Gif;
    if (starts("BM", 2))
        return ImageFormat::Bmp;
    if (starts("\0\0\1\0", 4) || starts("\0\0\2\0", 4))
        return ImageFormat::Ico;
    if (LooksLikeHeif(head, static_cast<int>(got)))
        return ImageFormat::Heif;
    if (LooksLikeJxl(head, static_cast<int>(got)))
        return ImageFormat::JpegXl;
    return std::nullopt;
}

} // namespace

GpStatus InspectImage(std::shared_ptr<const ImageSource> Source, EncodedImage& Image, QString& Explanation)
{
    const std::optional<ImageFormat> format = FormatOf(*Source);
    if (!format) {
        Explanation = QStringLiteral("not a picture in a format this program reads");
        return UnknownImageFormat;
    }
    QSize size;
    GpStatus status = Ok;
    switch (*format) {
    case ImageFormat::Jpeg: status = InspectJpeg(*Source, size, Explanation); break;
    case ImageFormat::Png: status = InspectPng(*Source, size, Explanation); break;
    case ImageFormat::Tiff: status = InspectTiff(*Source, size, Explanation); break;
    case ImageFormat::WebP: status = InspectWebp(*Source, size, Explanation); break;
    case ImageFormat::Gif: status = InspectGif(*Source, size, Explanation); break;
    case ImageFormat::Heif: status = InspectHeif(*Source, size, Explanation); break;
    case ImageFormat::JpegXl: status = InspectJxl(*Source, size, Explanation); break;
    case ImageFormat::Bmp: status = InspectBmp(*Source, size, Explanation); break;
    case ImageFormat::Ico: status = InspectIco(*Source, size, Explanation); break;
    }
    if (status != Ok)
        return status;
    if (size.isEmpty()) {
        Explanation = QStringLiteral("the header gives no size");
        return UnknownImageFormat;
    }
    Image = EncodedImage{std::move(Source), *format, size};
    return Ok;
}

GpStatus DecodeImage(const EncodedImage& Image, const DecodeRequest& Request, PictureSink& Sink,
                     QString& Explanation)
{
    const ImageSource& source = *Image.Source;
    switch (Image.Format) {
    case ImageFormat::Jpeg: return DecodeJpeg(source, Request, Sink, Explanation);
    case ImageFormat::Png: return DecodePng(source, Request, Sink, Explanation);
    case ImageFormat::Tiff: return DecodeTiff(source, Request, Sink, Explanation);
    case ImageFormat::WebP: return DecodeWebp(source, Request, Sink, Explanation);
    case ImageFormat::Gif: return DecodeGif(source, Request, Sink, Explanation);
    case ImageFormat::Heif: return DecodeHeif(source, Request, Sink, Explanation);
    case ImageFormat::JpegXl: return DecodeJxl(source, Request, Sink, Explanation);
    case ImageFormat::Bmp: return DecodeBmp(source, Request, Sink, Explanation);
    case ImageFormat::Ico: return DecodeIco(source, Request, Sink, Explanation);
    }
    Explanation = QStringLiteral("no decoder for the format");
    return UnknownImageFormat;
}

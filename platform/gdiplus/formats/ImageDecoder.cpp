#include "gdiplus/formats/ImageDecoder.h"

#include "gdiplus/formats/BmpDecoder.h"
#include "gdiplus/formats/GifDecoder.h"
#include "gdiplus/formats/HeifDecoder.h"
#include "gdiplus/formats/JpegDecoder.h"
#include "gdiplus/formats/JxlDecoder.h"
#include "gdiplus/formats/PngDecoder.h"
#include "gdiplus/source/Signature.h"
#include "gdiplus/formats/TiffDecoder.h"
#include "gdiplus/formats/WebpDecoder.h"

#include <atomic>

namespace {

// Looked through in order. Qt's JPEG reader takes any file that starts with a start-of-image
// marker, so every such file is the JPEG decoder's, to decode or refuse: none reaches a reader
// that ignores warnings.
constexpr ImageFormat Formats[] = {
    {"JPEG", LooksLikeJpeg, InspectJpeg, true, DecodeJpeg},
    {"PNG", LooksLikePng, InspectPng, false, DecodePng},
    {"TIFF", LooksLikeTiff, InspectTiff, false, DecodeTiff},
    {"WebP", LooksLikeWebp, InspectWebp, false, DecodeWebp},
    {"GIF", LooksLikeGif, InspectGif, false, DecodeGif},
    {"BMP", LooksLikeBmp, InspectBmp, false, DecodeBmp},
    {"ICO", LooksLikeIco, InspectIco, false, DecodeIco},
    {"HEIF", LooksLikeHeif, InspectHeif, false, DecodeHeif},
    {"JPEG XL", LooksLikeJxl, InspectJxl, false, DecodeJxl},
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

// The file's bytes as a decoder reads them, noting whether a read failed: a library takes a
// failed read for an early end or for damage, and each says so in its own words, so a failure
// that follows one is reported as what it is, alike for every format; and so is a file that
// changed.
class WatchedSource final : public ImageSource
{
public:
    explicit WatchedSource(const ImageSource& Source) : FSource(Source) {}
    std::int64_t Size() const override { return FSource.Size(); }
    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const override
    {
        const std::int64_t got = FSource.ReadAt(Offset, Buffer, Count);
        if (got < 0)
            FReadFailed.store(true, std::memory_order_relaxed);
        return got;
    }
    bool Changed() const override { return FSource.Changed(); }
    bool ReadFailed() const { return FReadFailed.load(std::memory_order_relaxed); }

private:
    const ImageSource& FSource;
    mutable std::atomic<bool> FReadFailed{false};
};

// The status of a decoder's call, its explanation beginning with the format's name. Once the
// decoder is done, whatever it found, a file no longer as it was at the load fails: a decoder
// that read part of the old file and part of the new one may have found nothing amiss.
GpStatus Reported(const ImageFormat& Format, const WatchedSource& Source, GpStatus Status, QString& Explanation)
{
    if (Source.Changed())
        Status = FileChanged(Explanation);
    else if (Status == Ok)
        return Ok;
    else if (Source.ReadFailed())
        Status = CannotRead(Explanation);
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
    const WatchedSource watched(*Source);
    if (const GpStatus status = format->Inspect(watched, size, Explanation); status != Ok)
        return Reported(*format, watched, status, Explanation);
    if (size.isEmpty()) {
        Explanation = QStringLiteral("the header gives no size");
        return Reported(*format, watched, UnknownImageFormat, Explanation);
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
    if (!Image.Format->DecodesSmaller && !WithinWholeDecodeBound(Image.Size, Explanation)) {
        Explanation = QStringLiteral("%1: %2").arg(QLatin1String(Image.Format->Name), Explanation);
        return ValueOverflow;
    }
    const WatchedSource watched(*Image.Source);
    return Reported(*Image.Format, watched, Image.Format->Decode(watched, Request, Sink, Explanation), Explanation);
}

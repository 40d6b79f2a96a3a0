#include "gdiplus/ImageDecoder.h"

#include "gdiplus/GifDecoder.h"
#include "gdiplus/HeifDecoder.h"
#include "gdiplus/JxlDecoder.h"
#include "gdiplus/PngDecoder.h"
#include "gdiplus/TiffDecoder.h"
#include "gdiplus/JpegDecoder.h"
#include "gdiplus/WebpDecoder.h"
#include "gdiplus/metafile/Metafile.h"

#include <QIODevice>
#include <QImageReader>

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
    std::uint8_t metafileHead[44] = {};
    MetafileKind metafile;
    if (LooksLikeMetafile(metafileHead, static_cast<int>(Source.ReadAt(0, metafileHead, sizeof metafileHead)),
                          metafile))
        return metafile == MetafileKind::Emf ? ImageFormat::Emf : ImageFormat::Wmf;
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

// A file's bytes as a device for Qt's readers, which then read what they need and no more.
// Unbuffered, a reader gets exactly the reads it asks for, so a read that comes back short means
// the file ends before the picture does: Qt's BMP reader would show the rows it got.
class SourceDevice final : public QIODevice
{
public:
    explicit SourceDevice(const ImageSource& Source) : FSource(Source)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return FSource.Size(); }
    bool CameShort() const { return FCameShort; }

protected:
    qint64 readData(char* Data, qint64 Count) override
    {
        const std::int64_t got = FSource.ReadAt(pos(), Data, Count);
        FCameShort = FCameShort || got < Count;
        return got;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const ImageSource& FSource;
    bool FCameShort = false;
};

// Keeps what Qt's image readers say about a damaged file off standard error while one of them
// runs: a file that does not decode is an ordinary outcome here, which the caller learns from
// the status.
class QuietReaders
{
public:
    QuietReaders() : FPrevious(qInstallMessageHandler(Drop)) {}
    ~QuietReaders() { qInstallMessageHandler(FPrevious); }
    QuietReaders(const QuietReaders&) = delete;
    QuietReaders& operator=(const QuietReaders&) = delete;

private:
    static void Drop(QtMsgType, const QMessageLogContext&, const QString&) {}
    QtMessageHandler FPrevious;
};

const char* QtFormatName(ImageFormat Format)
{
    return Format == ImageFormat::Bmp ? "bmp" : "ico";
}

GpStatus InspectWithQt(const ImageSource& Source, ImageFormat Format, QSize& Size, QString& Explanation)
{
    const QuietReaders quiet;
    SourceDevice device(Source);
    QImageReader reader(&device, QtFormatName(Format));
    Size = reader.size();
    if (!Size.isValid()) {
        Explanation = reader.errorString();
        return UnknownImageFormat;
    }
    return Ok;
}

// BMP and ICO are decoded whole by Qt's readers, within the budget, and then given row by row.
GpStatus DecodeWithQt(const ImageSource& Source, ImageFormat Format, const DecodeRequest& Request, PictureSink& Sink,
                      QString& Explanation)
{
    // The reader's picture and its conversion to 32 bits.
    const std::int64_t bytes = 2 * PictureBytes(Request.Stored.width(), Request.Stored.height());
    if (!WithinDecodeBudget(bytes, QStringLiteral("the decoded picture"), Explanation))
        return OutOfMemory;
    const QuietReaders quiet;
    SourceDevice device(Source);
    QImageReader reader(&device, QtFormatName(Format));
    reader.setAutoTransform(false);
    const int limit = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(static_cast<int>(DecodeBudgetBytes >> 20));
    QImage decoded;
    const bool read = reader.read(&decoded);
    QImageReader::setAllocationLimit(limit);
    if (!read || device.CameShort()) {
        Explanation = read ? QStringLiteral("the file ends before its picture does") : reader.errorString();
        return UnknownImageFormat;
    }
    const bool transparent = decoded.hasAlphaChannel();
    decoded = decoded.convertToFormat(transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (decoded.isNull()) {
        Explanation = QStringLiteral("no memory to convert the picture");
        return OutOfMemory;
    }
    if (decoded.size() != Request.Stored) {
        Explanation = QStringLiteral("the picture is not of the size its header gives");
        return UnknownImageFormat;
    }
    if (const GpStatus status = Sink.Begin(decoded.size(), transparent, bytes, Explanation); status != Ok)
        return status;
    for (int y = 0; y < decoded.height(); ++y)
        Sink.Row(y, reinterpret_cast<const std::uint32_t*>(decoded.constScanLine(y)));
    return Ok;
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
    case ImageFormat::Bmp:
    case ImageFormat::Ico: status = InspectWithQt(*Source, *format, size, Explanation); break;
    case ImageFormat::Emf: status = InspectMetafile(*Source, MetafileKind::Emf, size, Explanation); break;
    case ImageFormat::Wmf: status = InspectMetafile(*Source, MetafileKind::Wmf, size, Explanation); break;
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
    case ImageFormat::Bmp:
    case ImageFormat::Ico: return DecodeWithQt(source, Image.Format, Request, Sink, Explanation);
    case ImageFormat::Emf:
    case ImageFormat::Wmf: break; // played, not decoded
    }
    Explanation = QStringLiteral("no decoder for the format");
    return UnknownImageFormat;
}

int JpegScaleDenominator(QSize Source, QSize Target)
{
    for (const int denominator : {8, 4, 2}) {
        // The JPEG decoder rounds up the same way.
        const std::int64_t width = (std::int64_t{Source.width()} + denominator - 1) / denominator;
        const std::int64_t height = (std::int64_t{Source.height()} + denominator - 1) / denominator;
        if (width >= 2 * std::int64_t{Target.width()} && height >= 2 * std::int64_t{Target.height()})
            return denominator;
    }
    return 1;
}

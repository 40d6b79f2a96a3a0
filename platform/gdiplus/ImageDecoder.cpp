#include "gdiplus/ImageDecoder.h"

#include "gdiplus/ImageSource.h"
#include "gdiplus/JpegDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <algorithm>

namespace {

bool FitsDecodeLimit(QSize Size)
{
    return Size.width() > 0 && Size.height() > 0 &&
           std::int64_t{Size.width()} * Size.height() * 4 <= MaximumDecodedBytes;
}

// Whatever starts with a start-of-image marker, as Qt's reader would take it: the JPEG decoder
// fails what it cannot read without complaint, where Qt's would step over the damage.
bool LooksLikeJpeg(const QByteArray& Bytes)
{
    return Bytes.size() >= 2 && static_cast<unsigned char>(Bytes[0]) == 0xFF &&
           static_cast<unsigned char>(Bytes[1]) == 0xD8;
}

// The formats, besides JPEG, that Qt's readers decode for the program. Qt
// recognises more (ICNS, MNG, TGA, the Netpbm family, XPM, ...) whose readers the program does not
// vouch for: Qt's ICNS reader, for one, allocates whatever length a table of contents claims, a
// gibibyte for a file of 175 bytes, before it reads a byte of the element.
bool ReadThroughQt(const QByteArray& Format)
{
    for (const char* offered : {"png", "bmp", "gif", "ico", "tiff", "webp"})
        if (Format == offered)
            return true;
    return false;
}

// The rectangle of a Decoded picture that shows the Source rectangle of the Stored one, widened
// to whole decoded pixels.
QRect MapToDecoded(const QRect& Source, QSize Stored, QSize Decoded)
{
    const auto floorScale = [](std::int64_t Value, int To, int From) { return static_cast<int>(Value * To / From); };
    const auto ceilScale = [](std::int64_t Value, int To, int From) {
        return static_cast<int>((Value * To + From - 1) / From);
    };
    const int left = floorScale(Source.left(), Decoded.width(), Stored.width());
    const int top = floorScale(Source.top(), Decoded.height(), Stored.height());
    const int right = ceilScale(std::int64_t{Source.left()} + Source.width(), Decoded.width(), Stored.width());
    const int bottom = ceilScale(std::int64_t{Source.top()} + Source.height(), Decoded.height(), Stored.height());
    return QRect(left, top, std::max(right - left, 1), std::max(bottom - top, 1)) &
           QRect(QPoint(0, 0), Decoded);
}

GpStatus DecodeWithJpegDecoder(const EncodedImage& Image, const QRect& Source, QSize Target, bool ShrinkOnLoad,
                               DecodedImage& Decoded, QString& Explanation)
{
    QImage decoded;
    const GpStatus status = DecodeJpeg(MemoryImageSource(Image.Bytes),
                                       ShrinkOnLoad ? JpegScaleDenominator(Source.size(), Target) : 1, decoded,
                                       Explanation);
    if (status != Ok)
        return status;
    Decoded.Region = MapToDecoded(Source, Image.Size, decoded.size());
    Decoded.Picture = std::move(decoded);
    return Ok;
}

// Keeps what Qt's image readers (and libpng through them) say about a damaged file off standard
// error while one of them runs: a file that does not decode is an ordinary outcome here, which
// the caller learns from the status.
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

GpStatus DecodeWithQt(const EncodedImage& Image, const QRect& Source, QSize Target, bool ShrinkOnLoad,
                      DecodedImage& Decoded, QString& Explanation)
{
    const QuietReaders quiet;
    QBuffer buffer;
    buffer.setData(Image.Bytes); // shares the bytes, copies nothing
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, Image.QtFormat);
    reader.setAutoTransform(false);
    // Readers that can decode smaller (the plugin does it better than decoding everything) are
    // asked for twice the target, which the final resampling then averages down.
    const bool wholePicture = Source == QRect(QPoint(0, 0), Image.Size);
    if (ShrinkOnLoad && wholePicture && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        const QSize twice = (Target * 2).boundedTo(Image.Size);
        if (twice != Image.Size)
            reader.setScaledSize(twice);
    }
    QImage decoded;
    if (!reader.read(&decoded)) {
        Explanation = reader.errorString();
        return UnknownImageFormat;
    }
    decoded = decoded.convertToFormat(decoded.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied
                                                                : QImage::Format_RGB32);
    if (decoded.isNull()) {
        Explanation = QStringLiteral("no memory to convert the picture");
        return OutOfMemory;
    }
    Decoded.Region = MapToDecoded(Source, Image.Size, decoded.size());
    Decoded.Picture = std::move(decoded);
    return Ok;
}

} // namespace

GpStatus InspectImage(const QByteArray& Bytes, EncodedImage& Image, QString& Explanation)
{
    EncodedImage inspected;
    inspected.Bytes = Bytes;
    if (LooksLikeJpeg(Bytes)) {
        const GpStatus status = ReadJpegSize(MemoryImageSource(Bytes), inspected.Size, Explanation);
        if (status != Ok)
            return status;
        inspected.Use = EncodedImage::Decoder::Jpeg;
    } else {
        const QuietReaders quiet;
        QBuffer buffer;
        buffer.setData(Bytes);
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer);
        reader.setAutoTransform(false);
        inspected.QtFormat = reader.format();
        if (!ReadThroughQt(inspected.QtFormat)) {
            Explanation = QStringLiteral("not a picture in a format this program reads");
            return UnknownImageFormat;
        }
        inspected.Size = reader.size();
        if (!inspected.Size.isValid()) {
            // A reader that cannot tell the size from the header alone decodes once to learn it;
            // Qt's own allocation limit keeps that bounded.
            const QImage probe = reader.read();
            if (probe.isNull()) {
                Explanation = reader.errorString();
                return UnknownImageFormat;
            }
            inspected.Size = probe.size();
        }
        inspected.Use = EncodedImage::Decoder::QtReader;
    }
    if (inspected.Size.isEmpty()) {
        Explanation = QStringLiteral("the header gives no size");
        return UnknownImageFormat;
    }
    // The JPEG decoder holds its decode to the budget at the scale it decodes at.
    if (inspected.Use != EncodedImage::Decoder::Jpeg && !FitsDecodeLimit(inspected.Size)) {
        Explanation = QStringLiteral("a %1 x %2 picture is too large to decode")
                          .arg(inspected.Size.width())
                          .arg(inspected.Size.height());
        return OutOfMemory;
    }
    Image = std::move(inspected);
    return Ok;
}

int JpegScaleDenominator(QSize Source, QSize Target)
{
    for (const int denominator : {8, 4, 2}) {
        // The JPEG decoder's scaled size rounds up the same way.
        const std::int64_t width = (std::int64_t{Source.width()} + denominator - 1) / denominator;
        const std::int64_t height = (std::int64_t{Source.height()} + denominator - 1) / denominator;
        if (width >= 2 * std::int64_t{Target.width()} && height >= 2 * std::int64_t{Target.height()})
            return denominator;
    }
    return 1;
}

GpStatus DecodeImage(const EncodedImage& Image, const QRect& Source, QSize Target, bool ShrinkOnLoad,
                     DecodedImage& Decoded, QString& Explanation)
{
    if (!FitsDecodeLimit(Target)) {
        Explanation = QStringLiteral("a %1 x %2 destination is too large").arg(Target.width()).arg(Target.height());
        return OutOfMemory;
    }
    if (Image.Use == EncodedImage::Decoder::Jpeg)
        return DecodeWithJpegDecoder(Image, Source, Target, ShrinkOnLoad, Decoded, Explanation);
    return DecodeWithQt(Image, Source, Target, ShrinkOnLoad, Decoded, Explanation);
}

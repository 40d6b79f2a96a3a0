#include "gdiplus/ImageDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <memory>

namespace {

static_assert(std::endian::native == std::endian::little,
              "TurboJPEG's BGRA bytes are QImage::Format_RGB32 pixels only on a little-endian machine");

struct TurboJpegCloser
{
    void operator()(void* Handle) const { tjDestroy(Handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegCloser>;

bool FitsDecodeLimit(QSize Size)
{
    return Size.width() > 0 && Size.height() > 0 &&
           std::int64_t{Size.width()} * Size.height() * 4 <= MaximumDecodedBytes;
}

bool LooksLikeJpeg(const QByteArray& Bytes)
{
    return Bytes.size() >= 3 && static_cast<unsigned char>(Bytes[0]) == 0xFF &&
           static_cast<unsigned char>(Bytes[1]) == 0xD8 && static_cast<unsigned char>(Bytes[2]) == 0xFF;
}

// The formats, besides JPEG through TurboJPEG, that Qt's readers decode for the program. Qt
// recognises more (ICNS, MNG, TGA, the Netpbm family, XPM, ...) whose readers the program does not
// vouch for: Qt's ICNS reader, for one, allocates whatever length a table of contents claims, a
// gibibyte for a file of 175 bytes, before it reads a byte of the element.
bool ReadThroughQt(const QByteArray& Format)
{
    for (const char* offered : {"jpeg", "png", "bmp", "gif", "ico", "tiff", "webp"})
        if (Format == offered)
            return true;
    return false;
}

const unsigned char* JpegData(const QByteArray& Bytes)
{
    return reinterpret_cast<const unsigned char*>(Bytes.constData());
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

GpStatus DecodeWithTurboJpeg(const EncodedImage& Image, const QRect& Source, QSize Target, bool ShrinkOnLoad,
                             DecodedImage& Decoded, QString& Explanation)
{
    const TurboJpegHandle handle(tjInitDecompress());
    if (!handle) {
        Explanation = QString::fromLocal8Bit(tjGetErrorStr2(nullptr));
        return OutOfMemory;
    }
    const tjscalingfactor factor{1, ShrinkOnLoad ? JpegScaleDenominator(Source.size(), Target) : 1};
    const int width = TJSCALED(Image.Size.width(), factor);
    const int height = TJSCALED(Image.Size.height(), factor);
    QImage decoded(width, height, QImage::Format_RGB32);
    if (decoded.isNull()) {
        Explanation = QStringLiteral("no memory for a %1 x %2 picture").arg(width).arg(height);
        return OutOfMemory;
    }
    // BGRA is the BGRX layout with the fourth byte set to 0xFF, as Format_RGB32 wants it. A
    // warning stops the decode: a truncated or damaged file must not show half a picture.
    // LIMITSCANS refuses progressive files with absurdly many scans, which take forever.
    if (tjDecompress2(handle.get(), JpegData(Image.Bytes), static_cast<unsigned long>(Image.Bytes.size()),
                      decoded.bits(), width, static_cast<int>(decoded.bytesPerLine()), height, TJPF_BGRA,
                      TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        Explanation = QString::fromLocal8Bit(tjGetErrorStr2(handle.get()));
        return UnknownImageFormat;
    }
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
        const TurboJpegHandle handle(tjInitDecompress());
        if (!handle) {
            Explanation = QString::fromLocal8Bit(tjGetErrorStr2(nullptr));
            return OutOfMemory;
        }
        int width = 0, height = 0, subsampling = 0, colourSpace = 0;
        if (tjDecompressHeader3(handle.get(), JpegData(Bytes), static_cast<unsigned long>(Bytes.size()), &width,
                                &height, &subsampling, &colourSpace) != 0) {
            Explanation = QString::fromLocal8Bit(tjGetErrorStr2(handle.get()));
            return UnknownImageFormat;
        }
        inspected.Size = QSize(width, height);
        // TurboJPEG gives CMYK pictures only as CMYK; Qt's reader turns them into RGB.
        const bool cmyk = colourSpace == TJCS_CMYK || colourSpace == TJCS_YCCK;
        inspected.Use = cmyk ? EncodedImage::Decoder::QtReader : EncodedImage::Decoder::TurboJpeg;
        inspected.QtFormat = cmyk ? QByteArray("jpeg") : QByteArray();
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
    if (!FitsDecodeLimit(inspected.Size)) {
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
        // TJSCALED rounds up the same way.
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
    if (Image.Use == EncodedImage::Decoder::TurboJpeg)
        return DecodeWithTurboJpeg(Image, Source, Target, ShrinkOnLoad, Decoded, Explanation);
    return DecodeWithQt(Image, Source, Target, ShrinkOnLoad, Decoded, Explanation);
}

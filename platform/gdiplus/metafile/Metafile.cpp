#include "gdiplus/metafile/Metafile.h"

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/source/Signature.h"
#include "gdiplus/source/WholeFile.h"
#include "gdiplus/metafile/EmfReader.h"
#include "gdiplus/metafile/WmfReader.h"

#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {

std::uint32_t Le32(const std::uint8_t* At)
{
    return std::uint32_t{At[0]} | std::uint32_t{At[1]} << 8 | std::uint32_t{At[2]} << 16 | std::uint32_t{At[3]} << 24;
}

std::uint16_t Le16(const std::uint8_t* At)
{
    return static_cast<std::uint16_t>(At[0] | At[1] << 8);
}

// The picture's frame in the pixels its size counts, placed where its records put it: an EMF's
// frame in its reference device's pixels, a WMF's bounding box or window in its own units.
GpStatus FrameOfMetafile(const ImageSource& Source, MetafileKind Kind, QRectF& Frame, QString& Explanation)
{
    // An EMF's header record, or a WMF's headers and, without the placeable one, enough of its
    // first records to find its window.
    constexpr std::int64_t WmfWindowScan = 1 << 16;
    std::vector<std::uint8_t> head(static_cast<std::size_t>(
        std::clamp<std::int64_t>(Source.Size(), 0, Kind == MetafileKind::Emf ? 88 : WmfWindowScan)));
    const std::int64_t got = Source.ReadAt(0, head.data(), static_cast<std::int64_t>(head.size()));
    if (got < 0)
        return CannotRead(Explanation);
    if (Kind == MetafileKind::Emf) {
        EmfHeader header;
        const GpStatus status =
            ReadEmfHeader(head.data(), static_cast<std::size_t>(got), Source.Size(), header, Explanation);
        if (status == Ok)
            Frame = header.FrameInPixels();
        return status;
    }
    WmfBounds bounds;
    if (const GpStatus status = ReadWmfBounds(head.data(), static_cast<std::size_t>(got), bounds, Explanation);
        status != Ok)
        return status;
    Frame = bounds.Box;
    return Ok;
}

// Keeps what Qt says while a picture plays (a font it cannot find, say) off standard error.
class QuietPlay
{
public:
    QuietPlay() : FPrevious(qInstallMessageHandler(Drop)) {}
    ~QuietPlay() { qInstallMessageHandler(FPrevious); }
    QuietPlay(const QuietPlay&) = delete;
    QuietPlay& operator=(const QuietPlay&) = delete;

private:
    static void Drop(QtMsgType, const QMessageLogContext&, const QString&) {}
    QtMessageHandler FPrevious;
};

// Metafiles embedded in metafiles are played no deeper than this.
constexpr int DeepestNesting = 4;

} // namespace

bool LooksLikeMetafile(const std::uint8_t* Head, int Length, MetafileKind& Kind)
{
    // EMF: the first record is EMR_HEADER (type 1), with the " EMF" signature at offset 40.
    if (Length >= 44 && Le32(Head) == 1 && std::memcmp(Head + 40, " EMF", 4) == 0) {
        Kind = MetafileKind::Emf;
        return true;
    }
    // WMF with the placeable header in front.
    if (Length >= 4 && Le32(Head) == 0x9AC6CDD7u) {
        Kind = MetafileKind::Wmf;
        return true;
    }
    // WMF without it: type 1 (memory) or 2 (disk), a header of 9 words, version 1.0 or 3.0.
    if (Length >= 6 && (Le16(Head) == 1 || Le16(Head) == 2) && Le16(Head + 2) == 9 &&
        (Le16(Head + 4) == 0x0100 || Le16(Head + 4) == 0x0300)) {
        Kind = MetafileKind::Wmf;
        return true;
    }
    return false;
}

QString MetafileName(MetafileKind Kind)
{
    return Kind == MetafileKind::Emf ? QStringLiteral("EMF: ") : QStringLiteral("WMF: ");
}

std::optional<MetafileKind> MetafileKindOf(const ImageSource& Source)
{
    std::uint8_t head[SignatureBytes] = {};
    MetafileKind kind;
    const std::int64_t got = Source.ReadAt(0, head, sizeof head);
    return got > 0 && LooksLikeMetafile(head, static_cast<int>(got), kind) ? std::optional(kind) : std::nullopt;
}

GpStatus InspectMetafile(const ImageSource& Source, MetafileKind Kind, QSize& Size, QString& Explanation)
{
    QRectF frame;
    if (const GpStatus status = FrameOfMetafile(Source, Kind, frame, Explanation); status != Ok)
        return status;
    Size = QSize(static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
    return Ok;
}

GpStatus PlayMetafile(const ImageSource& Source, MetafileKind Kind, QPainter& Painter, const QRectF& Destination,
                      int Depth, QString& Explanation)
{
    if (Depth > DeepestNesting) {
        Explanation = QStringLiteral("metafiles are nested too deep");
        return GenericError;
    }
    if (!Painter.isActive()) {
        Explanation = QStringLiteral("the painter is not painting");
        return WrongState;
    }
    std::vector<std::uint8_t> bytes;
    if (const GpStatus status = ReadWholeFile(Source, 0, QStringLiteral("the metafile"), bytes, Explanation);
        status != Ok)
        return status;
    if (Source.Changed())
        return FileChanged(Explanation);
    const QuietPlay quiet;
    // The records draw in the painter's device coordinates, so that every line is placed at the
    // destination's own pixels.
    Painter.save();
    const QTransform world = Painter.worldTransform();
    const QRectF destination = world.mapRect(Destination);
    // The clip's bounds as the painter's own transform sees them, before it is reset.
    const QRectF clip = Painter.hasClipping() ? destination & world.mapRect(Painter.clipBoundingRect()) : destination;
    Painter.resetTransform();
    GpStatus status = Ok;
    if (Kind == MetafileKind::Emf) {
        if (bytes.size() >= 88 && Le32(bytes.data() + 48) > bytes.size()) {
            Explanation = QStringLiteral("the file is shorter than its header says");
            status = UnknownImageFormat;
        } else {
            status = PlayEmf(bytes.data(), bytes.size(), Painter, destination, clip, Depth, PlayEmbeddedMetafile,
                             Explanation);
        }
    } else {
        status = PlayWmf(bytes.data(), bytes.size(), Painter, destination, clip, Explanation);
    }
    Painter.restore();
    return status;
}

GpStatus ComposeMetafile(const ImageSource& File, MetafileKind Kind, QSize Size, const DeviceShape& Device,
                         const QRect& Destination, const QRectF& Source, ComposedPicture& Composed,
                         QString& Explanation)
{
    Composed = ComposedPicture{};
    const QRect visible = Destination & Device.Logical;
    if (visible.isEmpty())
        return Ok;
    const double ratio = std::clamp(Device.Ratio, 1.0, 8.0);
    const QSize pixels(static_cast<int>(std::ceil(visible.width() * ratio)),
                       static_cast<int>(std::ceil(visible.height() * ratio)));
    if (!WithinDecodeBudget(PictureBytes(pixels.width(), pixels.height()) + File.Size(),
                            QStringLiteral("the metafile's layer"), Explanation))
        return OutOfMemory;
    QImage layer(pixels, QImage::Format_ARGB32_Premultiplied);
    if (layer.isNull()) {
        Explanation = QStringLiteral("no memory for the metafile's layer");
        return OutOfMemory;
    }
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    const double scaleX = Destination.width() / Source.width(), scaleY = Destination.height() / Source.height();
    const QRectF frame(Destination.x() - Source.x() * scaleX - visible.x(),
                       Destination.y() - Source.y() * scaleY - visible.y(), Size.width() * scaleX,
                       Size.height() * scaleY);
    {
        QPainter painter(&layer);
        painter.setClipRect(QRectF(QPointF(0, 0), QSizeF(visible.size())));
        if (const GpStatus status = PlayMetafile(File, Kind, painter, frame, 0, Explanation); status != Ok)
            return status;
    }
    Composed = ComposedPicture{std::move(layer), visible.topLeft(), false};
    return Ok;
}

GpStatus PlayEmbeddedMetafile(const QByteArray& File, QPainter& Painter, const QRectF& Part, int Depth,
                              QString& Explanation)
{
    const MemoryImageSource source(File);
    const std::optional<MetafileKind> kind = MetafileKindOf(source);
    if (!kind) {
        Explanation = QStringLiteral("the embedded picture is not a metafile");
        return UnknownImageFormat;
    }
    QRectF frame;
    if (const GpStatus status = FrameOfMetafile(source, *kind, frame, Explanation); status != Ok)
        return status;
    Painter.save();
    Painter.setClipRect(Part, Qt::IntersectClip);
    const GpStatus status = PlayMetafile(source, *kind, Painter, frame, Depth, Explanation);
    Painter.restore();
    return status;
}

#include "gdiplus/GdiPlus.h"

#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "gdiplus/drawing/DecodeScheduler.h"
#include "gdiplus/drawing/DrawSink.h"
#include "gdiplus/formats/ImageDecoder.h"
#include "gdiplus/metafile/Metafile.h"
#include "gdiplus/source/ImageFile.h"
#include "windows/WindowPaint.h"

#include <QPainter>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <deque>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace {

std::atomic<int> liveImages{0};
std::atomic<int> liveGraphics{0};
std::atomic<bool> shrinkOnLoad{true};
thread_local std::string lastError;

// The live session tokens. The library runs while there is one.
std::mutex sessionsLock;
std::vector<ULONG_PTR> sessions;
ULONG_PTR nextToken = 1;
std::atomic<bool> running{false};

bool Running()
{
    return running.load(std::memory_order_acquire);
}

// Runs Call, turning an exception into a status: no exception crosses the flat calls.
template <typename Function>
GpStatus WithoutExceptions(Function Call)
{
    try {
        return Call();
    } catch (const std::bad_alloc&) {
        lastError = "out of memory";
        return OutOfMemory;
    } catch (...) {
        lastError = "unexpected failure";
        return GenericError;
    }
}

GpStatus Failed(GpStatus Status, const QString& Explanation)
{
    lastError = Explanation.toStdString();
    return Status;
}

// Where the visible part of a draw comes from and goes to.
struct Placement
{
    QRect Source;      // inside the image, in stored pixels
    QRect Destination; // on the device
};

// The part of the source rectangle that lies on the image, and where the same proportions put it
// in the destination; Visible stays empty when none of it shows. ValueOverflow when an edge
// leaves the range in which painter coordinates are safe.
GpStatus Place(QSize Image, std::int64_t DstX, std::int64_t DstY, std::int64_t DstWidth, std::int64_t DstHeight,
               std::int64_t SrcX, std::int64_t SrcY, std::int64_t SrcWidth, std::int64_t SrcHeight,
               std::optional<Placement>& Visible)
{
    const std::int64_t left = std::max<std::int64_t>(SrcX, 0);
    const std::int64_t top = std::max<std::int64_t>(SrcY, 0);
    const std::int64_t right = std::min<std::int64_t>(SrcX + SrcWidth, Image.width());
    const std::int64_t bottom = std::min<std::int64_t>(SrcY + SrcHeight, Image.height());
    Visible.reset();
    if (right <= left || bottom <= top)
        return Ok;
    // Destination edges, rounded to the nearest pixel, of the source edges.
    const auto mapX = [&](std::int64_t X) { return DstX + ((X - SrcX) * DstWidth * 2 + SrcWidth) / (2 * SrcWidth); };
    const auto mapY = [&](std::int64_t Y) {
        return DstY + ((Y - SrcY) * DstHeight * 2 + SrcHeight) / (2 * SrcHeight);
    };
    const std::int64_t edges[] = {mapX(left), mapY(top), mapX(right), mapY(bottom)};
    for (const std::int64_t edge : edges)
        if (edge < INT_MIN / 2 || edge > INT_MAX / 2)
            return ValueOverflow;
    if (edges[2] <= edges[0] || edges[3] <= edges[1])
        return Ok;
    Visible = Placement{
        QRect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
              static_cast<int>(bottom - top)),
        QRect(static_cast<int>(edges[0]), static_cast<int>(edges[1]), static_cast<int>(edges[2] - edges[0]),
              static_cast<int>(edges[3] - edges[1]))};
    return Ok;
}

} // namespace

class GpImage
{
public:
    GpImage(QString Path, EncodedImage Encoded, std::optional<MetafileKind> Metafile)
        : FPath(std::move(Path)), FEncoded(std::move(Encoded)), FMetafile(Metafile)
    {
        ++liveImages;
    }
    // An image whose header is still being read: its size is not known yet (0 x 0).
    explicit GpImage(QString Path) : FPath(std::move(Path)), FPending(true) { ++liveImages; }
    ~GpImage() { --liveImages; }
    GpImage(const GpImage&) = delete;
    GpImage& operator=(const GpImage&) = delete;

    // The file's name as it was loaded.
    const QString& Path() const { return FPath; }
    const EncodedImage& Encoded() const { return FEncoded; }
    // The kind of metafile, for a picture played rather than decoded.
    const std::optional<MetafileKind>& Metafile() const { return FMetafile; }
    bool Pending() const { return FPending; }

private:
    QString FPath;
    EncodedImage FEncoded;
    std::optional<MetafileKind> FMetafile;
    bool FPending = false;
};

class GpGraphics
{
public:
    explicit GpGraphics(const DeviceContext& Context) : FContext(Context) { ++liveGraphics; }
    ~GpGraphics() { --liveGraphics; }
    GpGraphics(const GpGraphics&) = delete;
    GpGraphics& operator=(const GpGraphics&) = delete;

    const DeviceContext& Context() const { return FContext; }

private:
    DeviceContext FContext;
};

namespace {

// The decodes of the windows' paints, off the thread that paints. Never destroyed: a decode that
// cannot stop must not find it gone when the program leaves.
DecodeScheduler& Scheduler()
{
    static DecodeScheduler* const scheduler = new DecodeScheduler;
    return *scheduler;
}

// How long the last session's end waits for decodes to stop.
constexpr std::chrono::milliseconds StopBound(150);

// A decode still running in a library that cannot stop mid-picture when the program leaves:
// the process ends at once, with the status it leaves with, rather than take the library's
// state apart under it.
void LeaveAtOnce(int Status, void*)
{
    std::fflush(nullptr);
    std::_Exit(Status);
}

// The file's bytes for a decode that may be cancelled: once it is, every read fails, and the
// decoder gives up at its next one.
class CancellableSource final : public ImageSource
{
public:
    CancellableSource(std::shared_ptr<const ImageSource> Source, const std::atomic<bool>& Cancelled)
        : FSource(std::move(Source)), FCancelled(Cancelled)
    {
    }
    std::int64_t Size() const override { return FSource->Size(); }
    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const override
    {
        return FCancelled.load(std::memory_order_relaxed) ? -1 : FSource->ReadAt(Offset, Buffer, Count);
    }
    QByteArray Identity() const override { return FSource->Identity(); }
    bool Changed() const override { return FSource->Changed(); }

private:
    std::shared_ptr<const ImageSource> FSource;
    const std::atomic<bool>& FCancelled;
};

// Everything a draw composes its picture from, held by value, so that it can be composed on
// another thread after the image is gone.
struct DrawOrder
{
    EncodedImage Encoded;
    std::optional<MetafileKind> Metafile;
    DeviceShape Device;
    DecodeRequest Request;
    QRect Visible; // of the destination, where the image shows
    QRect Whole;   // the destination as asked
    QRectF Source; // the source rectangle as asked
};

Composition Compose(const DrawOrder& Order, const std::atomic<bool>* Cancelled)
{
    Composition composed;
    if (Order.Metafile) {
        composed.Status = ComposeMetafile(*Order.Encoded.Source, *Order.Metafile, Order.Encoded.Size, Order.Device,
                                          Order.Whole, Order.Source, composed.Picture, composed.Explanation);
        if (composed.Status != Ok)
            composed.Explanation = MetafileName(*Order.Metafile) + composed.Explanation;
        return composed;
    }
    DrawSink sink(Order.Device, Order.Request, Order.Visible, Cancelled);
    composed.Status = DecodeImage(Order.Encoded, Order.Request, sink, composed.Explanation);
    if (composed.Status == Ok)
        composed.Status = sink.Compose(composed.Picture, composed.Explanation);
    return composed;
}

QByteArray RectKey(const QRect& Rect)
{
    return QByteArray::number(Rect.x()) + ',' + QByteArray::number(Rect.y()) + ',' + QByteArray::number(Rect.width()) +
           ',' + QByteArray::number(Rect.height()) + ' ';
}

// Where a draw puts its picture: the destination on a device of that shape.
QByteArray PlaceKey(const QRect& Destination, const DeviceShape& Device)
{
    return RectKey(Destination) + RectKey(Device.Pixels) + RectKey(Device.Logical) +
           QByteArray::number(Device.Ratio, 'g', 17) + (Device.Painter ? " painter" : " surface") +
           (Device.Surface32Bit ? " 32" : "");
}

// The draw's every parameter, as the key of its picture.
QByteArray DrawKey(const DrawOrder& Order)
{
    return PlaceKey(Order.Whole, Order.Device) + ' ' + RectKey(Order.Source.toAlignedRect()) +
           (Order.Request.ShrinkOnLoad ? "shrink" : "");
}

// What a load learns from a file's header.
struct Inspection
{
    GpStatus Status = Ok;
    QString Explanation;
    const ImageFormat* Format = nullptr;
    QSize Size;
    std::optional<MetafileKind> Metafile;
};

Inspection Inspect(const std::shared_ptr<const ImageSource>& Source)
{
    Inspection inspection;
    // A metafile is played as vectors; every other picture goes to the table of raster formats.
    inspection.Metafile = MetafileKindOf(*Source);
    if (inspection.Metafile) {
        inspection.Status = InspectMetafile(*Source, *inspection.Metafile, inspection.Size, inspection.Explanation);
        if (inspection.Status != Ok)
            inspection.Explanation = MetafileName(*inspection.Metafile) + inspection.Explanation;
        return inspection;
    }
    EncodedImage encoded;
    inspection.Status = InspectImage(Source, encoded, inspection.Explanation);
    inspection.Format = encoded.Format;
    inspection.Size = encoded.Size;
    return inspection;
}

// The headers read for windows' paints, by the identity of the file they were read from, so that
// a paint reads a header on the painting thread, or waits for it to be read, only when the file
// is new or changed. The few last ones are kept.
class Inspections
{
public:
    std::optional<Inspection> Find(const QByteArray& Identity)
    {
        const std::lock_guard lock(FLock);
        for (const auto& [identity, inspection] : FKept)
            if (identity == Identity)
                return inspection;
        return std::nullopt;
    }
    void Keep(const QByteArray& Identity, const Inspection& Read)
    {
        const std::lock_guard lock(FLock);
        if (FKept.size() == 16)
            FKept.pop_front();
        FKept.emplace_back(Identity, Read);
    }

private:
    std::mutex FLock;
    std::deque<std::pair<QByteArray, Inspection>> FKept;
};

Inspections& ReadHeaders()
{
    static Inspections* const headers = new Inspections;
    return *headers;
}

} // namespace

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output)
{
    if (!token || !input)
        return InvalidParameter;
    if (input->GdiplusVersion != 1)
        return UnsupportedGdiplusVersion;
    // There are no hooks to hand out.
    if (output)
        return InvalidParameter;
    const std::lock_guard lock(sessionsLock);
    sessions.push_back(nextToken);
    *token = nextToken++;
    running.store(true, std::memory_order_release);
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token)
{
    {
        const std::lock_guard lock(sessionsLock);
        const auto found = std::find(sessions.begin(), sessions.end(), token);
        if (found == sessions.end())
            return;
        sessions.erase(found);
        running.store(!sessions.empty(), std::memory_order_release);
        if (!sessions.empty())
            return;
    }
    // The last session: no decode outlives it.
    static std::once_flag leaveAtOnce;
    if (!Scheduler().Stop(StopBound))
        std::call_once(leaveAtOnce, [] { ::on_exit(LeaveAtOnce, nullptr); });
}

GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image)
{
    if (!Running())
        return GdiplusNotInitialized;
    if (!image)
        return InvalidParameter;
    *image = nullptr;
    if (!filename || *filename == u'\0')
        return InvalidParameter;
    lastError.clear();
    return WithoutExceptions([&] {
        const QString path = QString::fromUtf16(filename);
        std::shared_ptr<const ImageSource> source;
        QString explanation;
        GpStatus status = OpenImageFile(path, source, explanation);
        if (status != Ok)
            return Failed(status, explanation);
        // In a window's paint a header not read before is read off the painting thread: an image
        // whose header takes longer than the paint waits is pending, and draws what the window
        // showed there before until the window paints again.
        const WindowPaint* paint = CurrentWindowPaint();
        const QByteArray identity = source->Identity();
        std::optional<Inspection> inspection;
        if (paint && paint->Window && !identity.isEmpty()) {
            inspection = ReadHeaders().Find(identity);
            if (!inspection) {
                const DecodeScheduler::Answer answer = Scheduler().Compose(
                    paint->Window, paint->Repaint, CompositionKey{"header " + identity, {}},
                    [source, identity](const std::atomic<bool>&) {
                        const Inspection read = Inspect(source);
                        if (read.Status == Ok)
                            ReadHeaders().Keep(identity, read);
                        return Composition{read.Status, read.Explanation, {}};
                    });
                if (!answer.Ready) {
                    *image = new GpImage(path);
                    return Ok;
                }
                if (answer.Result.Status != Ok)
                    return Failed(answer.Result.Status, path + QStringLiteral(": ") + answer.Result.Explanation);
                inspection = ReadHeaders().Find(identity);
            }
        }
        if (!inspection)
            inspection = Inspect(source);
        if (inspection->Status != Ok)
            return Failed(inspection->Status, path + QStringLiteral(": ") + inspection->Explanation);
        *image = new GpImage(path, EncodedImage{std::move(source), inspection->Format, inspection->Size},
                             inspection->Metafile);
        return Ok;
    });
}

GpStatus GdipGetImageWidth(GpImage* image, UINT* width)
{
    if (!Running())
        return GdiplusNotInitialized;
    if (!image || !width)
        return InvalidParameter;
    *width = image->Pending() ? 0 : static_cast<UINT>(image->Encoded().Size.width());
    return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height)
{
    if (!Running())
        return GdiplusNotInitialized;
    if (!image || !height)
        return InvalidParameter;
    *height = image->Pending() ? 0 : static_cast<UINT>(image->Encoded().Size.height());
    return Ok;
}

GpStatus GdipDisposeImage(GpImage* image)
{
    if (!Running())
        return GdiplusNotInitialized;
    if (!image)
        return InvalidParameter;
    delete image;
    return Ok;
}

GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics)
{
    if (!Running())
        return GdiplusNotInitialized;
    if (!graphics)
        return InvalidParameter;
    *graphics = nullptr;
    if (!hdc || (!hdc->Painter && !hdc->Surface))
        return InvalidParameter;
    return WithoutExceptions([&] {
        *graphics = new GpGraphics(*hdc);
        return Ok;
    });
}

GpStatus GdipDeleteGraphics(GpGraphics* graphics)
{
    if (!Running())
        return GdiplusNotInitialized;
    if (!graphics)
        return InvalidParameter;
    delete graphics;
    return Ok;
}

GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth,
                                INT dstheight, INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                                const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                void* callbackData)
{
    if (!Running())
        return GdiplusNotInitialized;
    if (!graphics || !image || srcUnit != UnitPixel || dstwidth <= 0 || dstheight <= 0)
        return InvalidParameter;
    // Colour adjustments are not offered.
    if (imageAttributes)
        return NotImplemented;
    lastError.clear();
    if (image->Pending())
        return WithoutExceptions([&] {
            const DeviceContext& context = graphics->Context();
            QString explanation;
            DeviceShape device;
            if (const GpStatus status = ShapeOf(context, device, explanation); status != Ok)
                return Failed(status, explanation);
            if (const WindowPaint* paint = CurrentWindowPaint(); paint && paint->Window) {
                const QRect destination(dstx, dsty, dstwidth, dstheight);
                const QByteArray place = image->Path().toUtf8() + ' ' + PlaceKey(destination, device);
                PutComposed(context, Scheduler().StandIn(paint->Window, place), explanation);
            }
            return Failed(ObjectBusy, QStringLiteral("the file's header is still being read; the window is painted "
                                                     "again when it is"));
        });
    if (srcwidth <= 0 || srcheight <= 0)
        return InvalidParameter;
    return WithoutExceptions([&] {
        const EncodedImage& encoded = image->Encoded();
        std::optional<Placement> visible;
        GpStatus status =
            Place(encoded.Size, dstx, dsty, dstwidth, dstheight, srcx, srcy, srcwidth, srcheight, visible);
        if (status != Ok)
            return Failed(status, QStringLiteral("the destination leaves the coordinate range"));
        if (!visible)
            return Ok;
        const DeviceContext& context = graphics->Context();
        QString explanation;
        DeviceShape device;
        if (status = ShapeOf(context, device, explanation); status != Ok)
            return Failed(status, explanation);
        // Asked before the decode, the costly part, and before the pixels change.
        if (callback && callback(callbackData))
            return Failed(Aborted, QStringLiteral("the draw was abandoned"));
        const DrawOrder order{encoded,
                              image->Metafile(),
                              device,
                              DecodeRequest{encoded.Size, visible->Source, visible->Destination.size(),
                                            shrinkOnLoad.load()},
                              visible->Destination,
                              QRect(dstx, dsty, dstwidth, dstheight),
                              QRectF(srcx, srcy, srcwidth, srcheight)};
        Composition composed;
        const WindowPaint* paint = CurrentWindowPaint();
        const QByteArray file = encoded.Source->Identity();
        if (paint && paint->Window && !file.isEmpty()) {
            // In a window's paint the decode runs off the painting thread; the paint waits for it a
            // little, and shows what it showed there before when the decode takes longer.
            const CompositionKey key{file + ' ' + DrawKey(order),
                                     image->Path().toUtf8() + ' ' + PlaceKey(order.Whole, device)};
            DecodeScheduler::Answer answer =
                Scheduler().Compose(paint->Window, paint->Repaint, key, [order](const std::atomic<bool>& Cancelled) {
                    DrawOrder cancellable = order;
                    cancellable.Encoded.Source = std::make_shared<CancellableSource>(order.Encoded.Source, Cancelled);
                    return Compose(cancellable, &Cancelled);
                });
            if (!answer.Ready) {
                PutComposed(context, answer.StandIn, explanation);
                return Failed(ObjectBusy, QStringLiteral("the picture is still being decoded; the window is painted "
                                                         "again when it is ready"));
            }
            composed = std::move(answer.Result);
        } else {
            composed = Compose(order, nullptr);
        }
        if (composed.Status != Ok)
            return Failed(composed.Status, composed.Explanation);
        if (callback && callback(callbackData))
            return Failed(Aborted, QStringLiteral("the draw was abandoned"));
        status = PutComposed(context, composed.Picture, explanation);
        return status == Ok ? Ok : Failed(status, explanation);
    });
}

namespace GdiplusDiagnostics {

int LiveImages()
{
    return liveImages.load();
}

int LiveGraphics()
{
    return liveGraphics.load();
}

std::string LastError()
{
    return lastError;
}

} // namespace GdiplusDiagnostics

void GdiplusDecodeOptions::SetShrinkOnLoad(bool enabled)
{
    shrinkOnLoad.store(enabled);
}

void GdiplusDecodeOptions::SetPaintPatience(std::chrono::milliseconds patience)
{
    Scheduler().SetPatience(patience);
}

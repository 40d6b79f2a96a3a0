/*
 * Turns the rows of a decoder into the picture that a draw puts on a device. Begin maps the
 * requested part to decoded pixels, then chooses between averaging into the visible window and
 * keeping the region for scaling, and checks the memory budget before allocating for either. The
 * row methods count what arrives and feed the averager or copy into FPart. Compose comes last and
 * hands out a picture just when the count matches the decoded height. Begin has to come first,
 * since it sets the state the rows rely on.
 */
#include "gdiplus/drawing/DrawSink.h"

#include <QPainter>

#include <algorithm>

namespace {

// The rectangle of a Decoded picture that shows the Source rectangle of the Stored one, widened
// to whole decoded pixels.
QRect MapToDecoded(const QRect& Source, QSize Stored, QSize Decoded)
{
    // The near edges round down and the far edges up, so no partly covered pixel is lost. Columns
    // 5 to 9 of a picture stored 100 wide and decoded 50 wide give left 250 / 100 = 2 and an
    // exclusive right of (500 + 99) / 100 = 5: decoded columns 2 to 4.
    const auto floorScale = [](std::int64_t Value, int To, int From) { return static_cast<int>(Value * To / From); };
    const auto ceilScale = [](std::int64_t Value, int To, int From) {
        return static_cast<int>((Value * To + From - 1) / From);
    };
    const int left = floorScale(Source.left(), Decoded.width(), Stored.width());
    const int top = floorScale(Source.top(), Decoded.height(), Stored.height());
    const int right = ceilScale(std::int64_t{Source.left()} + Source.width(), Decoded.width(), Stored.width());
    const int bottom = ceilScale(std::int64_t{Source.top()} + Source.height(), Decoded.height(), Stored.height());
    // A source without extent may come out empty, so each side is made at least one pixel before
    // the clipping to the picture.
    return QRect(left, top, std::max(right - left, 1), std::max(bottom - top, 1)) &
           QRect(QPoint(0, 0), Decoded);
}

// What a refusal names: the picture as decoded and the size it is drawn at.
QString DecodeOf(QSize Decoded, QSize Target)
{
    return QStringLiteral("decoding a %1 x %2 picture for %3 x %4")
        .arg(Decoded.width())
        .arg(Decoded.height())
        .arg(Target.width())
        .arg(Target.height());
}

} // namespace

DrawSink::DrawSink(const DeviceShape& Device, const DecodeRequest& Request, const QRect& Destination,
                   const std::atomic<bool>* Cancelled)
    : FDevice(Device), FCancelled(Cancelled), FRequest(Request), FDestination(Destination)
{
}

DrawSink::~DrawSink() = default;

GpStatus DrawSink::Begin(QSize Decoded, bool Transparent, std::int64_t DecoderBytes, QString& Explanation)
{
    FDecoded = Decoded;
    FTransparent = Transparent;
    FRegion = MapToDecoded(FRequest.Part, FRequest.Stored, Decoded);
    const QSize target = FDestination.size();
    // Both directions must shrink or stay equal, as the averager requires: a 200 x 50 region for a
    // 100 x 100 target is scaled instead.
    FShrinking = FRegion.width() >= target.width() && FRegion.height() >= target.height();
    // On a surface only the part of the destination that lies on it is made; a painter clips
    // as it likes, so it gets the whole.
    FWindow = FDevice.Painter ? QRect(QPoint(0, 0), target)
                              : (FDestination & FDevice.Pixels).translated(-FDestination.topLeft());
    // Nothing is visible: FPart and FAverager stay null, the rows are merely counted, and Compose
    // succeeds with a null picture.
    if (FWindow.isEmpty())
        return Ok;
    const QImage::Format format = Transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (FShrinking) {
        const std::int64_t bytes = DecoderBytes + PictureBytes(FWindow.width(), FWindow.height()) +
                                   RowAverager::WorkingBytes(FRegion.width(), target.width());
        if (!WithinDecodeBudget(bytes, DecodeOf(Decoded, target), Explanation))
            return OutOfMemory;
        FPart = QImage(FWindow.size(), format);
        // The averager gets the whole target beside the window, so a clipped draw weighs its
        // pixels just as a full one would. A failed image or a failed Create both leave FAverager
        // null for the test below.
        if (!FPart.isNull())
            FAverager = RowAverager::Create(Decoded.width(), FRegion, target, FWindow, !Transparent, FPart);
        if (!FAverager) {
            Explanation = QStringLiteral("no memory for a %1 x %2 picture").arg(target.width()).arg(target.height());
            return OutOfMemory;
        }
        return Ok;
    }
    // Enlarging: the region is kept as decoded and scaled smoothly at the end.
    const std::int64_t bytes = DecoderBytes + PictureBytes(FRegion.width(), FRegion.height()) +
                               2 * PictureBytes(target.width(), target.height());
    // The sum includes the scaling that Compose does later, so a target too large is refused
    // before any row is decoded.
    if (!WithinDecodeBudget(bytes, DecodeOf(Decoded, target), Explanation))
        return OutOfMemory;
    FPart = QImage(FRegion.size(), format);
    if (FPart.isNull()) {
        Explanation = QStringLiteral("no memory for a %1 x %2 picture").arg(FRegion.width()).arg(FRegion.height());
        return OutOfMemory;
    }
    return Ok;
}

void DrawSink::Row(int Y, const std::uint32_t* Pixels)
{
    // Counted before the test for cancelling, so a cancelled draw whose rows all came ends as
    // Aborted and not as one with rows missing.
    ++FRows;
    if (Passed())
        return;
    if (FAverager)
        FAverager->Feed(Y, Pixels);
    else if (!FPart.isNull() && Y >= FRegion.top() && Y <= FRegion.bottom())
        std::copy_n(Pixels + FRegion.left(), FRegion.width(),
                    reinterpret_cast<std::uint32_t*>(FPart.scanLine(Y - FRegion.top())));
}

// Three bytes a pixel. While averaging, a picture must not mix this with the 32-bit rows, and must
// be opaque: the averager asserts both.
void DrawSink::RowOfRgb(int Y, const std::uint8_t* Rgb)
{
    ++FRows;
    if (Passed())
        return;
    if (FAverager)
        FAverager->FeedRgb(Y, Rgb);
    else if (!FPart.isNull() && Y >= FRegion.top() && Y <= FRegion.bottom())
        SinkPixelsOfRgb(Rgb + 3 * static_cast<std::size_t>(FRegion.left()), FRegion.width(),
                        reinterpret_cast<std::uint32_t*>(FPart.scanLine(Y - FRegion.top())));
}

void DrawSink::Rows(int Y, int Count, const std::uint32_t* Pixels)
{
    if (!FAverager) {
        PictureSink::Rows(Y, Count, Pixels);
        return;
    }
    FRows += Count;
    if (Passed())
        return;
    // Pixels is a single row that stands for Count equal ones; their weights are summed and
    // applied at once.
    FAverager->FeedAlike(Y, Count, Pixels);
}

GpStatus DrawSink::Compose(ComposedPicture& Composed, QString& Explanation)
{
    Composed = ComposedPicture{};
    if (FRows != FDecoded.height()) {
        Explanation = QStringLiteral("the decoder gave %1 of %2 rows").arg(FRows).arg(FDecoded.height());
        return GenericError;
    }
    // Rows passed over were counted too, so a full count does not prove FPart complete; a
    // cancelled draw must not hand it out.
    if (Passed()) {
        Explanation = QStringLiteral("the draw was cancelled");
        return Aborted;
    }
    if (FWindow.isEmpty())
        return Ok;
    if (FShrinking) {
        // An opaque averaged window already in the surface's layout is copied into place.
        Composed = ComposedPicture{FPart, FDestination.topLeft() + FWindow.topLeft(),
                                   !FDevice.Painter && !FTransparent && FDevice.Surface32Bit};
        return Ok;
    }
    // The whole destination is made, even where it reaches past the surface, and so it is placed
    // at the destination's corner and not at the window's.
    QImage picture = FPart.scaled(FDestination.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (picture.isNull()) {
        Explanation =
            QStringLiteral("no memory for a %1 x %2 picture").arg(FDestination.width()).arg(FDestination.height());
        return OutOfMemory;
    }
    Composed = ComposedPicture{std::move(picture), FDestination.topLeft(), false};
    return Ok;
}

// Needs the device itself, where the other methods use its shape alone. With an empty window
// PutComposed receives a null picture.
GpStatus DrawSink::Finish(const DeviceContext& Context, QString& Explanation)
{
    ComposedPicture composed;
    if (const GpStatus status = Compose(composed, Explanation); status != Ok)
        return status;
    return PutComposed(Context, composed, Explanation);
}

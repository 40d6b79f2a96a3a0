#include "gdiplus/metafile/WmfReader.h"

#include "gdiplus/metafile/DibSize.h"
#include "gdiplus/metafile/EmbeddedPicture.h"
#include "gdiplus/metafile/GdiPlayback.h"
#include "gdiplus/metafile/RecordCursor.h"

#include <cmath>
#include <vector>

namespace {

constexpr std::uint32_t PlaceableKey = 0x9AC6CDD7u;
constexpr std::size_t PlaceableSize = 22;
constexpr std::size_t HeaderSize = 18;

// The n-th 16-bit parameter of a record.
std::int16_t Word(const RecordCursor& Record, std::size_t Index)
{
    return Record.S16(6 + 2 * Index);
}

QPointF PointAt(const RecordCursor& Record, std::size_t Y)
{
    return QPointF(Word(Record, Y + 1), Word(Record, Y));
}

// A rectangle given as bottom, right, top, left from parameter Index on.
QRectF BoxAt(const RecordCursor& Record, std::size_t Index)
{
    return QRectF(QPointF(Word(Record, Index + 3), Word(Record, Index + 2)),
                  QPointF(Word(Record, Index + 1), Word(Record, Index)));
}

// The bytes a DIB's BITMAPINFO takes (header, masks and colour table); 0 when it is damaged.
std::size_t DibInfoSize(const RecordCursor& Dib, bool PaletteIndices)
{
    const std::uint32_t header = Dib.U32(0);
    std::uint64_t size = 0;
    if (header == 12) {
        const std::uint32_t bits = Dib.U16(10);
        size = 12 + (bits <= 8 ? (std::uint64_t{1} << bits) * (PaletteIndices ? 2 : 3) : 0);
    } else if (header >= 40 && header <= 124) {
        const std::uint32_t bits = Dib.U16(14), compression = Dib.U32(16), used = Dib.U32(32);
        const std::uint64_t colours = used ? used : bits <= 8 ? std::uint64_t{1} << bits : 0;
        const std::uint64_t masks = header == 40 ? (compression == 3 ? 12 : compression == 6 ? 16 : 0) : 0;
        size = header + masks + colours * (PaletteIndices ? 2 : 4);
    }
    return size <= Dib.Size() ? static_cast<std::size_t>(size) : 0;
}

QImage DibPicture(const RecordCursor& Record, std::size_t At, bool PaletteIndices)
{
    if (!Record.Has(At, 12))
        return {};
    const RecordCursor dib(Record.At(At), Record.Size() - At);
    const std::size_t info = DibInfoSize(dib, PaletteIndices);
    if (info == 0 || !DibFitsItsBits(dib, dib.Size() - info))
        return {};
    QString ignored;
    return DecodeEmbeddedPicture(BmpFileOfDib(dib.At(0), info, dib.At(info), dib.Size() - info), ignored);
}

class WmfPlayer
{
public:
    explicit WmfPlayer(GdiPlayback& Playback) : FPlayback(Playback) {}
    bool Play(std::uint16_t Function, const RecordCursor& Record, QString& Explanation);

private:
    void Create(GdiObject Object)
    {
        const int index = FPlayback.FreeObjectIndex();
        if (index >= 0)
            FPlayback.StoreObject(static_cast<std::size_t>(index), std::move(Object));
    }
    GdiBrush BrushOf(std::uint16_t Index) const
    {
        const GdiObject* object = FPlayback.Object(Index);
        return object && object->Type == GdiObject::Kind::Brush ? object->Brush : GdiBrush{Gdi::BrushNull, 0, 0, {}};
    }
    QPainterPath RegionOf(std::uint16_t Index) const
    {
        const GdiObject* object = FPlayback.Object(Index);
        return object && object->Type == GdiObject::Kind::Region ? object->Region : QPainterPath();
    }
    QPolygonF Points(const RecordCursor& Record, std::size_t At, std::size_t Count) const
    {
        QPolygonF points;
        points.reserve(static_cast<qsizetype>(Count));
        for (std::size_t i = 0; i < Count; ++i)
            points.append(QPointF(Record.S16(At + 4 * i), Record.S16(At + 4 * i + 2)));
        return points;
    }
    bool Text(std::uint16_t Function, const RecordCursor& Record, QString& Explanation);

    GdiPlayback& FPlayback;
};

bool WmfPlayer::Text(std::uint16_t Function, const RecordCursor& Record, QString& Explanation)
{
    GdiPlayback& p = FPlayback;
    if (Function == 0x0521) { // TEXTOUT
        const std::uint16_t length = static_cast<std::uint16_t>(Word(Record, 0));
        const std::size_t padded = (std::size_t{length} + 1) & ~std::size_t{1};
        if (!RecordHolds(Record, 8 + padded + 4, Explanation))
            return false;
        const QString text = p.Decode(QByteArray(reinterpret_cast<const char*>(Record.At(8)), length));
        p.Text(QPointF(Record.S16(10 + padded), Record.S16(8 + padded)), text, {}, 0, QRectF());
        return true;
    }
    // EXTTEXTOUT
    if (!RecordHolds(Record, 14, Explanation))
        return false;
    const std::uint16_t count = static_cast<std::uint16_t>(Word(Record, 2));
    const std::uint32_t options = static_cast<std::uint16_t>(Word(Record, 3));
    const bool boxed = options & (Gdi::TextOpaque | Gdi::TextClipped);
    const std::size_t stringAt = boxed ? 22 : 14;
    if (!RecordHolds(Record, stringAt + count, Explanation))
        return false;
    const QRectF box = boxed ? QRectF(QPointF(Record.S16(14), Record.S16(16)), QPointF(Record.S16(18), Record.S16(20)))
                             : QRectF();
    const QByteArray bytes(reinterpret_cast<const char*>(Record.At(stringAt)), count);
    const QString text = p.Decode(bytes);
    std::vector<double> dx;
    const std::size_t dxAt = stringAt + ((std::size_t{count} + 1) & ~std::size_t{1});
    if (Record.Has(dxAt, 2 * std::size_t{count}) && text.size() == count)
        for (std::size_t i = 0; i < count; ++i)
            dx.push_back(Record.S16(dxAt + 2 * i));
    p.Text(PointAt(Record, 0), text, dx, options & ~Gdi::TextGlyphIndex, box);
    return true;
}

bool WmfPlayer::Play(std::uint16_t Function, const RecordCursor& Record, QString& Explanation)
{
    GdiPlayback& p = FPlayback;
    GdiState& s = p.State();
    const auto word = [&](std::size_t Index) { return Word(Record, Index); };
    switch (Function) {
    case 0x0103: p.SetMapMode(word(0)); return true;
    case 0x0102: s.BackgroundMode = word(0); return true;
    case 0x0201: s.BackgroundColor = p.Color(Record.U32(6)); return true;
    case 0x0209: s.TextColor = p.Color(Record.U32(6)); return true;
    case 0x0104: s.Rop2 = word(0); return true;
    case 0x0106: s.FillMode = word(0); return true;
    case 0x0107: s.StretchMode = word(0); return true;
    case 0x012E: s.TextAlign = static_cast<std::uint16_t>(word(0)); return true;
    case 0x020B: p.SetWindowOrigin(PointAt(Record, 0)); return true;
    case 0x020C: p.SetWindowExtent(QSizeF(word(1), word(0))); return true;
    case 0x020D: p.SetViewportOrigin(PointAt(Record, 0)); return true;
    case 0x020E: p.SetViewportExtent(QSizeF(word(1), word(0))); return true;
    case 0x020F: p.SetWindowOrigin(s.WindowOrigin + PointAt(Record, 0)); return true;
    case 0x0211: p.SetViewportOrigin(s.ViewportOrigin + PointAt(Record, 0)); return true;
    case 0x0410: case 0x0412: {                      // SCALEWINDOWEXT, SCALEVIEWPORTEXT
        const double yDenom = word(0), yNum = word(1), xDenom = word(2), xNum = word(3);
        if (xDenom == 0 || yDenom == 0)
            return true;
        QSizeF extent = Function == 0x0410 ? s.WindowExtent : s.ViewportExtent;
        extent = QSizeF(extent.width() * xNum / xDenom, extent.height() * yNum / yDenom);
        if (Function == 0x0410)
            p.SetWindowExtent(extent);
        else
            p.SetViewportExtent(extent);
        return true;
    }
    case 0x0213: p.LineTo(PointAt(Record, 0)); return true;
    case 0x0214: p.MoveTo(PointAt(Record, 0)); return true;
    case 0x0415: p.ExcludeClipRect(BoxAt(Record, 0)); return true;
    case 0x0416: p.IntersectClipRect(BoxAt(Record, 0)); return true;
    case 0x0220: p.OffsetClip(PointAt(Record, 0)); return true;
    case 0x0418: p.Ellipse(BoxAt(Record, 0)); return true;
    case 0x041B: p.Rectangle(BoxAt(Record, 0)); return true;
    case 0x061C: p.RoundRect(BoxAt(Record, 2), QSizeF(word(1), word(0))); return true;
    case 0x0817: case 0x081A: case 0x0830: {         // ARC, PIE, CHORD
        const GdiPlayback::ArcKind kind = Function == 0x0817   ? GdiPlayback::ArcKind::Arc
                                          : Function == 0x081A ? GdiPlayback::ArcKind::Pie
                                                               : GdiPlayback::ArcKind::Chord;
        p.Arc(kind, BoxAt(Record, 4), PointAt(Record, 2), PointAt(Record, 0));
        return true;
    }
    case 0x0324: case 0x0325: {                      // POLYGON, POLYLINE
        const std::uint16_t count = static_cast<std::uint16_t>(word(0));
        if (!RecordHolds(Record, 8 + 4 * std::uint64_t{count}, Explanation))
            return false;
        if (Function == 0x0324)
            p.Polygon(Points(Record, 8, count));
        else
            p.Polyline(Points(Record, 8, count));
        return true;
    }
    case 0x0538: {                                   // POLYPOLYGON
        const std::uint16_t polygons = static_cast<std::uint16_t>(word(0));
        if (!RecordHolds(Record, 8 + 2 * std::uint64_t{polygons}, Explanation))
            return false;
        std::vector<QPolygonF> figures;
        std::size_t at = 8 + 2 * std::size_t{polygons};
        for (std::uint16_t i = 0; i < polygons; ++i) {
            const std::uint16_t count = Record.U16(8 + 2 * std::size_t{i});
            if (!RecordHolds(Record, at + 4 * std::uint64_t{count}, Explanation))
                return false;
            figures.push_back(Points(Record, at, count));
            at += 4 * std::size_t{count};
        }
        p.PolyPolygon(figures);
        return true;
    }
    case 0x041F: p.SetPixel(PointAt(Record, 2), p.Color(Record.U32(6))); return true;
    case 0x0521: case 0x0A32: return Text(Function, Record, Explanation);
    case 0x02FA: {                                   // CREATEPENINDIRECT
        GdiObject pen{GdiObject::Kind::Pen};
        pen.Pen = GdiPen{Record.U16(6), static_cast<double>(std::abs(Record.S16(8))), p.Color(Record.U32(12))};
        Create(pen);
        return true;
    }
    case 0x02FC: {                                   // CREATEBRUSHINDIRECT
        GdiObject brush{GdiObject::Kind::Brush};
        brush.Brush = GdiBrush{Record.U16(6), p.Color(Record.U32(8)), Record.U16(12), {}};
        if (brush.Brush.Style != Gdi::BrushSolid && brush.Brush.Style != Gdi::BrushHatched)
            brush.Brush.Style = brush.Brush.Style == Gdi::BrushNull ? Gdi::BrushNull : Gdi::BrushSolid;
        Create(brush);
        return true;
    }
    case 0x0142: {                                   // DIBCREATEPATTERNBRUSH
        GdiObject brush{GdiObject::Kind::Brush};
        brush.Brush.Style = Gdi::BrushDibPatternPt;
        brush.Brush.Color = 0xFF808080;
        brush.Brush.Pattern = DibPicture(Record, 10, Record.U16(8) == 1);
        Create(brush);
        return true;
    }
    case 0x01F9: case 0x06FE: case 0x02FD: {         // old bitmaps: a grey brush keeps the slot
        GdiObject brush{GdiObject::Kind::Brush};
        brush.Brush = GdiBrush{Gdi::BrushSolid, 0xFF808080, 0, {}};
        Create(brush);
        return true;
    }
    case 0x02FB: {                                   // CREATEFONTINDIRECT
        GdiObject font{GdiObject::Kind::Font};
        font.Font.Height = Record.S16(6);
        font.Font.Width = std::abs(Record.S16(8));
        font.Font.Escapement = Record.S16(10) % 3600;
        font.Font.Weight = Record.S16(14);
        font.Font.Italic = Record.U8(16) != 0;
        font.Font.Underline = Record.U8(17) != 0;
        font.Font.StrikeOut = Record.U8(18) != 0;
        font.Font.CharSet = Record.U8(19);
        QByteArray face;
        for (std::size_t i = 24; i < Record.Size() && i < 24 + 32 && Record.U8(i) != 0; ++i)
            face.append(static_cast<char>(Record.U8(i)));
        font.Font.Face = QString::fromLatin1(face);
        Create(font);
        return true;
    }
    case 0x00F7: {                                   // CREATEPALETTE
        const std::uint16_t count = Record.U16(8);
        GdiObject palette{GdiObject::Kind::Palette};
        for (std::size_t i = 0; i < count && Record.Has(10 + 4 * i, 4); ++i)
            palette.Palette.append(qRgb(Record.U8(10 + 4 * i), Record.U8(11 + 4 * i), Record.U8(12 + 4 * i)));
        Create(palette);
        return true;
    }
    case 0x06FF: Create(GdiObject{GdiObject::Kind::Region}); return true; // CREATEREGION: kept empty
    case 0x012D: case 0x0234: p.SelectObject(static_cast<std::uint16_t>(word(0))); return true;
    case 0x01F0: p.DeleteObject(static_cast<std::uint16_t>(word(0))); return true;
    case 0x001E: p.SaveState(); return true;
    case 0x0127: p.RestoreState(word(0)); return true;
    case 0x012C: {                                   // SELECTCLIPREGION
        const GdiObject* object = p.Object(static_cast<std::uint16_t>(word(0)));
        if (object && object->Type == GdiObject::Kind::Region && !object->Region.isEmpty())
            p.SelectClipRegion(object->Region, Gdi::RegionCopy);
        else
            p.ResetClip();
        return true;
    }
    case 0x0228: p.FillRegion(RegionOf(word(0)), BrushOf(word(1))); return true;
    case 0x0429: p.FrameRegion(RegionOf(word(0)), BrushOf(word(1)), QSizeF(word(3), word(2))); return true;
    case 0x012A: p.InvertRegion(RegionOf(word(0))); return true;
    case 0x012B: p.FillRegion(RegionOf(word(0)), s.Brush); return true;
    case 0x061D: {                                   // PATBLT
        const QRectF box(word(5), word(4), word(3), word(2));
        p.Blit(QImage(), QRectF(), box, Record.U32(6));
        return true;
    }
    case 0x0940: case 0x0B41: {                      // DIBBITBLT, DIBSTRETCHBLT
        const bool stretch = Function == 0x0B41;
        const std::uint32_t rop = Record.U32(6);
        // Without a bitmap the record has a reserved word before the destination, and paints
        // with the brush.
        if (Record.Size() / 2 == (Function >> 8) + 3u) {
            const std::size_t at = stretch ? 7 : 5; // the destination's height
            p.Blit(QImage(), QRectF(), QRectF(word(at + 3), word(at + 2), word(at + 1), word(at)), rop);
            return true;
        }
        const QImage picture = DibPicture(Record, stretch ? 26 : 22, false);
        if (picture.isNull())
            return true;
        if (stretch)
            p.Blit(picture, QRectF(word(5), word(4), word(3), word(2)), QRectF(word(9), word(8), word(7), word(6)), rop);
        else
            p.Blit(picture, QRectF(word(3), word(2), word(5), word(4)), QRectF(word(7), word(6), word(5), word(4)), rop);
        return true;
    }
    case 0x0F43: {                                   // STRETCHDIB
        if (!RecordHolds(Record, 28, Explanation))
            return false;
        QImage picture = DibPicture(Record, 28, Record.U16(10) == 1);
        if (picture.isNull())
            return true;
        const double srcHeight = word(3), srcWidth = word(4);
        const bool bottomUp = Record.S32(28 + 8) > 0;
        const double top = bottomUp ? picture.height() - word(5) - srcHeight : word(5);
        p.Blit(picture, QRectF(word(6), top, srcWidth, srcHeight), QRectF(word(10), word(9), word(8), word(7)),
               Record.U32(6));
        return true;
    }
    case 0x0D33: {                                   // SETDIBTODEV
        if (!RecordHolds(Record, 24, Explanation))
            return false;
        QImage picture = DibPicture(Record, 24, Record.U16(6) == 1);
        if (picture.isNull())
            return true;
        const double height = word(5), width = word(6);
        const bool bottomUp = Record.S32(24 + 8) > 0;
        const double top = bottomUp ? picture.height() - word(3) - height : word(3);
        p.Blit(picture, QRectF(word(4), top, width, height), QRectF(word(8), word(7), width, height), 0xCC0020);
        return true;
    }
    default: return true;
    }
}

} // namespace

GpStatus ReadWmfBounds(const std::uint8_t* Data, std::size_t Size, WmfBounds& Bounds, QString& Explanation)
{
    const RecordCursor file(Data, Size);
    std::size_t at = 0;
    const bool placeable = file.U32(0) == PlaceableKey;
    if (placeable) {
        at = PlaceableSize;
        const QRectF box(QPointF(file.S16(6), file.S16(8)), QPointF(file.S16(10), file.S16(12)));
        Bounds.Box = box.normalized();
        Bounds.UnitsPerInch = file.U16(14) ? file.U16(14) : 1440;
    }
    const auto headerAt = [&](std::size_t At) {
        return file.Has(At, HeaderSize) && file.U16(At + 2) == 9 && (file.U16(At) == 1 || file.U16(At) == 2);
    };
    // A placeable WMF that an EMF+ image holds has its placeable header padded to 24 bytes, as
    // the structure lies in memory.
    if (placeable && !headerAt(at) && headerAt(at + 2))
        at += 2;
    if (!headerAt(at)) {
        Explanation = QStringLiteral("the WMF header is damaged");
        return UnknownImageFormat;
    }
    Bounds.Objects = file.U16(at + 10);
    Bounds.RecordsAt = at + HeaderSize;
    if (!placeable) {
        // The first window records, before the first record that draws.
        bool origin = false, extent = false;
        QPointF topLeft;
        QSizeF size;
        for (std::size_t offset = Bounds.RecordsAt; file.Has(offset, 6) && !(origin && extent);) {
            const std::uint32_t words = file.U32(offset);
            const std::uint16_t function = file.U16(offset + 4);
            if (words < 3 || function == 0 || !file.Has(offset, 2 * std::uint64_t{words}))
                break;
            if (function == 0x020B && !origin) {
                topLeft = QPointF(file.S16(offset + 8), file.S16(offset + 6));
                origin = true;
            } else if (function == 0x020C && !extent) {
                size = QSizeF(file.S16(offset + 8), file.S16(offset + 6));
                extent = true;
            }
            offset += 2 * std::size_t{words};
        }
        if (!extent || size.width() == 0 || size.height() == 0) {
            Explanation = QStringLiteral("the WMF file gives neither bounds nor a window");
            return UnknownImageFormat;
        }
        Bounds.Box = QRectF(topLeft, size).normalized();
        Bounds.UnitsPerInch = 96;
    }
    if (Bounds.Box.width() < 1 || Bounds.Box.height() < 1) {
        Explanation = QStringLiteral("the WMF bounds are empty");
        return UnknownImageFormat;
    }
    return Ok;
}

GpStatus PlayWmf(const std::uint8_t* Data, std::size_t Size, QPainter& Painter, const QRectF& Destination,
                 const QRectF& Clip, QString& Explanation)
{
    WmfBounds bounds;
    if (const GpStatus status = ReadWmfBounds(Data, Size, bounds, Explanation); status != Ok)
        return status;
    const QRectF box = bounds.Box;
    QTransform deviceToDestination = QTransform::fromTranslate(-box.x(), -box.y());
    deviceToDestination *= QTransform::fromScale(Destination.width() / box.width(), Destination.height() / box.height());
    deviceToDestination *= QTransform::fromTranslate(Destination.x(), Destination.y());
    const double perMm = bounds.UnitsPerInch / 25.4;
    GdiPlayback playback(Painter, deviceToDestination, Clip, QSizeF(perMm, perMm));
    // The window spans the bounds until the file sets its own; the viewport stays on them.
    playback.SetMapMode(Gdi::MapAnisotropic);
    playback.SetWindowOrigin(box.topLeft());
    playback.SetWindowExtent(box.size());
    playback.SetViewportOrigin(box.topLeft());
    playback.SetViewportExtent(box.size());
    playback.ResetObjects(bounds.Objects);
    WmfPlayer player(playback);
    std::size_t offset = bounds.RecordsAt;
    while (offset < Size) {
        if (Size - offset < 6) {
            Explanation = QStringLiteral("the file ends inside a record");
            return UnknownImageFormat;
        }
        const RecordCursor head(Data + offset, Size - offset);
        const std::uint64_t size = 2 * std::uint64_t{head.U32(0)};
        const std::uint16_t function = head.U16(4);
        if (size < 6 || size > Size - offset) {
            Explanation = QStringLiteral("a record at byte %1 has an impossible size").arg(offset);
            return UnknownImageFormat;
        }
        if (function == 0)
            break;
        const RecordCursor record(Data + offset, static_cast<std::size_t>(size));
        offset += static_cast<std::size_t>(size);
        if (!player.Play(function, record, Explanation))
            return UnknownImageFormat;
    }
    return Ok;
}

#include "gdiplus/metafile/EmfReader.h"

#include "gdiplus/metafile/DibSize.h"
#include "gdiplus/metafile/EmbeddedPicture.h"
#include "gdiplus/metafile/EmfPlusPlayer.h"
#include "gdiplus/metafile/GdiPlayback.h"
#include "gdiplus/metafile/RecordCursor.h"

#include <cmath>
#include <vector>

namespace {

constexpr std::uint32_t EmfPlusSignature = 0x2B464D45; // "EMF+"

QPointF Point32(const RecordCursor& Record, std::size_t At)
{
    return QPointF(Record.S32(At), Record.S32(At + 4));
}

QPointF Point16(const RecordCursor& Record, std::size_t At)
{
    return QPointF(Record.S16(At), Record.S16(At + 2));
}

QRectF Box(const RecordCursor& Record, std::size_t At)
{
    return QRectF(Point32(Record, At), Point32(Record, At + 8));
}

QPolygonF Points(const RecordCursor& Record, std::size_t At, std::size_t Count, bool Short)
{
    QPolygonF points;
    points.reserve(static_cast<qsizetype>(Count));
    for (std::size_t i = 0; i < Count; ++i)
        points.append(Short ? Point16(Record, At + 4 * i) : Point32(Record, At + 8 * i));
    return points;
}

QTransform Xform(const RecordCursor& Record, std::size_t At)
{
    return QTransform(Record.F32(At), Record.F32(At + 4), Record.F32(At + 8), Record.F32(At + 12),
                      Record.F32(At + 16), Record.F32(At + 20));
}

// The rectangles of region data (RGNDATA), in device units; false when the data does not hold
// what its header says.
bool RegionOf(const RecordCursor& Record, std::size_t At, std::size_t Size, std::vector<QRectF>& Rects)
{
    if (!Record.Has(At, Size) || Size < 32)
        return false;
    const std::uint32_t count = Record.U32(At + 8);
    if (count > (Size - 32) / 16)
        return false;
    Rects.clear();
    Rects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t at = At + 32 + 16 * std::size_t{i};
        const QRectF rect(Point32(Record, at), Point32(Record, at + 8));
        if (!rect.isEmpty())
            Rects.push_back(rect);
    }
    return true;
}

QPainterPath PathOf(const std::vector<QRectF>& Rects)
{
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    for (const QRectF& rect : Rects)
        path.addRect(rect);
    return path;
}

GdiFont FontOf(const RecordCursor& Record, std::size_t At)
{
    GdiFont font;
    font.Height = Record.S32(At);
    font.Width = std::abs(Record.S32(At + 4));
    font.Escapement = Record.S32(At + 8) % 3600;
    font.Weight = Record.S32(At + 16);
    font.Italic = Record.U8(At + 20) != 0;
    font.Underline = Record.U8(At + 21) != 0;
    font.StrikeOut = Record.U8(At + 22) != 0;
    font.CharSet = Record.U8(At + 23);
    QString face;
    for (std::size_t i = 0; i < 32; ++i) {
        const char16_t code = Record.U16(At + 28 + 2 * i);
        if (code == 0)
            break;
        face.append(QChar(code));
    }
    font.Face = face;
    return font;
}

class EmfPlayer
{
public:
    EmfPlayer(GdiPlayback& Playback) : FPlayback(Playback) {}

    // False when the record is damaged.
    bool Play(std::uint32_t Type, const RecordCursor& Record, QString& Explanation);

private:
    GdiBrush BrushOf(std::uint32_t Index);
    bool Picture(const RecordCursor& Record, std::size_t InfoAt, std::size_t BitsAt, QImage& Picture,
                 QString& Explanation) const;
    bool Text(std::uint32_t Type, const RecordCursor& Record, QString& Explanation);

    GdiPlayback& FPlayback;
};

GdiBrush EmfPlayer::BrushOf(std::uint32_t Index)
{
    if (const GdiObject* object = FPlayback.Object(Index); object && object->Type == GdiObject::Kind::Brush)
        return object->Brush;
    const GdiBrush saved = FPlayback.State().Brush;
    FPlayback.SelectObject(Index);
    GdiBrush brush = FPlayback.State().Brush;
    FPlayback.State().Brush = saved;
    return brush;
}

// The picture of a DIB whose BITMAPINFO and bits the record gives by offset and size at InfoAt
// and BitsAt; a null picture when it does not decode, false when the record does not hold it.
bool EmfPlayer::Picture(const RecordCursor& Record, std::size_t InfoAt, std::size_t BitsAt, QImage& Picture,
                        QString& Explanation) const
{
    const std::uint32_t infoOffset = Record.U32(InfoAt), infoSize = Record.U32(InfoAt + 4);
    const std::uint32_t bitsOffset = Record.U32(BitsAt), bitsSize = Record.U32(BitsAt + 4);
    Picture = QImage();
    if (infoSize == 0)
        return true;
    if (!Record.Has(infoOffset, infoSize) || !Record.Has(bitsOffset, bitsSize)) {
        Explanation = QStringLiteral("a bitmap lies outside its record");
        return false;
    }
    if (!DibFitsItsBits(RecordCursor(Record.At(infoOffset), infoSize), bitsSize))
        return true;
    QString ignored;
    Picture = DecodeEmbeddedPicture(BmpFileOfDib(Record.At(infoOffset), infoSize, Record.At(bitsOffset), bitsSize),
                                    ignored);
    return true;
}

bool EmfPlayer::Text(std::uint32_t Type, const RecordCursor& Record, QString& Explanation)
{
    GdiPlayback& p = FPlayback;
    if (Type == 108) { // EMR_SMALLTEXTOUT
        if (!RecordHolds(Record, 36, Explanation))
            return false;
        const std::uint32_t count = Record.U32(16), options = Record.U32(20);
        const std::size_t at = (options & Gdi::TextNoRect) ? 36 : 52;
        const bool narrow = options & Gdi::TextSmallChars;
        if (!RecordHolds(Record, at + std::uint64_t{count} * (narrow ? 1 : 2), Explanation))
            return false;
        QString text;
        if (narrow)
            text = p.Decode(QByteArray(reinterpret_cast<const char*>(Record.At(at)), count));
        else
            for (std::uint32_t i = 0; i < count; ++i)
                text.append(QChar(Record.U16(at + 2 * i)));
        const QRectF box = (options & Gdi::TextNoRect) ? QRectF() : Box(Record, 36);
        p.Text(Point32(Record, 8), text, {}, options & ~Gdi::TextGlyphIndex, box);
        return true;
    }
    if (!RecordHolds(Record, 76, Explanation))
        return false;
    const std::uint32_t count = Record.U32(44), stringAt = Record.U32(48), options = Record.U32(52);
    const bool rect = !(options & Gdi::TextNoRect) || stringAt >= 76;
    const std::uint32_t dxAt = Record.U32(rect ? 72 : 56);
    const bool wide = Type == 84;
    if (!Record.Has(stringAt, std::uint64_t{count} * (wide ? 2 : 1))) {
        Explanation = QStringLiteral("a text record's characters lie outside it");
        return false;
    }
    std::vector<double> dx;
    const std::uint64_t step = (options & Gdi::TextPdy) ? 8 : 4;
    if (dxAt != 0 && Record.Has(dxAt, count * step))
        for (std::uint32_t i = 0; i < count; ++i)
            dx.push_back(Record.S32(dxAt + step * i));
    const QRectF box = rect ? Box(Record, 56) : QRectF();
    const QPointF reference = Point32(Record, 36);
    if (options & Gdi::TextGlyphIndex) {
        std::vector<std::uint32_t> glyphs;
        for (std::uint32_t i = 0; i < count; ++i)
            glyphs.push_back(wide ? Record.U16(stringAt + 2 * i) : Record.U8(stringAt + i));
        p.GlyphText(reference, glyphs, dx, options, box);
        return true;
    }
    QString text;
    if (wide)
        for (std::uint32_t i = 0; i < count; ++i)
            text.append(QChar(Record.U16(stringAt + 2 * i)));
    else
        text = p.Decode(QByteArray(reinterpret_cast<const char*>(Record.At(stringAt)), count));
    if (!wide && text.size() != static_cast<qsizetype>(count))
        dx.clear(); // several bytes a character: the advances are of bytes
    p.Text(reference, text, dx, options, box);
    return true;
}

bool EmfPlayer::Play(std::uint32_t Type, const RecordCursor& Record, QString& Explanation)
{
    GdiPlayback& p = FPlayback;
    GdiState& s = p.State();
    const std::size_t size = Record.Size();
    switch (Type) {
    case 2: case 3: case 4: case 5: case 6:          // POLYBEZIER, POLYGON, POLYLINE, POLYBEZIERTO, POLYLINETO
    case 85: case 86: case 87: case 88: case 89: {   // and their 16-bit forms
        const bool shortPoints = Type >= 85;
        const std::uint32_t count = Record.U32(24);
        if (!RecordHolds(Record, 28 + std::uint64_t{count} * (shortPoints ? 4 : 8), Explanation))
            return false;
        const QPolygonF points = Points(Record, 28, count, shortPoints);
        switch (shortPoints ? Type - 83 : Type) {
        case 2: p.PolyBezier(points, false); break;
        case 3: p.Polygon(points); break;
        case 4: p.Polyline(points); break;
        case 5: p.PolyBezier(points, true); break;
        default: p.PolylineTo(points); break;
        }
        return true;
    }
    case 7: case 8: case 90: case 91: {              // POLYPOLYLINE, POLYPOLYGON and 16-bit forms
        const bool shortPoints = Type >= 90;
        const std::uint32_t figures = Record.U32(24), count = Record.U32(28);
        const std::uint64_t pointsAt = 32 + std::uint64_t{figures} * 4;
        if (!RecordHolds(Record, pointsAt + std::uint64_t{count} * (shortPoints ? 4 : 8), Explanation))
            return false;
        std::vector<QPolygonF> polygons;
        std::uint64_t at = 0;
        for (std::uint32_t i = 0; i < figures; ++i) {
            const std::uint32_t n = Record.U32(32 + 4 * std::size_t{i});
            if (n > count - at) {
                Explanation = QStringLiteral("a figure has more points than its record");
                return false;
            }
            polygons.push_back(Points(Record, pointsAt + at * (shortPoints ? 4 : 8), n, shortPoints));
            at += n;
        }
        if (Type == 7 || Type == 90)
            p.PolyPolyline(polygons);
        else
            p.PolyPolygon(polygons);
        return true;
    }
    case 56: case 92: {                              // POLYDRAW, POLYDRAW16
        const bool shortPoints = Type == 92;
        const std::uint32_t count = Record.U32(24);
        if (!RecordHolds(Record, 28 + std::uint64_t{count} * (shortPoints ? 5 : 9), Explanation))
            return false;
        p.PolyDraw(Points(Record, 28, count, shortPoints), Record.At(28 + std::size_t{count} * (shortPoints ? 4 : 8)));
        return true;
    }
    case 9: p.SetWindowExtent(QSizeF(Record.S32(8), Record.S32(12))); return true;
    case 10: p.SetWindowOrigin(Point32(Record, 8)); return true;
    case 11: p.SetViewportExtent(QSizeF(Record.S32(8), Record.S32(12))); return true;
    case 12: p.SetViewportOrigin(Point32(Record, 8)); return true;
    case 13: s.BrushOrigin = Point32(Record, 8); return true;
    case 31: case 32: {                              // SCALEVIEWPORTEXTEX, SCALEWINDOWEXTEX
        const double xNum = Record.S32(8), xDenom = Record.S32(12), yNum = Record.S32(16), yDenom = Record.S32(20);
        if (xDenom == 0 || yDenom == 0)
            return true;
        QSizeF extent = Type == 31 ? s.ViewportExtent : s.WindowExtent;
        extent = QSizeF(extent.width() * xNum / xDenom, extent.height() * yNum / yDenom);
        if (Type == 31)
            p.SetViewportExtent(extent);
        else
            p.SetWindowExtent(extent);
        return true;
    }
    case 15: p.SetPixel(Point32(Record, 8), p.Color(Record.U32(16))); return true;
    case 17: p.SetMapMode(Record.S32(8)); return true;
    case 18: s.BackgroundMode = Record.S32(8); return true;
    case 19: s.FillMode = Record.S32(8); return true;
    case 20: s.Rop2 = Record.S32(8); return true;
    case 21: s.StretchMode = Record.S32(8); return true;
    case 22: s.TextAlign = Record.U32(8); return true;
    case 24: s.TextColor = p.Color(Record.U32(8)); return true;
    case 25: s.BackgroundColor = p.Color(Record.U32(8)); return true;
    case 26: p.OffsetClip(Point32(Record, 8)); return true;
    case 27: p.MoveTo(Point32(Record, 8)); return true;
    case 29: p.ExcludeClipRect(Box(Record, 8)); return true;
    case 30: p.IntersectClipRect(Box(Record, 8)); return true;
    case 33: p.SaveState(); return true;
    case 34: p.RestoreState(Record.S32(8)); return true;
    case 35: p.SetWorldTransform(Xform(Record, 8)); return true;
    case 36: p.ModifyWorldTransform(Xform(Record, 8), Record.S32(32)); return true;
    case 37: case 48: p.SelectObject(Record.U32(8)); return true;
    case 38: {                                       // CREATEPEN
        GdiObject pen{GdiObject::Kind::Pen};
        pen.Pen = GdiPen{Record.U32(12), static_cast<double>(std::abs(Record.S32(16))), p.Color(Record.U32(24))};
        p.StoreObject(Record.U32(8), pen);
        return true;
    }
    case 95: {                                       // EXTCREATEPEN
        GdiObject pen{GdiObject::Kind::Pen};
        const std::uint32_t style = Record.U32(28);
        const bool geometric = (style & 0xF0000) == 0x10000;
        pen.Pen = GdiPen{style, geometric ? static_cast<double>(Record.U32(32)) : 0.0, p.Color(Record.U32(40))};
        if (Record.U32(36) == Gdi::BrushNull)
            pen.Pen.Style = (style & ~0xFu) | Gdi::PenNull;
        p.StoreObject(Record.U32(8), pen);
        return true;
    }
    case 39: {                                       // CREATEBRUSHINDIRECT
        GdiObject brush{GdiObject::Kind::Brush};
        brush.Brush = GdiBrush{Record.U32(12), p.Color(Record.U32(16)), Record.U32(20), {}};
        if (brush.Brush.Style != Gdi::BrushSolid && brush.Brush.Style != Gdi::BrushHatched)
            brush.Brush.Style = brush.Brush.Style == Gdi::BrushNull ? Gdi::BrushNull : Gdi::BrushSolid;
        p.StoreObject(Record.U32(8), brush);
        return true;
    }
    case 93: case 94: {                              // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
        GdiObject brush{GdiObject::Kind::Brush};
        brush.Brush.Style = Gdi::BrushDibPatternPt;
        brush.Brush.Color = 0xFF808080;
        if (!Picture(Record, 16, 24, brush.Brush.Pattern, Explanation))
            return false;
        p.StoreObject(Record.U32(8), brush);
        return true;
    }
    case 82: {                                       // EXTCREATEFONTINDIRECTW
        if (!RecordHolds(Record, 104, Explanation))
            return false;
        GdiObject font{GdiObject::Kind::Font};
        font.Font = FontOf(Record, 12);
        p.StoreObject(Record.U32(8), font);
        return true;
    }
    case 49: {                                       // CREATEPALETTE
        const std::uint32_t count = Record.U16(14);
        if (!RecordHolds(Record, 16 + std::uint64_t{count} * 4, Explanation))
            return false;
        GdiObject palette{GdiObject::Kind::Palette};
        for (std::uint32_t i = 0; i < count; ++i)
            palette.Palette.append(qRgb(Record.U8(16 + 4 * i), Record.U8(17 + 4 * i), Record.U8(18 + 4 * i)));
        p.StoreObject(Record.U32(8), palette);
        return true;
    }
    case 40: p.DeleteObject(Record.U32(8)); return true;
    case 41: p.AngleArc(Point32(Record, 8), Record.U32(16), Record.F32(20), Record.F32(24)); return true;
    case 42: p.Ellipse(Box(Record, 8)); return true;
    case 43: p.Rectangle(Box(Record, 8)); return true;
    case 44: p.RoundRect(Box(Record, 8), QSizeF(Record.S32(24), Record.S32(28))); return true;
    case 45: case 46: case 47: case 55: {            // ARC, CHORD, PIE, ARCTO
        const GdiPlayback::ArcKind kind = Type == 45   ? GdiPlayback::ArcKind::Arc
                                          : Type == 46 ? GdiPlayback::ArcKind::Chord
                                          : Type == 47 ? GdiPlayback::ArcKind::Pie
                                                       : GdiPlayback::ArcKind::ArcTo;
        p.Arc(kind, Box(Record, 8), Point32(Record, 24), Point32(Record, 32));
        return true;
    }
    case 54: p.LineTo(Point32(Record, 8)); return true;
    case 57: s.Clockwise = Record.U32(8) == 2; return true;
    case 58: {
        const std::uint32_t limit = Record.U32(8);
        s.MiterLimit = limit > 0xFFFF ? static_cast<double>(Record.F32(8)) : static_cast<double>(limit);
        return true;
    }
    case 59: p.BeginPath(); return true;
    case 60: p.EndPath(); return true;
    case 61: p.CloseFigure(); return true;
    case 62: p.FillPath(); return true;
    case 63: p.StrokeAndFillPath(); return true;
    case 64: p.StrokePath(); return true;
    case 66: p.WidenPath(); return true;
    case 67: p.SelectClipPath(Record.S32(8)); return true;
    case 68: p.AbortPath(); return true;
    case 71: case 72: case 73: case 74: {            // FILLRGN, FRAMERGN, INVERTRGN, PAINTRGN
        const std::size_t dataAt = Type == 71 ? 32 : Type == 72 ? 40 : 28;
        std::vector<QRectF> rects;
        if (!RegionOf(Record, dataAt, Record.U32(24), rects)) {
            Explanation = QStringLiteral("a region record's rectangles lie outside it");
            return false;
        }
        const QPainterPath region = PathOf(rects);
        if (Type == 71)
            p.FillRegion(region, BrushOf(Record.U32(28)));
        else if (Type == 72)
            p.FrameRegion(region, BrushOf(Record.U32(28)), QSizeF(Record.S32(32), Record.S32(36)));
        else if (Type == 73)
            p.InvertRegion(region);
        else
            p.FillRegion(region, s.Brush);
        return true;
    }
    case 75: {                                       // EXTSELECTCLIPRGN
        const std::uint32_t dataSize = Record.U32(8);
        const int mode = Record.S32(12);
        if (dataSize < 32) {
            if (mode == Gdi::RegionCopy)
                p.ResetClip();
            return true;
        }
        std::vector<QRectF> rects;
        if (!RegionOf(Record, 16, dataSize, rects)) {
            Explanation = QStringLiteral("a clipping region's rectangles lie outside its record");
            return false;
        }
        p.SelectClipRects(rects, mode);
        return true;
    }
    case 76: case 77: case 114: case 116: {         // BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT
        if (!RecordHolds(Record, Type == 76 ? 100 : 108, Explanation))
            return false;
        QImage picture;
        if (!Picture(Record, 84, 92, picture, Explanation))
            return false;
        const QRectF box(Record.S32(24), Record.S32(28), Record.S32(32), Record.S32(36));
        const QRectF source(Record.S32(44), Record.S32(48), Type == 76 ? box.width() : Record.S32(100),
                            Type == 76 ? box.height() : Record.S32(104));
        if (Type == 114) {
            p.AlphaBlend(picture, source, box, Record.U8(42), Record.U8(43) == 1);
        } else if (Type == 116) {
            if (!picture.isNull()) {
                picture = picture.convertToFormat(QImage::Format_ARGB32);
                const QRgb transparent = p.Color(Record.U32(40)) | 0xFF000000;
                for (int y = 0; y < picture.height(); ++y) {
                    QRgb* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                    for (int x = 0; x < picture.width(); ++x)
                        if ((row[x] | 0xFF000000) == transparent)
                            row[x] = 0;
                }
            }
            p.Blit(picture, source, box, 0xCC0020);
        } else {
            p.Blit(picture, source, box, Record.U32(40));
        }
        return true;
    }
    case 80: case 81: {                              // SETDIBITSTODEVICE, STRETCHDIBITS
        if (!RecordHolds(Record, Type == 80 ? 76 : 80, Explanation))
            return false;
        QImage picture;
        if (!Picture(Record, 48, 56, picture, Explanation))
            return false;
        if (picture.isNull())
            return true;
        const double cx = Record.S32(40), cy = Record.S32(44);
        const QRectF box(Record.S32(24), Record.S32(28), Type == 80 ? cx : Record.S32(72),
                         Type == 80 ? cy : Record.S32(76));
        // Rows are counted from the bottom of a bottom-up bitmap.
        const bool bottomUp = Record.S32(Record.U32(48) + 8) > 0;
        const double top = bottomUp ? picture.height() - Record.S32(36) - cy : Record.S32(36);
        p.Blit(picture, QRectF(Record.S32(32), top, cx, cy), box, Type == 80 ? 0xCC0020 : Record.U32(68));
        return true;
    }
    case 83: case 84: case 108: return Text(Type, Record, Explanation);
    case 118: {                                      // GRADIENTFILL
        const std::uint32_t vertices = Record.U32(24), shapes = Record.U32(28), mode = Record.U32(32);
        const std::uint64_t shapeSize = mode == 2 ? 12 : 8;
        if (!RecordHolds(Record, 36 + std::uint64_t{vertices} * 16 + std::uint64_t{shapes} * shapeSize, Explanation))
            return false;
        const auto vertex = [&](std::uint32_t Index, QPointF& At, QRgb& Color) {
            if (Index >= vertices)
                return false;
            const std::size_t at = 36 + 16 * std::size_t{Index};
            At = Point32(Record, at);
            Color = qRgb(Record.U16(at + 8) >> 8, Record.U16(at + 10) >> 8, Record.U16(at + 12) >> 8);
            return true;
        };
        const std::size_t shapesAt = 36 + 16 * std::size_t{vertices};
        for (std::uint32_t i = 0; i < shapes; ++i) {
            const std::size_t at = shapesAt + shapeSize * i;
            QPointF a, b, c;
            QRgb colors[3];
            if (mode == 2) {
                if (vertex(Record.U32(at), a, colors[0]) && vertex(Record.U32(at + 4), b, colors[1]) &&
                    vertex(Record.U32(at + 8), c, colors[2]))
                    p.GradientTriangle(QPolygonF({a, b, c}), colors);
            } else if (vertex(Record.U32(at), a, colors[0]) && vertex(Record.U32(at + 4), b, colors[1])) {
                p.GradientRectangle(QRectF(a, b), colors[0], colors[1], mode == 1);
            }
        }
        return true;
    }
    default:
        // Records that change nothing drawn here: palettes realized, colour management, escapes,
        // mapper flags, layout, comments of other programs...
        (void)size;
        return true;
    }
}

} // namespace

QSizeF EmfHeader::PixelsPerMm() const
{
    return QSizeF(static_cast<double>(Device.width()) / Millimeters.width(),
                  static_cast<double>(Device.height()) / Millimeters.height());
}

QRectF EmfHeader::FrameInPixels() const
{
    const QSizeF scale = PixelsPerMm();
    return QRectF(Frame.left() / 100.0 * scale.width(), Frame.top() / 100.0 * scale.height(),
                  (static_cast<double>(Frame.right()) - Frame.left()) / 100.0 * scale.width(),
                  (static_cast<double>(Frame.bottom()) - Frame.top()) / 100.0 * scale.height());
}

QSize EmfHeader::Size() const
{
    const QRectF frame = FrameInPixels();
    return QSize(static_cast<int>(std::lround(frame.width())), static_cast<int>(std::lround(frame.height())));
}

GpStatus ReadEmfHeader(const std::uint8_t* Data, std::size_t Size, std::int64_t FileSize, EmfHeader& Header,
                       QString& Explanation)
{
    const RecordCursor head(Data, Size);
    const std::uint32_t recordSize = head.U32(4);
    if (Size < 88 || head.U32(0) != 1 || recordSize < 88 || recordSize % 4 != 0 || recordSize > FileSize) {
        Explanation = QStringLiteral("the EMF header is damaged");
        return UnknownImageFormat;
    }
    Header.Bounds = QRect(QPoint(head.S32(8), head.S32(12)), QPoint(head.S32(16), head.S32(20)));
    Header.Frame = QRect(QPoint(head.S32(24), head.S32(28)), QPoint(head.S32(32), head.S32(36)));
    Header.Bytes = head.U32(48);
    Header.Handles = head.U16(56);
    Header.Device = QSize(head.S32(72), head.S32(76));
    Header.Millimeters = QSize(head.S32(80), head.S32(84));
    if (Header.Device.width() <= 0 || Header.Device.height() <= 0 || Header.Millimeters.width() <= 0 ||
        Header.Millimeters.height() <= 0) {
        Explanation = QStringLiteral("the EMF header gives no reference device");
        return UnknownImageFormat;
    }
    const QSize size = Header.Size();
    // Beyond this no frame is a real picture's, and it would overflow the callers' arithmetic.
    constexpr int Largest = 1 << 20;
    if (size.width() <= 0 || size.height() <= 0 || size.width() > Largest || size.height() > Largest) {
        Explanation = QStringLiteral("the EMF frame is empty or beyond any picture");
        return UnknownImageFormat;
    }
    return Ok;
}

GpStatus PlayEmf(const std::uint8_t* Data, std::size_t Size, QPainter& Painter, const QRectF& Destination,
                 const QRectF& Clip, int Depth, EmbeddedMetafilePlayer PlayEmbedded, QString& Explanation)
{
    EmfHeader header;
    if (const GpStatus status = ReadEmfHeader(Data, Size, static_cast<std::int64_t>(Size), header, Explanation);
        status != Ok)
        return status;
    const QRectF frame = header.FrameInPixels();
    QTransform deviceToDestination = QTransform::fromTranslate(-frame.x(), -frame.y());
    deviceToDestination *= QTransform::fromScale(Destination.width() / frame.width(),
                                                 Destination.height() / frame.height());
    deviceToDestination *= QTransform::fromTranslate(Destination.x(), Destination.y());

    GdiPlayback playback(Painter, deviceToDestination, Clip, header.PixelsPerMm());
    playback.ResetObjects(header.Handles);
    EmfPlayer player(playback);
    EmfPlusPlayer plus(Painter, deviceToDestination, Depth, PlayEmbedded);
    std::size_t offset = 0;
    while (offset < Size) {
        if (Size - offset < 8) {
            Explanation = QStringLiteral("the file ends inside a record");
            return UnknownImageFormat;
        }
        const RecordCursor head(Data + offset, Size - offset);
        const std::uint32_t type = head.U32(0), size = head.U32(4);
        if (size < 8 || size % 4 != 0 || size > Size - offset) {
            Explanation = QStringLiteral("a record at byte %1 has an impossible size").arg(offset);
            return UnknownImageFormat;
        }
        const RecordCursor record(Data + offset, size);
        offset += size;
        if (type == 14) // EMR_EOF
            break;
        if (type == 70 && size >= 16 && record.U32(12) == EmfPlusSignature) {
            const std::uint32_t dataSize = record.U32(8);
            if (dataSize < 4 || dataSize > size - 12) {
                Explanation = QStringLiteral("a comment record is shorter than its data");
                return UnknownImageFormat;
            }
            if (const GpStatus status = plus.Play(record.At(16), dataSize - 4, Explanation); status != Ok)
                return status;
            continue;
        }
        if (plus.Active() && !plus.PlaysEmfRecords())
            continue;
        if (!player.Play(type, record, Explanation))
            return UnknownImageFormat;
    }
    return Ok;
}

#include "gdiplus/metafile/GdiPlayback.h"

#include "gdiplus/metafile/SymbolFaces.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainterPathStroker>
#include <QRawFont>
#include <QRegion>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>

namespace {

// Painter coordinates stay within this, well inside the rasterizer's fixed-point range.
constexpr double CoordinateLimit = 1 << 20;
// Saved states beyond this are refused, as a device context refuses them when it runs out.
constexpr std::size_t SavedStateLimit = 4096;
// The clip is kept as a region of the destination at a quarter of its pixels: the regions of
// GDI are sets of rectangles, and a file that excludes thousands of them one by one costs a
// rectangle each, bounded by the destination's size.
constexpr double ClipScale = 4;
// What the pattern brushes of one play may hold, of the decode budget.
constexpr std::int64_t PatternAllowance = std::int64_t{128} << 20;
// Fonts are laid out at this pixel size and scaled to the file's.
constexpr double LayoutPixels = 256;

double Limited(double Value)
{
    return std::isfinite(Value) ? std::clamp(Value, -CoordinateLimit, CoordinateLimit) : 0.0;
}

// How much a length grows under the transform, on average over the two axes.
double ScaleOf(const QTransform& Transform)
{
    const double determinant = std::abs(Transform.m11() * Transform.m22() - Transform.m12() * Transform.m21());
    return std::isfinite(determinant) ? std::sqrt(determinant) : 0.0;
}

bool Flips(const QTransform& Transform)
{
    return Transform.m11() * Transform.m22() - Transform.m12() * Transform.m21() < 0;
}

bool Finite(const QTransform& Transform)
{
    for (const double value : {Transform.m11(), Transform.m12(), Transform.m21(), Transform.m22(), Transform.dx(),
                               Transform.dy()})
        if (!std::isfinite(value) || std::abs(value) > 1e12)
            return false;
    return Transform.m13() == 0 && Transform.m23() == 0 && Transform.m33() == 1;
}

QRgb Inverted(QRgb Color)
{
    return qRgb(255 - qRed(Color), 255 - qGreen(Color), 255 - qBlue(Color));
}

Qt::BrushStyle HatchStyle(std::uint32_t Hatch)
{
    switch (Hatch) {
    case 0: return Qt::HorPattern;
    case 1: return Qt::VerPattern;
    case 2: return Qt::FDiagPattern;
    case 3: return Qt::BDiagPattern;
    case 4: return Qt::CrossPattern;
    default: return Qt::DiagCrossPattern;
    }
}

// The character set of a font as the name of its code page.
const char* CodePage(int CharSet)
{
    switch (CharSet) {
    case 128: return "Shift_JIS";
    case 129: return "windows-949";
    case 134: return "GBK";
    case 136: return "Big5";
    case 161: return "windows-1253";
    case 162: return "windows-1254";
    case 163: return "windows-1258";
    case 177: return "windows-1255";
    case 178: return "windows-1256";
    case 186: return "windows-1257";
    case 204: return "windows-1251";
    case 222: return "windows-874";
    case 238: return "windows-1250";
    default: return "windows-1252";
    }
}

} // namespace

GdiPlayback::GdiPlayback(QPainter& Painter, const QTransform& DeviceToDestination, const QRectF& Destination,
                         QSizeF PixelsPerMm)
    : FPainter(Painter), FDeviceToDestination(DeviceToDestination), FDestination(Destination),
      FPixelsPerMm(PixelsPerMm)
{
    FState.Pen.Color = 0xFF000000;
    FState.Brush.Color = 0xFFFFFFFF;
    FPainter.setRenderHint(QPainter::Antialiasing);
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform);
}

QTransform GdiPlayback::LogicalToDevice() const
{
    double x = 1, y = 1;
    const auto metric = [&](double MmPerUnit) {
        x = FPixelsPerMm.width() * MmPerUnit;
        y = -FPixelsPerMm.height() * MmPerUnit;
    };
    switch (FState.MapMode) {
    case Gdi::MapLoMetric: metric(0.1); break;
    case Gdi::MapHiMetric: metric(0.01); break;
    case Gdi::MapLoEnglish: metric(0.254); break;
    case Gdi::MapHiEnglish: metric(0.0254); break;
    case Gdi::MapTwips: metric(25.4 / 1440); break;
    case Gdi::MapIsotropic:
    case Gdi::MapAnisotropic:
        x = FState.ViewportExtent.width() / FState.WindowExtent.width();
        y = FState.ViewportExtent.height() / FState.WindowExtent.height();
        if (FState.MapMode == Gdi::MapIsotropic) {
            const double scale = std::min(std::abs(x), std::abs(y));
            x = std::copysign(scale, x);
            y = std::copysign(scale, y);
        }
        break;
    default: break;
    }
    const QTransform page(x, 0, 0, y, FState.ViewportOrigin.x() - FState.WindowOrigin.x() * x,
                          FState.ViewportOrigin.y() - FState.WindowOrigin.y() * y);
    return FState.World * page;
}

void GdiPlayback::SetMapMode(int Mode)
{
    if (Mode < Gdi::MapText || Mode > Gdi::MapAnisotropic)
        return;
    // Entering the isotropic mode starts from the extents of the tenth-of-a-millimetre mode.
    if (Mode == Gdi::MapIsotropic && FState.MapMode != Gdi::MapIsotropic) {
        FState.WindowExtent = QSizeF(1000, 1000);
        FState.ViewportExtent = QSizeF(100 * FPixelsPerMm.width(), -100 * FPixelsPerMm.height());
    }
    FState.MapMode = Mode;
}

void GdiPlayback::SetWindowOrigin(QPointF At)
{
    FState.WindowOrigin = At;
}

void GdiPlayback::SetViewportOrigin(QPointF At)
{
    FState.ViewportOrigin = At;
}

void GdiPlayback::SetWindowExtent(QSizeF Extent)
{
    if (FState.MapMode >= Gdi::MapIsotropic && Extent.width() != 0 && Extent.height() != 0)
        FState.WindowExtent = Extent;
}

void GdiPlayback::SetViewportExtent(QSizeF Extent)
{
    if (FState.MapMode >= Gdi::MapIsotropic && Extent.width() != 0 && Extent.height() != 0)
        FState.ViewportExtent = Extent;
}

void GdiPlayback::SetWorldTransform(const QTransform& Transform)
{
    if (Finite(Transform) && Transform.isInvertible())
        FState.World = Transform;
}

void GdiPlayback::ModifyWorldTransform(const QTransform& Transform, int Mode)
{
    switch (Mode) {
    case 1: FState.World = QTransform(); break;
    case 2: SetWorldTransform(Transform * FState.World); break;
    case 3: SetWorldTransform(FState.World * Transform); break;
    case 4: SetWorldTransform(Transform); break;
    default: break;
    }
}

void GdiPlayback::ResetObjects(std::size_t Count)
{
    FObjects.assign(Count, GdiObject{});
}

bool GdiPlayback::StoreObject(std::size_t Index, GdiObject Object)
{
    if (Index >= FObjects.size())
        return false;
    // Pattern pictures outlive their objects in selected and saved states: all that a play
    // decodes counts, and past the allowance a pattern brush paints its plain colour.
    if (!Object.Brush.Pattern.isNull()) {
        FPatternBytes += Object.Brush.Pattern.sizeInBytes();
        if (FPatternBytes > PatternAllowance)
            Object.Brush.Pattern = QImage();
    }
    FObjects[Index] = std::move(Object);
    return true;
}

int GdiPlayback::FreeObjectIndex() const
{
    for (std::size_t i = 0; i < FObjects.size(); ++i)
        if (FObjects[i].Type == GdiObject::Kind::Empty)
            return static_cast<int>(i);
    return -1;
}

const GdiObject* GdiPlayback::Object(std::uint32_t Index) const
{
    return Index < FObjects.size() && FObjects[Index].Type != GdiObject::Kind::Empty ? &FObjects[Index] : nullptr;
}

void GdiPlayback::SelectObject(std::uint32_t Index)
{
    if (Index & Gdi::StockObject) {
        const std::uint32_t stock = Index & ~Gdi::StockObject;
        const auto brush = [&](std::uint32_t Style, QRgb Color) { FState.Brush = GdiBrush{Style, Color, 0, {}}; };
        const auto pen = [&](std::uint32_t Style, QRgb Color) { FState.Pen = GdiPen{Style, 0, Color}; };
        switch (stock) {
        case 0: brush(Gdi::BrushSolid, 0xFFFFFFFF); break;
        case 1: brush(Gdi::BrushSolid, 0xFFC0C0C0); break;
        case 2: brush(Gdi::BrushSolid, 0xFF808080); break;
        case 3: brush(Gdi::BrushSolid, 0xFF404040); break;
        case 4: brush(Gdi::BrushSolid, 0xFF000000); break;
        case 5: brush(Gdi::BrushNull, 0); break;
        case 6: pen(0, 0xFFFFFFFF); break;
        case 7: pen(0, 0xFF000000); break;
        case 8: pen(Gdi::PenNull, 0); break;
        case 10: case 11: case 12: case 13: case 14: case 16: case 17: FState.Font = GdiFont{}; break;
        case 15: FState.Palette.clear(); break;
        case 18: brush(Gdi::BrushSolid, 0xFFFFFFFF); break;
        case 19: pen(0, 0xFF000000); break;
        default: break;
        }
        return;
    }
    const GdiObject* object = Object(Index);
    if (!object)
        return;
    switch (object->Type) {
    case GdiObject::Kind::Pen: FState.Pen = object->Pen; break;
    case GdiObject::Kind::Brush: FState.Brush = object->Brush; break;
    case GdiObject::Kind::Font: FState.Font = object->Font; break;
    case GdiObject::Kind::Palette: FState.Palette = object->Palette; break;
    case GdiObject::Kind::Region: SelectClipRegion(object->Region, Gdi::RegionCopy); break;
    case GdiObject::Kind::Empty: break;
    }
}

void GdiPlayback::DeleteObject(std::uint32_t Index)
{
    if (Index < FObjects.size())
        FObjects[Index] = GdiObject{};
}

QRgb GdiPlayback::Color(std::uint32_t ColorRef) const
{
    if ((ColorRef >> 24) == 1) {
        const std::uint32_t index = ColorRef & 0xFFFF;
        return index < static_cast<std::uint32_t>(FState.Palette.size()) ? FState.Palette[index] : 0xFF000000;
    }
    return qRgb(ColorRef & 0xFF, (ColorRef >> 8) & 0xFF, (ColorRef >> 16) & 0xFF);
}

void GdiPlayback::SaveState()
{
    if (FSaved.size() < SavedStateLimit)
        FSaved.push_back(FState);
}

void GdiPlayback::RestoreState(int Which)
{
    // Negative: that many states back; positive: the state saved as that number.
    const std::int64_t count = static_cast<std::int64_t>(FSaved.size());
    const std::int64_t keep = Which < 0 ? count + Which : std::int64_t{Which} - 1;
    if (Which == 0 || keep < 0 || keep >= count)
        return;
    FState = FSaved[static_cast<std::size_t>(keep)];
    FSaved.resize(static_cast<std::size_t>(keep));
    FClipDirty = true;
}

// ---- Figures

void GdiPlayback::MoveTo(QPointF At)
{
    FState.Current = At;
}

void GdiPlayback::LineTo(QPointF At)
{
    QPainterPath path(FState.Current);
    path.lineTo(At);
    FState.Current = At;
    Draw(path, false, true, true);
}

void GdiPlayback::Polyline(const QPolygonF& Points)
{
    if (Points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(Points);
    Draw(path, false, true);
}

void GdiPlayback::PolylineTo(const QPolygonF& Points)
{
    if (Points.isEmpty())
        return;
    QPainterPath path(FState.Current);
    for (const QPointF& point : Points)
        path.lineTo(point);
    FState.Current = Points.back();
    Draw(path, false, true, true);
}

void GdiPlayback::Polygon(const QPolygonF& Points)
{
    if (Points.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(Points);
    path.closeSubpath();
    Draw(path, true, true);
}

void GdiPlayback::PolyPolygon(const std::vector<QPolygonF>& Polygons)
{
    QPainterPath path;
    for (const QPolygonF& polygon : Polygons)
        if (polygon.size() >= 2) {
            path.addPolygon(polygon);
            path.closeSubpath();
        }
    Draw(path, true, true);
}

void GdiPlayback::PolyPolyline(const std::vector<QPolygonF>& Polylines)
{
    QPainterPath path;
    for (const QPolygonF& polyline : Polylines)
        if (polyline.size() >= 2)
            path.addPolygon(polyline);
    Draw(path, false, true);
}

void GdiPlayback::PolyBezier(const QPolygonF& Points, bool FromCurrent)
{
    qsizetype at = FromCurrent ? 0 : 1;
    if (Points.size() < at + 3)
        return;
    QPainterPath path(FromCurrent ? FState.Current : Points[0]);
    for (; at + 3 <= Points.size(); at += 3)
        path.cubicTo(Points[at], Points[at + 1], Points[at + 2]);
    if (FromCurrent)
        FState.Current = path.currentPosition();
    Draw(path, false, true, FromCurrent);
}

void GdiPlayback::PolyDraw(const QPolygonF& Points, const std::uint8_t* Types)
{
    QPainterPath path(FState.Current);
    for (qsizetype i = 0; i < Points.size(); ++i) {
        const std::uint8_t type = Types[i] & ~1u;
        if (type == 6) {
            path.moveTo(Points[i]);
        } else if (type == 4 && i + 2 < Points.size()) {
            path.cubicTo(Points[i], Points[i + 1], Points[i + 2]);
            i += 2;
        } else {
            path.lineTo(Points[i]);
        }
        if (Types[i] & 1)
            path.closeSubpath();
    }
    FState.Current = path.currentPosition();
    Draw(path, false, true, true);
}

void GdiPlayback::Rectangle(const QRectF& Box)
{
    QPainterPath path;
    path.addRect(Box.normalized());
    Draw(path, true, true);
}

void GdiPlayback::RoundRect(const QRectF& Box, QSizeF Corner)
{
    QPainterPath path;
    path.addRoundedRect(Box.normalized(), std::abs(Corner.width()) / 2, std::abs(Corner.height()) / 2);
    Draw(path, true, true);
}

void GdiPlayback::Ellipse(const QRectF& Box)
{
    QPainterPath path;
    path.addEllipse(Box.normalized());
    Draw(path, true, true);
}

QPainterPath GdiPlayback::ArcPath(ArcKind Kind, const QRectF& Box, QPointF Start, QPointF End) const
{
    const QRectF box = Box.normalized();
    const QPointF centre = box.center();
    // The angle, on the ellipse's own parameter, of the point where the ray from the centre
    // through Point meets it.
    const auto angle = [&](QPointF Point) {
        return std::atan2(-(Point.y() - centre.y()) * box.width(), (Point.x() - centre.x()) * box.height()) * 180 /
               M_PI;
    };
    const double from = angle(Start);
    double sweep = angle(End) - from;
    // The direction is the device's: a mapping that mirrors the picture turns it round.
    const bool clockwise = FState.Clockwise != Flips(LogicalToDevice());
    if (clockwise && sweep >= 0)
        sweep -= 360;
    if (!clockwise && sweep <= 0)
        sweep += 360;
    QPainterPath path;
    if (Kind == ArcKind::Pie)
        path.moveTo(centre);
    else if (Kind == ArcKind::ArcTo)
        path.moveTo(FState.Current);
    else
        path.arcMoveTo(box, from);
    path.arcTo(box, from, sweep);
    if (Kind == ArcKind::Pie || Kind == ArcKind::Chord)
        path.closeSubpath();
    return path;
}

void GdiPlayback::Arc(ArcKind Kind, const QRectF& Box, QPointF Start, QPointF End)
{
    const QPainterPath path = ArcPath(Kind, Box, Start, End);
    const bool closed = Kind == ArcKind::Pie || Kind == ArcKind::Chord;
    if (Kind == ArcKind::ArcTo)
        FState.Current = path.currentPosition();
    Draw(path, closed, true, Kind == ArcKind::ArcTo);
}

void GdiPlayback::AngleArc(QPointF Centre, double Radius, double Start, double Sweep)
{
    if (!std::isfinite(Start) || !std::isfinite(Sweep))
        return;
    const QRectF box(Centre.x() - Radius, Centre.y() - Radius, 2 * Radius, 2 * Radius);
    QPainterPath path(FState.Current);
    path.arcTo(box, std::fmod(Start, 360.0), std::clamp(Sweep, -720.0, 720.0));
    FState.Current = path.currentPosition();
    Draw(path, false, true, true);
}

void GdiPlayback::SetPixel(QPointF At, QRgb Color)
{
    const QPointF device = LogicalToDevice().map(At);
    QPainterPath path;
    path.addRect(QRectF(std::floor(device.x()), std::floor(device.y()), 1, 1));
    if (Prepare())
        FPainter.fillPath(ToDestination(path), QColor(Color));
}

void GdiPlayback::FillRectangle(const QRectF& Box, const GdiBrush& Brush)
{
    QPainterPath path;
    path.addRect(Box.normalized());
    const QTransform full = LogicalToDevice() * FDeviceToDestination;
    if (Prepare())
        FillWith(Clamped(full.map(path)), Brush);
}

// ---- Drawing

void GdiPlayback::Draw(const QPainterPath& Logical, bool Fill, bool Stroke, bool Connect)
{
    const QTransform toDevice = LogicalToDevice();
    if (FState.InPath) {
        const QPainterPath device = toDevice.map(Logical);
        if (device.isEmpty())
            return;
        const QPointF start(device.elementAt(0).x, device.elementAt(0).y);
        if (Connect && !FState.Path.isEmpty() && QLineF(FState.Path.currentPosition(), start).length() < 1e-6)
            FState.Path.connectPath(device);
        else
            FState.Path.addPath(device);
        return;
    }
    const QTransform full = toDevice * FDeviceToDestination;
    QPainterPath path = Clamped(full.map(Logical));
    path.setFillRule(FState.FillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    PaintDestination(path, Fill, Stroke, ScaleOf(full));
}

void GdiPlayback::PaintDestination(const QPainterPath& Destination, bool Fill, bool Stroke, double PenScale)
{
    if (!Prepare())
        return;
    if (Fill)
        FillWith(Destination, FState.Brush);
    if (Stroke && (FState.Pen.Style & 0xF) != Gdi::PenNull) {
        QPen pen = PenFor(PenScale);
        // A line far longer than the destination is drawn solid: its dashes, counted over the
        // whole length, would cost without end, for a part that is not seen.
        const QRectF reach = Destination.controlPointRect();
        const double seen = 8 * (FDestination.width() + FDestination.height()) + 4096;
        pen.setWidthF(std::min(pen.widthF(), seen));
        if (pen.style() != Qt::SolidLine && reach.width() + reach.height() > seen)
            pen.setStyle(Qt::SolidLine);
        FPainter.strokePath(Destination, pen);
    }
}

QPainterPath GdiPlayback::Clamped(QPainterPath Path) const
{
    for (int i = 0; i < Path.elementCount(); ++i) {
        const QPainterPath::Element element = Path.elementAt(i);
        const double x = Limited(element.x), y = Limited(element.y);
        if (x != element.x || y != element.y)
            Path.setElementPositionAt(i, x, y);
    }
    return Path;
}

QPainterPath GdiPlayback::ToDestination(const QPainterPath& Device) const
{
    return Clamped(FDeviceToDestination.map(Device));
}

QPen GdiPlayback::PenFor(double Scale) const
{
    const GdiPen& pen = FState.Pen;
    QRgb color = pen.Color;
    if (FState.Rop2 == 1)
        color = 0xFF000000;
    else if (FState.Rop2 == 16)
        color = 0xFFFFFFFF;
    else if (FState.Rop2 == 2 || FState.Rop2 == 3 || FState.Rop2 == 4 || FState.Rop2 == 8 || FState.Rop2 == 12)
        color = Inverted(color);
    // Thinner than a pixel of the destination is a hairline, which stays visible.
    const double width = pen.Width * Scale;
    QPen qpen(QColor(color), width >= 1 ? std::min(width, CoordinateLimit) : 0);
    switch (pen.Style & 0xF) {
    case 1: qpen.setStyle(Qt::DashLine); break;
    case 2:
    case 8: qpen.setStyle(Qt::DotLine); break;
    case 3: qpen.setStyle(Qt::DashDotLine); break;
    case 4: qpen.setStyle(Qt::DashDotDotLine); break;
    default: break;
    }
    switch (pen.Style & 0xF00) {
    case 0x100: qpen.setCapStyle(Qt::SquareCap); break;
    case 0x200: qpen.setCapStyle(Qt::FlatCap); break;
    default: qpen.setCapStyle(Qt::RoundCap); break;
    }
    switch (pen.Style & 0xF000) {
    case 0x1000: qpen.setJoinStyle(Qt::BevelJoin); break;
    case 0x2000:
        qpen.setJoinStyle(Qt::MiterJoin);
        qpen.setMiterLimit(std::clamp(FState.MiterLimit, 1.0, 100.0));
        break;
    default: qpen.setJoinStyle(Qt::RoundJoin); break;
    }
    return qpen;
}

bool GdiPlayback::Prepare(QPainter::CompositionMode* Mode)
{
    if (FClipDirty) {
        FPainter.setClipRect(FDestination);
        if (FState.Clipped) {
            FPainter.setTransform(QTransform::fromScale(1 / ClipScale, 1 / ClipScale));
            FPainter.setClipRegion(FState.Clip, Qt::IntersectClip);
            FPainter.resetTransform();
        }
        FClipDirty = false;
    }
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    switch (FState.Rop2) {
    case 11: return false;
    case 3:
    case 9: mode = QPainter::CompositionMode_Multiply; break;
    case 6: mode = QPainter::RasterOp_NotDestination; break;
    case 7: mode = QPainter::RasterOp_SourceXorDestination; break;
    case 10: mode = QPainter::RasterOp_NotSourceXorDestination; break;
    case 12:
    case 15: mode = QPainter::CompositionMode_Lighten; break;
    default: break;
    }
    if (Mode)
        *Mode = mode;
    FPainter.setCompositionMode(mode);
    return true;
}

void GdiPlayback::FillWith(const QPainterPath& Destination, const GdiBrush& Brush)
{
    const int rop = FState.Rop2;
    const auto shown = [&](QRgb Color) {
        if (rop == 1)
            return QColor(0, 0, 0);
        if (rop == 16)
            return QColor(255, 255, 255);
        if (rop == 2 || rop == 3 || rop == 4 || rop == 8 || rop == 12)
            return QColor(Inverted(Color));
        return QColor(Color);
    };
    switch (Brush.Style) {
    case Gdi::BrushSolid: FPainter.fillPath(Destination, shown(Brush.Color)); break;
    case Gdi::BrushHatched:
        if (FState.BackgroundMode == 2)
            FPainter.fillPath(Destination, shown(FState.BackgroundColor));
        FPainter.setBrushOrigin(FDeviceToDestination.map(FState.BrushOrigin));
        FPainter.fillPath(Destination, QBrush(shown(Brush.Color), HatchStyle(Brush.Hatch)));
        break;
    case Gdi::BrushPattern:
    case Gdi::BrushDibPattern:
    case Gdi::BrushDibPatternPt:
        if (!Brush.Pattern.isNull()) {
            QBrush pattern(Brush.Pattern);
            pattern.setTransform(QTransform::fromTranslate(FState.BrushOrigin.x(), FState.BrushOrigin.y()) *
                                 FDeviceToDestination);
            FPainter.fillPath(Destination, pattern);
        } else {
            FPainter.fillPath(Destination, shown(Brush.Color));
        }
        break;
    default: break;
    }
}

// ---- Paths

void GdiPlayback::BeginPath()
{
    FState.InPath = true;
    FState.Path = QPainterPath();
}

void GdiPlayback::EndPath()
{
    FState.InPath = false;
}

void GdiPlayback::AbortPath()
{
    FState.InPath = false;
    FState.Path = QPainterPath();
}

void GdiPlayback::CloseFigure()
{
    if (FState.InPath)
        FState.Path.closeSubpath();
}

void GdiPlayback::FillPath()
{
    if (FState.InPath)
        return;
    QPainterPath path = ToDestination(FState.Path);
    path.setFillRule(FState.FillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    PaintDestination(path, true, false, 1);
    FState.Path = QPainterPath();
}

void GdiPlayback::StrokePath()
{
    if (FState.InPath)
        return;
    PaintDestination(ToDestination(FState.Path), false, true, ScaleOf(LogicalToDevice() * FDeviceToDestination));
    FState.Path = QPainterPath();
}

void GdiPlayback::StrokeAndFillPath()
{
    if (FState.InPath)
        return;
    QPainterPath path = ToDestination(FState.Path);
    path.setFillRule(FState.FillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    PaintDestination(path, true, true, ScaleOf(LogicalToDevice() * FDeviceToDestination));
    FState.Path = QPainterPath();
}

void GdiPlayback::WidenPath()
{
    if (FState.InPath || FState.Path.isEmpty())
        return;
    QPainterPathStroker stroker(PenFor(ScaleOf(LogicalToDevice())));
    stroker.setWidth(std::max(FState.Pen.Width * ScaleOf(LogicalToDevice()), 1.0));
    FState.Path = stroker.createStroke(FState.Path);
}

void GdiPlayback::SelectClipPath(int Mode)
{
    if (FState.InPath)
        return;
    QPainterPath path = FState.Path;
    path.setFillRule(FState.FillMode == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    SelectClipRegion(path, Mode);
    FState.Path = QPainterPath();
}

// ---- Clipping and regions

QRegion GdiPlayback::Everything() const
{
    return QRegion(QRectF(FDestination.topLeft() * ClipScale, FDestination.size() * ClipScale)
                       .toAlignedRect()
                       .adjusted(-8, -8, 8, 8));
}

QRegion GdiPlayback::RegionOfRects(const std::vector<QRectF>& Device) const
{
    const QTransform toClip = FDeviceToDestination * QTransform::fromScale(ClipScale, ClipScale);
    const QRect everything = Everything().boundingRect();
    std::vector<QRegion> parts;
    parts.reserve(Device.size());
    for (const QRectF& rect : Device) {
        const QRectF mapped = toClip.mapRect(rect.normalized());
        const auto edge = [](double Value) {
            return static_cast<int>(std::lround(std::clamp(Value, -CoordinateLimit, CoordinateLimit)));
        };
        const QRect cell = QRect(QPoint(edge(mapped.left()), edge(mapped.top())),
                                 QPoint(edge(mapped.right()) - 1, edge(mapped.bottom()) - 1)) &
                           everything;
        if (!cell.isEmpty())
            parts.emplace_back(cell);
    }
    // United in pairs, so that many rectangles cost n log n and not n squared.
    while (parts.size() > 1) {
        std::vector<QRegion> united;
        united.reserve((parts.size() + 1) / 2);
        for (std::size_t i = 0; i < parts.size(); i += 2)
            united.push_back(i + 1 < parts.size() ? parts[i].united(parts[i + 1]) : parts[i]);
        parts.swap(united);
    }
    return parts.empty() ? QRegion() : parts.front();
}

QRegion GdiPlayback::RegionOfPath(const QPainterPath& Device) const
{
    const QTransform toClip = FDeviceToDestination * QTransform::fromScale(ClipScale, ClipScale);
    // Cut to the destination first: far outside it the region's scan conversion loses memory.
    QPainterPath inside;
    inside.addRect(QRectF(Everything().boundingRect()));
    QPainterPath path = Clamped(toClip.map(Device));
    path.setFillRule(Device.fillRule());
    const QPainterPath cut = path.intersected(inside);
    const QPolygonF polygon = cut.toFillPolygon();
    return polygon.size() < 3 ? QRegion() : QRegion(polygon.toPolygon(), cut.fillRule());
}

void GdiPlayback::SetClip(const QRegion& Clip)
{
    FState.Clipped = true;
    FState.Clip = Clip;
    FClipDirty = true;
}

void GdiPlayback::ResetClip()
{
    FState.Clipped = false;
    FState.Clip = QRegion();
    FClipDirty = true;
}

void GdiPlayback::ClipRect(const QRectF& Box, int Mode)
{
    const QTransform toDevice = LogicalToDevice();
    if (toDevice.m12() == 0 && toDevice.m21() == 0) {
        CombineClip(RegionOfRects({toDevice.mapRect(Box.normalized())}), Mode);
        return;
    }
    QPainterPath path;
    path.addRect(Box.normalized());
    CombineClip(RegionOfPath(toDevice.map(path)), Mode);
}

void GdiPlayback::IntersectClipRect(const QRectF& Box)
{
    ClipRect(Box, Gdi::RegionAnd);
}

void GdiPlayback::ExcludeClipRect(const QRectF& Box)
{
    ClipRect(Box, Gdi::RegionDiff);
}

void GdiPlayback::OffsetClip(QPointF By)
{
    if (!FState.Clipped)
        return;
    const QTransform toClip = LogicalToDevice() * FDeviceToDestination * QTransform::fromScale(ClipScale, ClipScale);
    const QPointF offset = toClip.map(By) - toClip.map(QPointF(0, 0));
    SetClip(FState.Clip.translated(static_cast<int>(std::lround(Limited(offset.x()))),
                                   static_cast<int>(std::lround(Limited(offset.y())))) &
            Everything());
}

void GdiPlayback::SelectClipRegion(const QPainterPath& Region, int Mode)
{
    CombineClip(RegionOfPath(Region), Mode);
}

void GdiPlayback::SelectClipRects(const std::vector<QRectF>& Region, int Mode)
{
    if (FDeviceToDestination.m12() == 0 && FDeviceToDestination.m21() == 0) {
        CombineClip(RegionOfRects(Region), Mode);
        return;
    }
    QPainterPath path;
    for (const QRectF& rect : Region)
        path.addRect(rect);
    CombineClip(RegionOfPath(path), Mode);
}

void GdiPlayback::CombineClip(const QRegion& Region, int Mode)
{
    const QRegion current = FState.Clipped ? FState.Clip : Everything();
    switch (Mode) {
    case Gdi::RegionCopy: SetClip(Region); break;
    case Gdi::RegionAnd: SetClip(current.intersected(Region)); break;
    case Gdi::RegionOr: SetClip(current.united(Region)); break;
    case Gdi::RegionXor: SetClip(current.xored(Region)); break;
    case Gdi::RegionDiff: SetClip(current.subtracted(Region)); break;
    default: break;
    }
}

void GdiPlayback::FillRegion(const QPainterPath& Region, const GdiBrush& Brush)
{
    if (Prepare())
        FillWith(ToDestination(Region), Brush);
}

void GdiPlayback::FrameRegion(const QPainterPath& Region, const GdiBrush& Brush, QSizeF Width)
{
    const QTransform toDevice = LogicalToDevice();
    QPainterPathStroker stroker;
    stroker.setWidth(std::clamp(2 * std::max(std::abs(Width.width()), std::abs(Width.height())) * ScaleOf(toDevice),
                                1.0, CoordinateLimit));
    stroker.setJoinStyle(Qt::MiterJoin);
    if (Prepare())
        FillWith(ToDestination(stroker.createStroke(Region).intersected(Region)), Brush);
}

void GdiPlayback::InvertRegion(const QPainterPath& Region)
{
    if (!Prepare())
        return;
    FPainter.setCompositionMode(QPainter::RasterOp_NotDestination);
    FPainter.fillPath(ToDestination(Region), Qt::white);
}

// ---- Text

QString GdiPlayback::Decode(const QByteArray& Bytes) const
{
    if (FState.Font.CharSet == 2 || IsSymbolFace(FState.Font.Face))
        return QString::fromLatin1(Bytes);
    QStringDecoder decoder(CodePage(FState.Font.CharSet));
    if (!decoder.isValid())
        return QString::fromLatin1(Bytes);
    QString text = decoder(Bytes);
    return decoder.hasError() ? QString::fromLatin1(Bytes) : text;
}

namespace {

QFont FontOf(const GdiFont& Font)
{
    QFont font(Font.Face.isEmpty() ? QStringLiteral("Sans") : Font.Face);
    font.setPixelSize(static_cast<int>(LayoutPixels));
    font.setWeight(static_cast<QFont::Weight>(std::clamp(Font.Weight == 0 ? 400 : Font.Weight, 1, 1000)));
    font.setItalic(Font.Italic);
    font.setUnderline(Font.Underline);
    font.setStrikeOut(Font.StrikeOut);
    font.setStyleStrategy(QFont::PreferOutline);
    return font;
}

} // namespace

// Fonts need the application's font database: a process without one draws no text.
static bool HasFonts()
{
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

bool GdiPlayback::TextScale(double Ascent, double Descent, double& Scale, double& Stretch) const
{
    // The height of the font in logical units: the em when negative, the cell when positive, and
    // a readable default when none is given.
    const GdiFont& gdiFont = FState.Font;
    double em = std::abs(static_cast<double>(gdiFont.Height));
    if (gdiFont.Height > 0 && Ascent + Descent > 0)
        em = gdiFont.Height * LayoutPixels / (Ascent + Descent);
    if (gdiFont.Height == 0) {
        const double scale = ScaleOf(LogicalToDevice());
        em = scale > 0 ? 16 / scale : 16;
    }
    Scale = em / LayoutPixels;
    Stretch = 1;
    if (gdiFont.Width > 0) {
        const QFontMetricsF metrics(FontOf(gdiFont));
        if (metrics.averageCharWidth() > 0)
            Stretch = std::clamp(gdiFont.Width / Scale / metrics.averageCharWidth(), 0.05, 20.0);
    }
    return Scale > 0 && std::isfinite(Scale) && std::isfinite(Stretch);
}

void GdiPlayback::Text(QPointF Reference, const QString& Characters, const std::vector<double>& Dx,
                       std::uint32_t Options, const QRectF& Box)
{
    if (!HasFonts())
        return;
    QString shown = Characters;
    QFont font = FontOf(FState.Font);
    if (IsSymbolFace(FState.Font.Face)) {
        // The face this machine gives for Symbol may hold its glyphs at the face's own codes;
        // where it does not, the characters they stand for are shown in a serif face.
        shown = SymbolFaceCodes(Characters);
        const QRawFont raw = QRawFont::fromFont(font);
        if (!std::all_of(shown.begin(), shown.end(), [&](QChar Code) { return raw.supportsCharacter(Code); })) {
            shown = SymbolFaceCharacters(FState.Font.Face, shown);
            font.setFamily(QStringLiteral("serif"));
        }
    }
    const QFontMetricsF metrics(font);
    double scale = 1, stretch = 1;
    if (!TextScale(metrics.ascent(), metrics.descent(), scale, stretch))
        return;
    // Glyphs in layout pixels; the advance in logical units.
    QPainterPath glyphs;
    double advance = 0;
    if (Dx.empty()) {
        glyphs.addText(QPointF(0, 0), font, shown);
        advance = metrics.horizontalAdvance(shown) * scale * stretch;
    } else {
        for (qsizetype i = 0; i < shown.size(); ++i) {
            const bool pair = shown[i].isHighSurrogate() && i + 1 < shown.size();
            glyphs.addText(QPointF(advance / (scale * stretch), 0), font, shown.mid(i, pair ? 2 : 1));
            advance += i < static_cast<qsizetype>(Dx.size()) ? Dx[i] : 0;
            if (pair) {
                ++i;
                advance += i < static_cast<qsizetype>(Dx.size()) ? Dx[i] : 0;
            }
        }
    }
    DrawText(Reference, glyphs, advance, metrics.ascent() * scale, metrics.descent() * scale,
             QTransform::fromScale(scale * stretch, scale), Options, Box);
}

void GdiPlayback::GlyphText(QPointF Reference, const std::vector<std::uint32_t>& Glyphs,
                            const std::vector<double>& Dx, std::uint32_t Options, const QRectF& Box)
{
    if (!HasFonts())
        return;
    const QRawFont raw = QRawFont::fromFont(FontOf(FState.Font));
    double scale = 1, stretch = 1;
    if (!raw.isValid() || !TextScale(raw.ascent(), raw.descent(), scale, stretch))
        return;
    QPainterPath glyphs;
    double advance = 0;
    for (std::size_t i = 0; i < Glyphs.size(); ++i) {
        glyphs.addPath(raw.pathForGlyph(Glyphs[i]).translated(advance / (scale * stretch), 0));
        if (i < Dx.size()) {
            advance += Dx[i];
        } else {
            const QList<QPointF> advances = raw.advancesForGlyphIndexes(QList<quint32>{Glyphs[i]});
            advance += advances.isEmpty() ? 0 : advances[0].x() * scale * stretch;
        }
    }
    DrawText(Reference, glyphs, advance, raw.ascent() * scale, raw.descent() * scale,
             QTransform::fromScale(scale * stretch, scale), Options, Box);
}

void GdiPlayback::DrawText(QPointF Reference, const QPainterPath& Glyphs, double Advance, double Ascent,
                           double Descent, const QTransform& GlyphsToText, std::uint32_t Options, const QRectF& Box)
{
    const QTransform toDevice = LogicalToDevice();
    const std::uint32_t align = FState.TextAlign;
    if (align & 1)
        Reference = FState.Current;
    double x = 0, y = Ascent;
    if ((align & 6) == 6)
        x = -Advance / 2;
    else if (align & 2)
        x = -Advance;
    if ((align & 24) == 24)
        y = 0;
    else if (align & 8)
        y = -Descent;
    if (align & 1)
        FState.Current.rx() += (align & 6) == 6 ? 0 : (align & 2) ? -Advance : Advance;

    // Text space: y down, in logical units, the reference point at the origin. Its letters are
    // kept upright on the device whatever the mapping's direction; the escapement turns the run
    // in logical units, counterclockwise as seen with y down, so a mapping with y up turns it the
    // other way on the device.
    QTransform textToLogical;
    textToLogical.translate(Reference.x(), Reference.y());
    textToLogical.rotate(-FState.Font.Escapement / 10.0);
    textToLogical.scale(1, Flips(toDevice) ? -1 : 1);
    textToLogical.translate(x, y);
    const QTransform logicalToDestination = toDevice * FDeviceToDestination;
    const QTransform textToDestination = textToLogical * logicalToDestination;
    // Letters far larger than the destination are not drawn: each would cost its outline's
    // length in pixels, for a part that is not seen.
    const double seen = 8 * (FDestination.width() + FDestination.height()) + 4096;
    if (!Finite(textToDestination) || (Ascent + Descent) * ScaleOf(textToDestination) > seen || !Prepare())
        return;
    FPainter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    QPainterPath box;
    box.addRect(Box.normalized());
    if (Options & Gdi::TextOpaque)
        FPainter.fillPath(Clamped(logicalToDestination.map(box)), QColor(FState.BackgroundColor));
    if (Options & Gdi::TextClipped) {
        FPainter.save();
        FPainter.setClipPath(Clamped(logicalToDestination.map(box)), Qt::IntersectClip);
    }
    if (FState.BackgroundMode == 2 && !(Options & Gdi::TextOpaque)) {
        QPainterPath cell;
        cell.addRect(QRectF(0, -Ascent, Advance, Ascent + Descent).normalized());
        FPainter.fillPath(Clamped(textToDestination.map(cell)), QColor(FState.BackgroundColor));
    }
    QPainterPath outline = Clamped((GlyphsToText * textToDestination).map(Glyphs));
    outline.setFillRule(Qt::WindingFill);
    FPainter.fillPath(outline, QColor(FState.TextColor));
    if (Options & Gdi::TextClipped)
        FPainter.restore();
}

// ---- Pixels

void GdiPlayback::Blit(const QImage& Picture, const QRectF& Source, const QRectF& Box, std::uint32_t Operation)
{
    const std::uint32_t rop = Operation >> 16 & 0xFF;
    if (rop == 0xAA)
        return;
    if (Picture.isNull() || rop == 0xF0 || rop == 0x00 || rop == 0xFF || rop == 0x55 || rop == 0x5A) {
        const int saved = FState.Rop2;
        GdiBrush brush = FState.Brush;
        if (rop == 0x00 || rop == 0xFF)
            brush = GdiBrush{Gdi::BrushSolid, rop == 0 ? 0xFF000000u : 0xFFFFFFFFu, 0, {}};
        if (rop == 0x55) {
            InvertRegion(LogicalToDevice().map([&] {
                QPainterPath path;
                path.addRect(Box.normalized());
                return path;
            }()));
            return;
        }
        FState.Rop2 = rop == 0x5A ? 7 : 13;
        FillRectangle(Box, brush);
        FState.Rop2 = saved;
        return;
    }
    if (Source.width() <= 0 || Source.height() <= 0)
        return;
    QTransform place = QTransform::fromTranslate(-Source.x(), -Source.y());
    place *= QTransform::fromScale(Box.width() / Source.width(), Box.height() / Source.height());
    place *= QTransform::fromTranslate(Box.x(), Box.y());
    const QTransform full = place * LogicalToDevice() * FDeviceToDestination;
    const QRectF reach = full.mapRect(Source);
    if (!Finite(full) || std::abs(reach.left()) > CoordinateLimit || std::abs(reach.right()) > CoordinateLimit ||
        std::abs(reach.top()) > CoordinateLimit || std::abs(reach.bottom()) > CoordinateLimit)
        return;
    const int saved = FState.Rop2;
    FState.Rop2 = 13;
    Prepare();
    FState.Rop2 = saved;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    QImage picture = Picture;
    if (rop == 0x88)
        mode = QPainter::CompositionMode_Multiply;
    else if (rop == 0xEE)
        mode = QPainter::CompositionMode_Lighten;
    else if (rop == 0x66)
        mode = QPainter::RasterOp_SourceXorDestination;
    else if (rop == 0x33)
        picture.invertPixels();
    FPainter.setCompositionMode(mode);
    // Enlarged, a bitmap keeps its pixels square, unless the file asks for halftone; made
    // smaller, it is smoothed so that the destination's few pixels show it whole.
    const bool smaller = std::abs(full.m11() * full.m22() - full.m12() * full.m21()) < 1;
    FPainter.setRenderHint(QPainter::SmoothPixmapTransform, smaller || FState.StretchMode == 4);
    FPainter.setTransform(full);
    FPainter.drawImage(Source, picture, Source);
    FPainter.resetTransform();
}

void GdiPlayback::AlphaBlend(const QImage& Picture, const QRectF& Source, const QRectF& Box, int ConstantAlpha,
                             bool)
{
    FPainter.setOpacity(ConstantAlpha / 255.0);
    Blit(Picture, Source, Box, 0xCC0020);
    FPainter.setOpacity(1);
}

void GdiPlayback::GradientRectangle(const QRectF& Box, QRgb From, QRgb To, bool Vertical)
{
    const QTransform full = LogicalToDevice() * FDeviceToDestination;
    const QRectF box = Box.normalized();
    QLinearGradient gradient(full.map(box.topLeft()), full.map(Vertical ? box.bottomLeft() : box.topRight()));
    gradient.setColorAt(0, QColor(From));
    gradient.setColorAt(1, QColor(To));
    QPainterPath path;
    path.addRect(box);
    if (Prepare())
        FPainter.fillPath(Clamped(full.map(path)), gradient);
}

void GdiPlayback::GradientTriangle(const QPolygonF& Points, const QRgb Colors[3])
{
    const auto average = [&](int (*Channel)(QRgb)) {
        return (Channel(Colors[0]) + Channel(Colors[1]) + Channel(Colors[2])) / 3;
    };
    QPainterPath path;
    path.addPolygon(Points);
    path.closeSubpath();
    const QTransform full = LogicalToDevice() * FDeviceToDestination;
    if (Prepare())
        FPainter.fillPath(Clamped(full.map(path)), QColor(average(qRed), average(qGreen), average(qBlue)));
}

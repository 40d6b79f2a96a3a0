#pragma once
// The device context a metafile's records play into: mapping mode, window and viewport, world
// transform, the object table and the selected objects, the current path, clipping, text and
// drawing attributes, and the stack of saved states. The EMF and WMF readers decode their
// records and call it; it draws on the painter as vectors, in the destination's own pixels.
//
// Coordinates come in logical units. The page transform (window to viewport) and the world
// transform take them to device units, those of the picture's reference device; DeviceToDestination
// takes device units to the painter's coordinates. Every point is clamped before it reaches the
// painter, so that no file can overflow the rasterizer's fixed-point coordinates.

#include "gdiplus/metafile/GdiObjects.h"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRegion>
#include <QTransform>

#include <cstdint>
#include <vector>

namespace Gdi {
// Mapping modes.
inline constexpr int MapText = 1, MapLoMetric = 2, MapHiMetric = 3, MapLoEnglish = 4, MapHiEnglish = 5,
                     MapTwips = 6, MapIsotropic = 7, MapAnisotropic = 8;
// Region combinations.
inline constexpr int RegionAnd = 1, RegionOr = 2, RegionXor = 3, RegionDiff = 4, RegionCopy = 5;
// ExtTextOut options.
inline constexpr std::uint32_t TextOpaque = 0x2, TextClipped = 0x4, TextGlyphIndex = 0x10, TextNoRect = 0x100,
                               TextSmallChars = 0x200, TextPdy = 0x2000;
} // namespace Gdi

struct GdiState
{
    int MapMode = Gdi::MapText;
    QPointF WindowOrigin, ViewportOrigin;
    QSizeF WindowExtent{1, 1}, ViewportExtent{1, 1};
    QTransform World;

    GdiPen Pen;
    GdiBrush Brush;
    GdiFont Font;
    QVector<QRgb> Palette;

    std::uint32_t TextAlign = 0;
    int BackgroundMode = 2; // 1 transparent, 2 opaque
    QRgb BackgroundColor = 0xFFFFFFFF;
    QRgb TextColor = 0xFF000000;
    int Rop2 = 13;           // R2_COPYPEN
    int FillMode = 1;        // 1 alternate, 2 winding
    int StretchMode = 1;     // 4: halftone, smoothed; others pick pixels
    QPointF BrushOrigin;     // where patterns start, in device units
    bool Clockwise = false;  // the arc direction
    double MiterLimit = 10;
    QPointF Current;         // the current position, in logical units

    bool Clipped = false;
    QRegion Clip;            // of the destination, in quarter pixels, when Clipped

    bool InPath = false;
    QPainterPath Path;       // in device units
};

class GdiPlayback
{
public:
    // PixelsPerMm: the reference device's resolution, for the metric mapping modes.
    // Destination: the painter's rectangle outside which nothing is drawn.
    GdiPlayback(QPainter& Painter, const QTransform& DeviceToDestination, const QRectF& Destination,
                QSizeF PixelsPerMm);

    GdiState& State() { return FState; }
    QTransform LogicalToDevice() const;

    // Mapping. Extents of zero are refused, as the device context refuses them.
    void SetMapMode(int Mode);
    void SetWindowOrigin(QPointF At);
    void SetViewportOrigin(QPointF At);
    void SetWindowExtent(QSizeF Extent);
    void SetViewportExtent(QSizeF Extent);
    void SetWorldTransform(const QTransform& Transform);
    // Mode: 1 identity, 2 left-multiply, 3 right-multiply, 4 set.
    void ModifyWorldTransform(const QTransform& Transform, int Mode);

    // The object table.
    void ResetObjects(std::size_t Count);
    bool StoreObject(std::size_t Index, GdiObject Object);
    // The lowest free index, for formats that place new objects themselves; -1 when full.
    int FreeObjectIndex() const;
    void SelectObject(std::uint32_t Index);
    void DeleteObject(std::uint32_t Index);
    const GdiObject* Object(std::uint32_t Index) const;
    QRgb Color(std::uint32_t ColorRef) const;

    void SaveState();
    void RestoreState(int Which);

    // Figures. Points and rectangles in logical units; a rectangle's right and bottom edges are
    // its extent.
    void MoveTo(QPointF At);
    void LineTo(QPointF At);
    void Polyline(const QPolygonF& Points);
    void PolylineTo(const QPolygonF& Points);
    void Polygon(const QPolygonF& Points);
    void PolyPolygon(const std::vector<QPolygonF>& Polygons);
    void PolyPolyline(const std::vector<QPolygonF>& Polylines);
    void PolyBezier(const QPolygonF& Points, bool FromCurrent);
    void PolyDraw(const QPolygonF& Points, const std::uint8_t* Types);
    void Rectangle(const QRectF& Box);
    void RoundRect(const QRectF& Box, QSizeF Corner);
    void Ellipse(const QRectF& Box);
    enum class ArcKind { Arc, ArcTo, Chord, Pie };
    void Arc(ArcKind Kind, const QRectF& Box, QPointF Start, QPointF End);
    void AngleArc(QPointF Centre, double Radius, double Start, double Sweep);
    void SetPixel(QPointF At, QRgb Color);
    void FillRectangle(const QRectF& Box, const GdiBrush& Brush);

    // Paths.
    void BeginPath();
    void EndPath();
    void AbortPath();
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void WidenPath();
    void SelectClipPath(int Mode);

    // Clipping and regions, regions in device units.
    void IntersectClipRect(const QRectF& Box);
    void ExcludeClipRect(const QRectF& Box);
    void OffsetClip(QPointF By);
    void SelectClipRegion(const QPainterPath& Region, int Mode);
    void SelectClipRects(const std::vector<QRectF>& Region, int Mode);
    void ResetClip();
    void FillRegion(const QPainterPath& Region, const GdiBrush& Brush);
    void FrameRegion(const QPainterPath& Region, const GdiBrush& Brush, QSizeF Width);
    void InvertRegion(const QPainterPath& Region);

    // Text at Reference (logical units), with Dx the advance of each character in logical units
    // (empty: the font's own), Options the ExtTextOut options and Box their rectangle.
    void Text(QPointF Reference, const QString& Characters, const std::vector<double>& Dx, std::uint32_t Options,
              const QRectF& Box);
    void GlyphText(QPointF Reference, const std::vector<std::uint32_t>& Glyphs, const std::vector<double>& Dx,
                   std::uint32_t Options, const QRectF& Box);
    // Text in Bytes as the selected font's character set encodes it.
    QString Decode(const QByteArray& Bytes) const;

    // Pixels: Source of Picture into Box (logical units) with a ternary raster operation.
    // An empty Picture paints the brush or a constant, as the operation asks.
    void Blit(const QImage& Picture, const QRectF& Source, const QRectF& Box, std::uint32_t Operation);
    void AlphaBlend(const QImage& Picture, const QRectF& Source, const QRectF& Box, int ConstantAlpha,
                    bool PerPixelAlpha);
    void GradientRectangle(const QRectF& Box, QRgb From, QRgb To, bool Vertical);
    void GradientTriangle(const QPolygonF& Points, const QRgb Colors[3]);

private:
    void Draw(const QPainterPath& Logical, bool Fill, bool Stroke, bool Connect = false);
    void PaintDestination(const QPainterPath& Destination, bool Fill, bool Stroke, double PenScale);
    QPainterPath ToDestination(const QPainterPath& Device) const;
    QPainterPath Clamped(QPainterPath Path) const;
    QPen PenFor(double Scale) const;
    bool Prepare(QPainter::CompositionMode* Mode = nullptr);
    void FillWith(const QPainterPath& Destination, const GdiBrush& Brush);
    void SetClip(const QRegion& Clip);
    void ClipRect(const QRectF& Box, int Mode);
    void CombineClip(const QRegion& Region, int Mode);
    QRegion Everything() const;
    QRegion RegionOfRects(const std::vector<QRectF>& Device) const;
    QRegion RegionOfPath(const QPainterPath& Device) const;
    QPainterPath ArcPath(ArcKind Kind, const QRectF& Box, QPointF Start, QPointF End) const;
    bool TextScale(double Ascent, double Descent, double& Scale, double& Stretch) const;
    void DrawText(QPointF Reference, const QPainterPath& Glyphs, double Advance, double Ascent, double Descent,
                  const QTransform& GlyphsToText, std::uint32_t Options, const QRectF& Box);

    QPainter& FPainter;
    QTransform FDeviceToDestination;
    QRectF FDestination;
    QSizeF FPixelsPerMm;
    GdiState FState;
    std::vector<GdiState> FSaved;
    std::vector<GdiObject> FObjects;
    bool FClipDirty = true;
    std::int64_t FPatternBytes = 0;
};

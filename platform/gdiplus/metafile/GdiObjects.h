#pragma once
// The objects a metafile creates and selects into its device context: pens, brushes, fonts,
// palettes and regions, each as the records describe it.

#include <QImage>
#include <QPainterPath>
#include <QRgb>
#include <QString>
#include <QVector>

struct GdiPen
{
    std::uint32_t Style = 0;  // PS_* line style, end cap, join and type bits
    double Width = 0;         // in logical units; 0 is one device pixel
    QRgb Color = 0xFF000000;
};

struct GdiBrush
{
    std::uint32_t Style = 0;  // BS_SOLID, BS_NULL, BS_HATCHED, BS_PATTERN, BS_DIBPATTERN...
    QRgb Color = 0xFFFFFFFF;
    std::uint32_t Hatch = 0;  // HS_* for a hatched brush
    QImage Pattern;           // for a pattern brush
};

struct GdiFont
{
    int Height = 0;           // negative: the character height; positive: the cell height
    int Width = 0;
    int Escapement = 0;       // tenths of a degree, counterclockwise
    int Weight = 400;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    int CharSet = 0;
    QString Face;
};

struct GdiObject
{
    enum class Kind { Empty, Pen, Brush, Font, Palette, Region };
    GdiObject() = default;
    explicit GdiObject(Kind Of) : Type(Of) {}
    Kind Type = Kind::Empty;
    GdiPen Pen;
    GdiBrush Brush;
    GdiFont Font;
    QVector<QRgb> Palette;
    QPainterPath Region;      // in device units
};

// GDI's pen styles, brush styles and stock objects, as the records give them.
namespace Gdi {
inline constexpr std::uint32_t PenNull = 5;
inline constexpr std::uint32_t BrushSolid = 0, BrushNull = 1, BrushHatched = 2, BrushPattern = 3,
                               BrushDibPattern = 5, BrushDibPatternPt = 6;
inline constexpr std::uint32_t StockObject = 0x80000000u;
} // namespace Gdi

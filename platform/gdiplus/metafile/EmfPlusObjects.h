#pragma once
// The graphics objects that EMF+ records define and later drawing records use by their id: pens,
// brushes, paths, regions, images, fonts and string formats, read from the bytes of an object
// record into what Qt draws with.

#include <QBrush>
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

// Little-endian fields read one after another from a record's data. A read past the end gives
// zero and leaves the reader failed, so that a caller checks once, after the fields it needs.
class EmfPlusReader
{
public:
    EmfPlusReader(const std::uint8_t* Data, std::size_t Size) : FData(Data), FSize(Size) {}

    bool Ok() const { return FOk; }
    void Fail() { FOk = false; }
    std::size_t Left() const { return FOk ? FSize - FOffset : 0; }
    const std::uint8_t* Here() const { return FData + FOffset; }

    std::uint8_t U8();
    std::uint16_t U16();
    std::int16_t I16() { return static_cast<std::int16_t>(U16()); }
    std::uint32_t U32();
    std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
    // A float, finite and within the range where no transform of it overflows: not-a-number reads
    // as zero and anything larger as the limit.
    float F32();
    QColor Color() { return QColor::fromRgba(U32()); }
    // A point or rectangle as 16-bit integers (Compressed) or floats.
    QPointF Point(bool Compressed);
    QRectF Rect(bool Compressed);
    // The relative form of a point: 7 or 15 bits each way, added to Previous.
    QPointF RelativePoint(QPointF Previous);
    QTransform Matrix();
    // The next Count bytes, or null (and failed) when there are fewer.
    const std::uint8_t* Take(std::size_t Count);
    bool Skip(std::size_t Count) { return Take(Count) != nullptr || Count == 0; }
    // Count UTF-16 code units.
    QString Utf16(std::size_t Count);

private:
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FOffset = 0;
    bool FOk = true;
};

// Coordinates past this are clamped: far beyond any page, and small enough that every product of
// a coordinate and a transform's factor stays finite.
inline constexpr float EmfPlusCoordinateLimit = 1.0e7f;

// Points of a drawing record: Count of them, compressed, relative or as floats, as its flags say.
// Empty, with the reader failed, when the record holds fewer.
std::vector<QPointF> ReadEmfPlusPoints(EmfPlusReader& Reader, std::uint32_t Count, bool Compressed, bool Relative);

struct EmfPlusBrush
{
    QBrush Brush;
    // Hatch patterns lie on the device's pixels, whatever the transform.
    bool OnDevice = false;
    // A path gradient paints only inside its boundary.
    std::optional<QPainterPath> Boundary;
};

// A line cap of its own: shapes in a frame whose origin is the line's end, y pointing on along
// the line and units of the pen's width, filled or stroked with the pen's brush; the line stops
// Inset widths short of its end.
struct EmfPlusCustomCap
{
    QPainterPath Fill;
    QPainterPath Line;
    float Inset = 0;
    float WidthScale = 1;
};

struct EmfPlusPen
{
    QPen Pen; // its width in the units below, set when drawing
    std::uint32_t Unit = 0;
    float Width = 1;
    bool Inset = false; // drawn inside the shapes it outlines rather than centred on them
    std::optional<EmfPlusCustomCap> StartCap, EndCap;
    EmfPlusBrush Brush;
};

struct EmfPlusRegion
{
    bool Infinite = false;
    QPainterPath Path;
};

struct EmfPlusImage
{
    QImage Bitmap;
    // An embedded metafile's bytes, for PlayMetafile.
    QByteArray Metafile;
    bool MetafileIsWmf = false;
    QSizeF Size() const { return Bitmap.isNull() ? QSizeF() : QSizeF(Bitmap.size()); }
};

struct EmfPlusFont
{
    QString Family;
    float EmSize = 12;
    std::uint32_t Unit = 0;
    bool Bold = false, Italic = false, Underline = false, Strikeout = false;
};

struct EmfPlusStringFormat
{
    std::uint32_t Flags = 0;
    std::uint32_t Alignment = 0; // near, centre, far
    std::uint32_t LineAlignment = 0;
};

struct EmfPlusImageAttributes
{
};

using EmfPlusObject = std::variant<std::monostate, EmfPlusBrush, EmfPlusPen, QPainterPath, EmfPlusRegion,
                                   EmfPlusImage, EmfPlusFont, EmfPlusStringFormat, EmfPlusImageAttributes>;

// The object of type Type (1 brush ... 8 image attributes) in Data; the empty object when the
// bytes do not hold one this player understands. An image counts its pixels against Budget
// (bytes still free) and takes them off; a region its combining against Work.
EmfPlusObject ReadEmfPlusObject(std::uint32_t Type, const std::uint8_t* Data, std::size_t Size,
                                std::int64_t& Budget, std::int64_t& Work);

// A path's points and types.
std::optional<QPainterPath> ReadEmfPlusPath(EmfPlusReader& Reader);

// A region's tree of rectangles and paths, combined.
std::optional<EmfPlusRegion> ReadEmfPlusRegion(EmfPlusReader& Reader, std::int64_t& Work);

// Combines two regions as a clip or region combine mode says (0 replace, 1 intersect, 2 union,
// 3 exclusive or, 4 exclude, 5 complement); nothing when the paths are too large to combine, or
// their elements more than Work has left. Combining costs more than the paths' size, and a file
// can combine one large path many times over: Work bounds what one file spends on it.
std::optional<EmfPlusRegion> CombineEmfPlusRegions(const EmfPlusRegion& Left, const EmfPlusRegion& Right,
                                                   std::uint32_t Mode, std::int64_t& Work);

// The elements of paths one file may combine, all told.
inline constexpr std::int64_t EmfPlusCombineWork = std::int64_t{1} << 21;

// The cardinal spline through Points with Tension, closed or open; for an open one only the
// segments from Offset, Segments of them.
QPainterPath EmfPlusCurve(const std::vector<QPointF>& Points, float Tension, bool Closed, std::size_t Offset,
                          std::size_t Segments);

// An arc's path on the ellipse in Box, from StartAngle through SweepAngle (degrees, clockwise on
// the page), its angles those of the rays from the centre.
void EmfPlusArc(QPainterPath& Path, const QRectF& Box, float StartAngle, float SweepAngle, bool MoveFirst);

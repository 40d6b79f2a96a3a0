#include "gdiplus/metafile/EmfPlusObjects.h"

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/metafile/EmbeddedPicture.h"

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

std::uint8_t EmfPlusReader::U8()
{
    const std::uint8_t* at = Take(1);
    return at ? at[0] : 0;
}

std::uint16_t EmfPlusReader::U16()
{
    const std::uint8_t* at = Take(2);
    return at ? static_cast<std::uint16_t>(at[0] | at[1] << 8) : 0;
}

std::uint32_t EmfPlusReader::U32()
{
    const std::uint8_t* at = Take(4);
    return at ? std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
                    std::uint32_t{at[3]} << 24
              : 0;
}

float EmfPlusReader::F32()
{
    const std::uint32_t bits = U32();
    float value;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isnan(value))
        return 0;
    return std::clamp(value, -EmfPlusCoordinateLimit, EmfPlusCoordinateLimit);
}

QPointF EmfPlusReader::Point(bool Compressed)
{
    if (Compressed) {
        const qreal x = I16();
        return {x, static_cast<qreal>(I16())};
    }
    const qreal x = F32();
    return {x, static_cast<qreal>(F32())};
}

QRectF EmfPlusReader::Rect(bool Compressed)
{
    const QPointF corner = Point(Compressed);
    const QPointF size = Point(Compressed);
    return {corner.x(), corner.y(), size.x(), size.y()};
}

QPointF EmfPlusReader::RelativePoint(QPointF Previous)
{
    // Each coordinate is one byte of 7 signed bits, or, with the top bit set, two bytes of 15.
    const auto coordinate = [this]() -> qreal {
        const std::uint8_t first = U8();
        if (!(first & 0x80))
            return (first & 0x40) ? static_cast<int>(first) - 0x80 : first;
        const int value = (first & 0x7F) << 8 | U8();
        return (value & 0x4000) ? value - 0x8000 : value;
    };
    const qreal dx = coordinate();
    const qreal dy = coordinate();
    const auto clamp = [](qreal Value) {
        return std::clamp<qreal>(Value, -EmfPlusCoordinateLimit, EmfPlusCoordinateLimit);
    };
    return {clamp(Previous.x() + dx), clamp(Previous.y() + dy)};
}

QTransform EmfPlusReader::Matrix()
{
    // Factors past this would overflow once multiplied by coordinates and by each other.
    constexpr float limit = 1.0e6f;
    float m[6];
    for (float& value : m)
        value = F32();
    for (int i = 0; i < 4; ++i)
        m[i] = std::clamp(m[i], -limit, limit);
    return {m[0], m[1], m[2], m[3], m[4], m[5]};
}

const std::uint8_t* EmfPlusReader::Take(std::size_t Count)
{
    if (!FOk || Count > FSize - FOffset) {
        FOk = false;
        return nullptr;
    }
    const std::uint8_t* at = FData + FOffset;
    FOffset += Count;
    return at;
}

QString EmfPlusReader::Utf16(std::size_t Count)
{
    if (Count > Left() / 2) {
        Fail();
        return {};
    }
    QString text(static_cast<qsizetype>(Count), Qt::Uninitialized);
    for (std::size_t i = 0; i < Count; ++i)
        text[static_cast<qsizetype>(i)] = QChar(U16());
    return text;
}

std::vector<QPointF> ReadEmfPlusPoints(EmfPlusReader& Reader, std::uint32_t Count, bool Compressed, bool Relative)
{
    // The smallest a point can be: two bytes relative, four compressed, eight as floats.
    const std::size_t least = Relative ? 2 : Compressed ? 4 : 8;
    if (Count > Reader.Left() / least) {
        Reader.Fail();
        return {};
    }
    std::vector<QPointF> points;
    points.reserve(Count);
    QPointF previous;
    for (std::uint32_t i = 0; i < Count && Reader.Ok(); ++i) {
        previous = Relative ? Reader.RelativePoint(previous) : Reader.Point(Compressed);
        points.push_back(previous);
    }
    if (!Reader.Ok())
        points.clear();
    return points;
}

namespace {

// The flags of a path's points, and those of its drawing records.
constexpr std::uint32_t PathCompressed = 0x4000, PathRunLengths = 0x1000, PathRelative = 0x0800;

// Deeper trees of regions than this are refused, so that reading one cannot exhaust the stack.
constexpr int RegionDepthLimit = 64;
// Combining paths costs more than linearly in their elements: larger ones are refused.
constexpr int CombineElementLimit = 4000;

QRectF EverywhereRect()
{
    constexpr qreal far = EmfPlusCoordinateLimit * 4;
    return {-far, -far, 2 * far, 2 * far};
}

std::optional<EmfPlusImage> ReadImage(EmfPlusReader& Reader, std::int64_t& Budget);

QImage BitmapOfPixels(EmfPlusReader& Reader, std::int32_t Width, std::int32_t Height, std::int32_t Stride,
                      std::uint32_t Format, std::int64_t& Budget)
{
    // The pixel formats read here, as the picture they make: opaque or with alpha.
    QImage::Format made;
    switch (Format) {
    case 0x00022009: // 32 bits, no alpha
    case 0x00021808: // 24 bits
    case 0x00021005: // 16 bits, 5-5-5
    case 0x00021006: // 16 bits, 5-6-5
    case 0x00101004: made = QImage::Format_RGB32; break; // 16-bit grey
    case 0x0026200A: // 32 bits with alpha
    case 0x000E200B: // the same, premultiplied
    case 0x00061007: // 16 bits, 1-5-5-5
    case 0x00030101: // indexed: 1, 4 and 8 bits
    case 0x00030402:
    case 0x00030803: made = QImage::Format_ARGB32; break;
    default: return {};
    }
    const int bits = static_cast<int>(Format >> 8 & 0xFF);
    QList<QRgb> palette;
    if (Format & 0x00010000) {
        Reader.U32(); // palette flags
        const std::uint32_t count = Reader.U32();
        if (count > 256 || count > Reader.Left() / 4)
            return {};
        for (std::uint32_t i = 0; i < count; ++i)
            palette.push_back(Reader.U32());
    }
    // The rows must be there, so that a picture's size is bounded by its record's.
    const std::int64_t rowBytes = (std::int64_t{Width} * bits + 7) / 8;
    if (Stride < rowBytes || !Reader.Ok())
        return {};
    if ((std::int64_t{Height} - 1) * Stride + rowBytes > static_cast<std::int64_t>(Reader.Left()))
        return {};
    QString unused;
    const std::int64_t bytes = PictureBytes(Width, Height);
    if (!WithinDecodeBudget(bytes, QString(), unused) || bytes > Budget)
        return {};
    const std::uint8_t* pixels = Reader.Here();
    QImage image(Width, Height, made);
    if (image.isNull())
        return {};
    const auto colour = [&palette](unsigned Index) { return Index < palette.size() ? palette[Index] : 0xFF000000u; };
    const auto expand5 = [](unsigned Value) { return (Value << 3) | (Value >> 2); };
    for (int y = 0; y < Height; ++y) {
        const std::uint8_t* row = pixels + std::int64_t{y} * Stride;
        auto* out = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const std::uint8_t* at = row + std::int64_t{x} * bits / 8;
            const unsigned word = bits == 16 ? unsigned{at[0]} | unsigned{at[1]} << 8 : 0;
            switch (Format) {
            case 0x0026200A:
            case 0x000E200B: out[x] = qRgba(at[2], at[1], at[0], at[3]); break;
            case 0x00022009:
            case 0x00021808: out[x] = qRgb(at[2], at[1], at[0]); break;
            case 0x00021005:
                out[x] = qRgb(expand5(word >> 10 & 31), expand5(word >> 5 & 31), expand5(word & 31));
                break;
            case 0x00061007:
                out[x] = qRgba(expand5(word >> 10 & 31), expand5(word >> 5 & 31), expand5(word & 31),
                               (word & 0x8000) ? 255 : 0);
                break;
            case 0x00021006:
                out[x] = qRgb(expand5(word >> 11 & 31), (word >> 5 & 63) << 2 | (word >> 9 & 3), expand5(word & 31));
                break;
            case 0x00101004: out[x] = qRgb(at[1], at[1], at[1]); break;
            case 0x00030101: out[x] = colour(at[0] >> (7 - (x & 7)) & 1); break;
            case 0x00030402: out[x] = colour((x & 1) ? at[0] & 15 : at[0] >> 4); break;
            default: out[x] = colour(at[0]); break;
            }
        }
    }
    Budget -= bytes;
    return image.format() == QImage::Format_RGB32 ? image : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

std::optional<EmfPlusImage> ReadImage(EmfPlusReader& Reader, std::int64_t& Budget)
{
    Reader.U32(); // version
    const std::uint32_t type = Reader.U32();
    EmfPlusImage image;
    if (type == 1) {
        const std::int32_t width = Reader.I32(), height = Reader.I32(), stride = Reader.I32();
        const std::uint32_t format = Reader.U32();
        const std::uint32_t kind = Reader.U32();
        if (!Reader.Ok())
            return std::nullopt;
        if (kind == 1) {
            const std::size_t size = Reader.Left();
            const QByteArray file(reinterpret_cast<const char*>(Reader.Take(size)), static_cast<qsizetype>(size));
            QString explanation;
            image.Bitmap = DecodeEmbeddedPicture(file, explanation);
            const std::int64_t bytes = image.Bitmap.sizeInBytes();
            if (bytes > Budget)
                image.Bitmap = QImage();
            else
                Budget -= bytes;
        } else if (width > 0 && height > 0) {
            image.Bitmap = BitmapOfPixels(Reader, width, height, stride, format, Budget);
        }
        if (image.Bitmap.isNull())
            return std::nullopt;
        return image;
    }
    if (type == 2) {
        const std::uint32_t kind = Reader.U32();
        const std::uint32_t size = Reader.U32();
        const std::uint8_t* data = Reader.Take(size);
        if (!data || kind < 1 || kind > 5)
            return std::nullopt;
        image.Metafile = QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
        image.MetafileIsWmf = kind <= 2;
        return image;
    }
    return std::nullopt;
}

Qt::PenCapStyle CapStyle(std::uint32_t Cap)
{
    switch (Cap) {
    case 1: return Qt::SquareCap;
    case 2: return Qt::RoundCap;
    default: return Qt::FlatCap;
    }
}

// The shape of a triangle cap or an anchor, in the frame of a custom cap: a triangle half a width
// beyond the end; squares, circles and diamonds two widths across on the end; an arrow two widths
// long and wide with its point at the end, the line stopping a width short of it.
std::optional<EmfPlusCustomCap> AnchorCap(std::uint32_t Cap)
{
    EmfPlusCustomCap cap;
    switch (Cap) {
    case 3: cap.Fill.addPolygon(QPolygonF({{-0.5, 0}, {0, 0.5}, {0.5, 0}})); break;
    case 0x11: cap.Fill.addRect(QRectF(-1, -1, 2, 2)); break;
    case 0x12: cap.Fill.addEllipse(QRectF(-1, -1, 2, 2)); break;
    case 0x13: cap.Fill.addPolygon(QPolygonF({{0, -1}, {1, 0}, {0, 1}, {-1, 0}})); break;
    case 0x14:
        cap.Fill.addPolygon(QPolygonF({{-1, -2}, {0, 0}, {1, -2}}));
        cap.Inset = 1;
        break;
    default: return std::nullopt;
    }
    cap.Fill.closeSubpath();
    return cap;
}

QGradient::Spread SpreadOf(std::uint32_t Wrap)
{
    switch (Wrap) {
    case 0: return QGradient::RepeatSpread;
    case 4: return QGradient::PadSpread;
    default: return QGradient::ReflectSpread;
    }
}

// An 8 x 8 pattern of the hatch style: lines for the six plain styles, an ordered dither for the
// percentages, and for the rest the plain style or density nearest to it.
QImage HatchPattern(std::uint32_t Style, QColor Fore, QColor Back)
{
    static constexpr int bayer[8][8] = {
        {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
        {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
        {15, 47, 7, 39, 13, 45, 5, 37},  {63, 31, 55, 23, 61, 29, 53, 21}};
    static constexpr int percent[12] = {5, 10, 20, 25, 30, 40, 50, 60, 70, 75, 80, 90};
    QImage pattern(8, 8, QImage::Format_ARGB32_Premultiplied);
    const QRgb fore = Fore.rgba(), back = Back.rgba();
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            bool on;
            std::uint32_t style = Style;
            // Light, dark, wide and dashed variants of the lines count as the lines.
            if (style >= 18 && style <= 29)
                style = (style - 18) % 4 < 2 ? 2 + (style - 18) % 2 : 2 + (style - 18) % 2;
            else if (style >= 30 && style <= 35)
                style = style % 2 ? 0 : 1;
            else if (style > 35)
                style = style % 2 ? 4 : 5;
            switch (style) {
            case 0: on = y == 0; break;
            case 1: on = x == 0; break;
            case 2: on = x == y; break;
            case 3: on = x == 7 - y; break;
            case 4: on = x == 0 || y == 0; break;
            case 5: on = x == y || x == 7 - y; break;
            default: on = bayer[y][x] * 100 < percent[std::min<std::uint32_t>(style - 6, 11)] * 64; break;
            }
            pattern.setPixel(x, y, qPremultiply(on ? fore : back));
        }
    return pattern;
}

std::optional<EmfPlusBrush> ReadBrush(EmfPlusReader& Reader, std::int64_t& Budget)
{
    Reader.U32(); // version
    const std::uint32_t type = Reader.U32();
    EmfPlusBrush brush;
    switch (type) {
    case 0: brush.Brush = QBrush(Reader.Color()); break;
    case 1: {
        const std::uint32_t style = Reader.U32();
        const QColor fore = Reader.Color(), back = Reader.Color();
        brush.Brush = QBrush(HatchPattern(style, fore, back));
        brush.OnDevice = true;
        break;
    }
    case 2: {
        const std::uint32_t flags = Reader.U32();
        const std::uint32_t wrap = Reader.U32();
        const QTransform transform = (flags & 0x02) ? Reader.Matrix() : QTransform();
        const std::optional<EmfPlusImage> image = ReadImage(Reader, Budget);
        if (!image || image->Bitmap.isNull())
            return std::nullopt;
        QImage tile = image->Bitmap;
        // A tile flipped each way is the tile beside its mirror images.
        const bool flipX = wrap == 1 || wrap == 3, flipY = wrap == 2 || wrap == 3;
        if ((flipX || flipY) && PictureBytes(tile.width() * 2, tile.height() * 2) <= Budget) {
            QImage twice(tile.width() * (flipX ? 2 : 1), tile.height() * (flipY ? 2 : 1), tile.format());
            twice.fill(Qt::transparent);
            QPainter painter(&twice);
            painter.drawImage(0, 0, tile);
            if (flipX)
                painter.drawImage(tile.width(), 0, tile.mirrored(true, false));
            if (flipY)
                painter.drawImage(0, tile.height(), tile.mirrored(false, true));
            if (flipX && flipY)
                painter.drawImage(tile.width(), tile.height(), tile.mirrored(true, true));
            painter.end();
            tile = twice;
            Budget -= PictureBytes(tile.width(), tile.height());
        }
        brush.Brush = QBrush(tile);
        brush.Brush.setTransform(transform);
        break;
    }
    case 3: {
        const std::uint32_t flags = Reader.U32();
        const std::uint32_t wrap = Reader.U32();
        const QColor centre = Reader.Color();
        const QPointF centrePoint = Reader.Point(false);
        const std::uint32_t count = Reader.U32();
        if (count > Reader.Left() / 4)
            return std::nullopt;
        // The surrounding colours blend into one: the edge of the radial gradient below.
        std::int64_t red = 0, green = 0, blue = 0, alpha = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            const QColor colour = Reader.Color();
            red += colour.red(), green += colour.green(), blue += colour.blue(), alpha += colour.alpha();
        }
        const auto mean = [count](std::int64_t Sum) { return static_cast<int>(Sum / count); };
        const QColor surround = count ? QColor(mean(red), mean(green), mean(blue), mean(alpha)) : centre;
        QPainterPath boundary;
        if (flags & 0x01) {
            const std::uint32_t size = Reader.U32();
            const std::uint8_t* data = Reader.Take(size);
            if (!data)
                return std::nullopt;
            EmfPlusReader pathReader(data, size);
            const std::optional<QPainterPath> path = ReadEmfPlusPath(pathReader);
            if (!path)
                return std::nullopt;
            boundary = *path;
        } else {
            const std::vector<QPointF> points = ReadEmfPlusPoints(Reader, Reader.U32(), false, false);
            if (!Reader.Ok())
                return std::nullopt;
            boundary.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
            boundary.closeSubpath();
        }
        const QTransform transform = (flags & 0x02) ? Reader.Matrix() : QTransform();
        // A radial gradient over the ellipse around the boundary, from the centre colour at the
        // centre point to the surrounding colour at the edge.
        const QRectF box = boundary.boundingRect();
        if (!Reader.Ok() || box.width() <= 0 || box.height() <= 0)
            return std::nullopt;
        const qreal rx = box.width() / 2 * std::numbers::sqrt2, ry = box.height() / 2 * std::numbers::sqrt2;
        QRadialGradient gradient(QPointF(0, 0), 1,
                                 QPointF((centrePoint.x() - box.center().x()) / rx,
                                         (centrePoint.y() - box.center().y()) / ry));
        gradient.setColorAt(0, centre);
        gradient.setColorAt(1, surround);
        gradient.setSpread(QGradient::PadSpread);
        (void)wrap;
        brush.Brush = QBrush(gradient);
        brush.Brush.setTransform(QTransform::fromScale(rx, ry) *
                                 QTransform::fromTranslate(box.center().x(), box.center().y()) * transform);
        brush.Boundary = transform.map(boundary);
        break;
    }
    case 4: {
        const std::uint32_t flags = Reader.U32();
        const std::uint32_t wrap = Reader.U32();
        const QRectF rect = Reader.Rect(false);
        const QColor start = Reader.Color(), end = Reader.Color();
        Reader.U32();
        Reader.U32();
        const QTransform transform = (flags & 0x02) ? Reader.Matrix() : QTransform();
        QLinearGradient gradient(rect.topLeft(), rect.topRight());
        if (rect.width() == 0)
            gradient.setFinalStop(rect.right() + 1e-3, rect.top());
        gradient.setColorAt(0, start);
        gradient.setColorAt(1, end);
        // A blend: its positions, then at each a colour of its own or a factor from start to end.
        const auto blend = [&](auto&& ColourAt) {
            const std::uint32_t count = Reader.U32();
            if (count > Reader.Left() / 8)
                return false;
            std::vector<float> positions(count);
            for (float& position : positions)
                position = Reader.F32();
            QGradientStops stops;
            for (std::uint32_t i = 0; i < count; ++i)
                stops.push_back({std::clamp<qreal>(positions[i], 0, 1), ColourAt()});
            std::stable_sort(stops.begin(), stops.end(),
                             [](const QGradientStop& A, const QGradientStop& B) { return A.first < B.first; });
            if (!stops.isEmpty())
                gradient.setStops(stops);
            return true;
        };
        if (flags & 0x04) {
            if (!blend([&] { return Reader.Color(); }))
                return std::nullopt;
        } else if (flags & 0x08) {
            const auto factorColour = [&] {
                const qreal factor = std::clamp<qreal>(Reader.F32(), 0, 1);
                const auto mix = [factor](int A, int B) { return static_cast<int>(std::lround(A + (B - A) * factor)); };
                return QColor(mix(start.red(), end.red()), mix(start.green(), end.green()),
                              mix(start.blue(), end.blue()), mix(start.alpha(), end.alpha()));
            };
            if (!blend(factorColour))
                return std::nullopt;
        }
        gradient.setSpread(SpreadOf(wrap));
        brush.Brush = QBrush(gradient);
        brush.Brush.setTransform(transform);
        break;
    }
    default: return std::nullopt;
    }
    if (!Reader.Ok())
        return std::nullopt;
    return brush;
}

// A custom line cap (its size, then the cap): the default kind with its fill and line paths, or
// an adjustable arrow; nothing for what does not read.
std::optional<EmfPlusCustomCap> ReadCustomCap(EmfPlusReader& Reader)
{
    const std::uint32_t size = Reader.U32();
    const std::uint8_t* data = Reader.Take(size);
    if (!data)
        return std::nullopt;
    EmfPlusReader cap(data, size);
    cap.U32(); // version
    const std::uint32_t type = cap.U32();
    EmfPlusCustomCap custom;
    if (type == 0) {
        const std::uint32_t flags = cap.U32();
        cap.U32(); // base cap
        custom.Inset = cap.F32();
        cap.Skip(16); // stroke caps, join and miter limit
        custom.WidthScale = cap.F32();
        cap.Skip(16); // hot spots
        const auto path = [&cap]() {
            const std::uint32_t length = cap.U32();
            const std::uint8_t* bytes = cap.Take(length);
            if (!bytes)
                return QPainterPath();
            EmfPlusReader pathReader(bytes, length);
            return ReadEmfPlusPath(pathReader).value_or(QPainterPath());
        };
        if (flags & 1)
            custom.Fill = path();
        if (flags & 2)
            custom.Line = path();
    } else if (type == 1) {
        const float width = cap.F32(), height = cap.F32(), middle = cap.F32();
        const bool filled = cap.U32();
        cap.Skip(16); // line caps, join and miter limit
        custom.WidthScale = cap.F32();
        // The arrow's point at the line's end, its barbs Height back and Width apart.
        QPainterPath arrow;
        arrow.moveTo(-width / 2, -height);
        arrow.lineTo(0, 0);
        arrow.lineTo(width / 2, -height);
        if (filled) {
            arrow.lineTo(0, -height + middle);
            arrow.closeSubpath();
            custom.Fill = arrow;
        } else {
            custom.Line = arrow;
        }
    } else {
        return std::nullopt;
    }
    if (!cap.Ok())
        return std::nullopt;
    custom.Inset = std::clamp(custom.Inset, 0.0f, 100.0f);
    custom.WidthScale = std::clamp(custom.WidthScale, 0.0f, 100.0f);
    return custom;
}

std::optional<EmfPlusPen> ReadPen(EmfPlusReader& Reader, std::int64_t& Budget)
{
    Reader.U32(); // version
    Reader.U32(); // type
    const std::uint32_t flags = Reader.U32();
    EmfPlusPen pen;
    pen.Unit = Reader.U32();
    pen.Width = std::fabs(Reader.F32());
    QPen& qpen = pen.Pen;
    qpen.setCapStyle(Qt::FlatCap);
    qpen.setJoinStyle(Qt::SvgMiterJoin);
    qpen.setMiterLimit(10);
    if (flags & 0x0001)
        Reader.Matrix();
    // Qt has one cap for both ends: the start's, or the end's when only it is given. Triangles
    // and anchors are shapes at the ends.
    if (flags & 0x0002) {
        const std::uint32_t start = Reader.U32();
        qpen.setCapStyle(CapStyle(start));
        pen.StartCap = AnchorCap(start);
    }
    if (flags & 0x0004) {
        const std::uint32_t end = Reader.U32();
        if (!(flags & 0x0002))
            qpen.setCapStyle(CapStyle(end));
        pen.EndCap = AnchorCap(end);
    }
    if (flags & 0x0008) {
        switch (Reader.U32()) {
        case 1: qpen.setJoinStyle(Qt::BevelJoin); break;
        case 2: qpen.setJoinStyle(Qt::RoundJoin); break;
        case 3: qpen.setJoinStyle(Qt::MiterJoin); break;
        default: qpen.setJoinStyle(Qt::SvgMiterJoin); break;
        }
    }
    if (flags & 0x0010)
        qpen.setMiterLimit(std::clamp<qreal>(Reader.F32(), 1, 1000));
    std::uint32_t style = 0;
    if (flags & 0x0020)
        style = Reader.U32();
    Qt::PenCapStyle dashCap = Qt::FlatCap;
    if (flags & 0x0040)
        dashCap = Reader.U32() == 2 ? Qt::RoundCap : Qt::FlatCap;
    qreal dashOffset = 0;
    if (flags & 0x0080)
        dashOffset = Reader.F32();
    QList<qreal> dashes;
    if (flags & 0x0100) {
        const std::uint32_t count = Reader.U32();
        if (count > Reader.Left() / 4)
            return std::nullopt;
        for (std::uint32_t i = 0; i < count; ++i)
            dashes.push_back(std::clamp<qreal>(Reader.F32(), 0.01, 1000));
    }
    if (flags & 0x0200)
        pen.Inset = Reader.U32() == 1;
    if (flags & 0x0400) {
        const std::uint32_t count = Reader.U32();
        if (count > Reader.Left() / 4)
            return std::nullopt;
        Reader.Skip(std::size_t{count} * 4);
    }
    if (flags & 0x0800)
        pen.StartCap = ReadCustomCap(Reader);
    if (flags & 0x1000)
        pen.EndCap = ReadCustomCap(Reader);
    switch (style) {
    case 1: dashes = {3, 1}; break;
    case 2: dashes = {1, 1}; break;
    case 3: dashes = {3, 1, 1, 1}; break;
    case 4: dashes = {3, 1, 1, 1, 1, 1}; break;
    case 5: break;
    default: dashes.clear(); break;
    }
    if (dashes.size() % 2)
        dashes.append(dashes); // an odd pattern repeats with its dashes and gaps swapped
    if (!dashes.isEmpty() && dashes.size() <= 1024) {
        qpen.setDashPattern(dashes);
        qpen.setDashOffset(dashOffset);
        if (dashCap == Qt::RoundCap)
            qpen.setCapStyle(Qt::RoundCap);
    }
    const std::optional<EmfPlusBrush> brush = ReadBrush(Reader, Budget);
    if (!brush || !Reader.Ok())
        return std::nullopt;
    pen.Brush = *brush;
    return pen;
}

std::optional<EmfPlusRegion> ReadRegionNode(EmfPlusReader& Reader, int Depth, std::int64_t& Work)
{
    if (Depth > RegionDepthLimit)
        return std::nullopt;
    const std::uint32_t type = Reader.U32();
    if (!Reader.Ok())
        return std::nullopt;
    EmfPlusRegion region;
    switch (type) {
    case 0x10000000: region.Path.addRect(Reader.Rect(false).normalized()); break;
    case 0x10000001: {
        const std::uint32_t size = Reader.U32();
        const std::uint8_t* data = Reader.Take(size);
        if (!data)
            return std::nullopt;
        EmfPlusReader pathReader(data, size);
        std::optional<QPainterPath> path = ReadEmfPlusPath(pathReader);
        if (!path)
            return std::nullopt;
        region.Path = *path;
        break;
    }
    case 0x10000002: break;
    case 0x10000003: region.Infinite = true; break;
    case 1:
    case 2:
    case 3:
    case 4:
    case 5: {
        const std::optional<EmfPlusRegion> left = ReadRegionNode(Reader, Depth + 1, Work);
        if (!left)
            return std::nullopt;
        const std::optional<EmfPlusRegion> right = ReadRegionNode(Reader, Depth + 1, Work);
        if (!right)
            return std::nullopt;
        return CombineEmfPlusRegions(*left, *right, type, Work);
    }
    default: return std::nullopt;
    }
    if (!Reader.Ok())
        return std::nullopt;
    return region;
}

} // namespace

std::optional<QPainterPath> ReadEmfPlusPath(EmfPlusReader& Reader)
{
    Reader.U32(); // version
    const std::uint32_t count = Reader.U32();
    const std::uint32_t flags = Reader.U32();
    const std::vector<QPointF> points =
        ReadEmfPlusPoints(Reader, count, flags & PathCompressed, flags & PathRelative);
    if (!Reader.Ok())
        return std::nullopt;
    std::vector<std::uint8_t> types;
    types.reserve(count);
    if (flags & PathRunLengths) {
        while (types.size() < count) {
            const std::uint8_t run = Reader.U8() & 0x3F;
            const std::uint8_t type = Reader.U8();
            if (!Reader.Ok())
                return std::nullopt;
            types.insert(types.end(), std::min<std::size_t>(run, count - types.size()), type);
        }
    } else {
        const std::uint8_t* at = Reader.Take(count);
        if (!at)
            return std::nullopt;
        types.assign(at, at + count);
    }
    QPainterPath path;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const std::uint8_t type = types[i] & 0x07;
        if (type == 0 || path.elementCount() == 0) {
            path.moveTo(points[i]);
        } else if (type == 3 && i + 2 < points.size()) {
            path.cubicTo(points[i], points[i + 1], points[i + 2]);
            i += 2;
        } else {
            path.lineTo(points[i]);
        }
        if (types[i] & 0x80)
            path.closeSubpath();
    }
    return path;
}

std::optional<EmfPlusRegion> ReadEmfPlusRegion(EmfPlusReader& Reader, std::int64_t& Work)
{
    Reader.U32(); // version
    Reader.U32(); // node count: the tree itself says where it ends
    return ReadRegionNode(Reader, 0, Work);
}

std::optional<EmfPlusRegion> CombineEmfPlusRegions(const EmfPlusRegion& Left, const EmfPlusRegion& Right,
                                                   std::uint32_t Mode, std::int64_t& Work)
{
    if (Mode == 0)
        return Right;
    EmfPlusRegion result;
    // The trivial cases of an infinite region need no path operation.
    if (Mode == 1 && (Left.Infinite || Right.Infinite))
        return Left.Infinite ? Right : Left;
    if (Mode == 2 && (Left.Infinite || Right.Infinite)) {
        result.Infinite = true;
        return result;
    }
    if ((Mode == 4 && Right.Infinite) || (Mode == 5 && Left.Infinite))
        return result;
    QPainterPath everywhere;
    everywhere.addRect(EverywhereRect());
    const QPainterPath& left = Left.Infinite ? everywhere : Left.Path;
    const QPainterPath& right = Right.Infinite ? everywhere : Right.Path;
    // A path without area (empty, or flat beside the other) needs no operation either, and Qt's
    // clipper does not take one.
    const QRectF box = left.boundingRect().united(right.boundingRect());
    const auto flat = [&box](const QPainterPath& Path) {
        const QRectF bounds = Path.boundingRect();
        return Path.isEmpty() || !(bounds.width() > box.width() * 1e-9) || !(bounds.height() > box.height() * 1e-9);
    };
    const bool leftFlat = flat(left), rightFlat = flat(right);
    if (leftFlat || rightFlat) {
        switch (Mode) {
        case 2:
        case 3: result.Path = leftFlat ? (rightFlat ? QPainterPath() : right) : left; break;
        case 4: result.Path = leftFlat ? QPainterPath() : left; break;
        case 5: result.Path = rightFlat ? QPainterPath() : right; break;
        default: break;
        }
        return result;
    }
    const int elements = left.elementCount() + right.elementCount();
    if (elements > CombineElementLimit || elements > Work)
        return std::nullopt;
    Work -= elements;
    // The operation on the paths scaled to a square of a thousand units each way, where the
    // clipper's tolerances hold whatever size the paths have, and the result scaled back.
    const QTransform normal = QTransform::fromTranslate(-box.x(), -box.y()) *
                              QTransform::fromScale(1000 / box.width(), 1000 / box.height());
    const QPainterPath a = normal.map(left), b = normal.map(right);
    switch (Mode) {
    case 1: result.Path = a.intersected(b); break;
    case 2: result.Path = a.united(b); break;
    case 3: result.Path = a.subtracted(b).united(b.subtracted(a)); break;
    case 4: result.Path = a.subtracted(b); break;
    case 5: result.Path = b.subtracted(a); break;
    default: return std::nullopt;
    }
    result.Path = normal.inverted().map(result.Path);
    return result;
}

EmfPlusObject ReadEmfPlusObject(std::uint32_t Type, const std::uint8_t* Data, std::size_t Size, std::int64_t& Budget,
                                std::int64_t& Work)
{
    EmfPlusReader reader(Data, Size);
    const auto value = [](auto Optional) -> EmfPlusObject {
        if (Optional)
            return *Optional;
        return std::monostate();
    };
    switch (Type) {
    case 1: return value(ReadBrush(reader, Budget));
    case 2: return value(ReadPen(reader, Budget));
    case 3: return value(ReadEmfPlusPath(reader));
    case 4: return value(ReadEmfPlusRegion(reader, Work));
    case 5: return value(ReadImage(reader, Budget));
    case 6: {
        reader.U32(); // version
        EmfPlusFont font;
        font.EmSize = reader.F32();
        font.Unit = reader.U32();
        const std::uint32_t style = reader.U32();
        reader.U32();
        font.Family = reader.Utf16(reader.U32());
        font.Bold = style & 1, font.Italic = style & 2, font.Underline = style & 4, font.Strikeout = style & 8;
        if (!reader.Ok())
            return std::monostate();
        return font;
    }
    case 7: {
        reader.U32(); // version
        EmfPlusStringFormat format;
        format.Flags = reader.U32();
        reader.U32(); // language
        format.Alignment = reader.U32();
        format.LineAlignment = reader.U32();
        if (!reader.Ok())
            return std::monostate();
        return format;
    }
    case 8: return EmfPlusImageAttributes();
    default: return std::monostate();
    }
}

QPainterPath EmfPlusCurve(const std::vector<QPointF>& Points, float Tension, bool Closed, std::size_t Offset,
                          std::size_t Segments)
{
    QPainterPath path;
    const std::size_t count = Points.size();
    if (count < 2)
        return path;
    // Each segment from P[i] to P[i+1] is a cubic whose control points follow the tangents
    // through the neighbours, scaled by the tension.
    const qreal factor = std::clamp<qreal>(Tension, 0, 100) / 3;
    const auto at = [&](std::ptrdiff_t Index) {
        if (Closed)
            return Points[static_cast<std::size_t>((Index % static_cast<std::ptrdiff_t>(count) + count) % count)];
        return Points[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(Index, 0, count - 1))];
    };
    const std::size_t first = Closed ? 0 : std::min(Offset, count - 1);
    const std::size_t last = Closed ? count : std::min(first + Segments, count - 1);
    path.moveTo(at(static_cast<std::ptrdiff_t>(first)));
    for (std::size_t i = first; i < last; ++i) {
        const auto index = static_cast<std::ptrdiff_t>(i);
        const QPointF p0 = at(index - 1), p1 = at(index), p2 = at(index + 1), p3 = at(index + 2);
        path.cubicTo(p1 + (p2 - p0) * factor, p2 - (p3 - p1) * factor, p2);
    }
    if (Closed)
        path.closeSubpath();
    return path;
}

void EmfPlusArc(QPainterPath& Path, const QRectF& Box, float StartAngle, float SweepAngle, bool MoveFirst)
{
    // The ray at Angle (radians) meets the ellipse at the parameter atan2(a sin, b cos), taken on
    // the same turn as the angle so that sweeps keep their length and direction.
    const qreal a = Box.width() / 2, b = Box.height() / 2;
    const auto parameter = [a, b](qreal Degrees) {
        const qreal angle = qDegreesToRadians(Degrees);
        qreal t = std::atan2(a * std::sin(angle), b * std::cos(angle));
        t += 2 * std::numbers::pi * std::round((angle - t) / (2 * std::numbers::pi));
        return qRadiansToDegrees(t);
    };
    const qreal sweep = std::clamp<qreal>(SweepAngle, -360, 360);
    const qreal start = parameter(StartAngle);
    const qreal end = std::fabs(sweep) >= 360 ? start + sweep : parameter(StartAngle + sweep);
    if (MoveFirst)
        Path.arcMoveTo(Box, -start);
    Path.arcTo(Box, -start, -(end - start));
}

#pragma once
// EMF+ record streams written field by field, for the tests and the fuzz seeds, and the EMF+
// comments of an EMF file found by walking its records.

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QRgb>
#include <QString>
#include <QTransform>
#include <QUuid>

#include <cstdint>
#include <cstring>
#include <vector>

// Little-endian fields appended one after another.
class EmfPlusFields
{
public:
    EmfPlusFields& U8(std::uint8_t Value)
    {
        Bytes.append(static_cast<char>(Value));
        return *this;
    }
    EmfPlusFields& U16(std::uint16_t Value) { return U8(Value & 0xFF).U8(Value >> 8); }
    EmfPlusFields& U32(std::uint32_t Value) { return U16(Value & 0xFFFF).U16(Value >> 16); }
    EmfPlusFields& F32(float Value)
    {
        std::uint32_t bits;
        std::memcpy(&bits, &Value, sizeof bits);
        return U32(bits);
    }
    EmfPlusFields& Colour(QRgb Value) { return U32(Value); }
    EmfPlusFields& Point(QPointF At) { return F32(static_cast<float>(At.x())).F32(static_cast<float>(At.y())); }
    EmfPlusFields& Rect(QRectF Box) { return Point(Box.topLeft()).Point(QPointF(Box.width(), Box.height())); }
    EmfPlusFields& ShortRect(int X, int Y, int Width, int Height)
    {
        return U16(static_cast<std::uint16_t>(X)).U16(static_cast<std::uint16_t>(Y))
            .U16(static_cast<std::uint16_t>(Width)).U16(static_cast<std::uint16_t>(Height));
    }
    EmfPlusFields& Matrix(const QTransform& M)
    {
        return F32(float(M.m11())).F32(float(M.m12())).F32(float(M.m21())).F32(float(M.m22())).F32(float(M.dx()))
            .F32(float(M.dy()));
    }
    EmfPlusFields& Utf16(const QString& Text)
    {
        for (const QChar c : Text)
            U16(c.unicode());
        return *this;
    }
    EmfPlusFields& Append(const QByteArray& More)
    {
        Bytes.append(More);
        return *this;
    }
    EmfPlusFields& Pad()
    {
        while (Bytes.size() % 4)
            U8(0);
        return *this;
    }

    QByteArray Bytes;
};

// Objects as the object record carries them.
namespace EmfPlusObjectBytes {

constexpr std::uint32_t Version = 0xDBC01002;

inline QByteArray SolidBrush(QRgb Colour)
{
    return EmfPlusFields().U32(Version).U32(0).Colour(Colour).Bytes;
}

inline QByteArray HatchBrush(std::uint32_t Style, QRgb Fore, QRgb Back)
{
    return EmfPlusFields().U32(Version).U32(1).U32(Style).Colour(Fore).Colour(Back).Bytes;
}

inline QByteArray LinearGradientBrush(QRectF Box, QRgb Start, QRgb End, std::uint32_t Wrap)
{
    return EmfPlusFields().U32(Version).U32(4).U32(0).U32(Wrap).Rect(Box).Colour(Start).Colour(End).U32(0).U32(0).Bytes;
}

// A bitmap of raw pixels: Format, then the palette (for indexed formats) and the rows as given.
inline QByteArray RawImage(int Width, int Height, int Stride, std::uint32_t Format, const QByteArray& PaletteAndRows)
{
    return EmfPlusFields().U32(Version).U32(1).U32(Width).U32(Height).U32(Stride).U32(Format).U32(0)
        .Append(PaletteAndRows).Bytes;
}

inline QByteArray CompressedImage(const QByteArray& File)
{
    return EmfPlusFields().U32(Version).U32(1).U32(0).U32(0).U32(0).U32(0).U32(1).Append(File).Bytes;
}

// Wrap: 0 tiles, 1 to 3 tiles flipped across, down or both.
inline QByteArray TextureBrush(const QByteArray& Image, std::uint32_t Wrap = 0)
{
    return EmfPlusFields().U32(Version).U32(2).U32(0).U32(Wrap).Append(Image).Bytes;
}

// A pen: its flags' optional fields (already in order) between the width and the brush.
inline QByteArray Pen(float Width, QRgb Colour, std::uint32_t Flags = 0, const QByteArray& Optional = {})
{
    return EmfPlusFields().U32(Version).U32(0).U32(Flags).U32(0).F32(Width).Append(Optional).Append(SolidBrush(Colour))
        .Bytes;
}

// A path of float points with their types (0 start, 1 line, 3 Bezier; 0x80 closes).
inline QByteArray Path(const std::vector<QPointF>& Points, const std::vector<std::uint8_t>& Types)
{
    EmfPlusFields fields;
    fields.U32(Version).U32(static_cast<std::uint32_t>(Points.size())).U32(0);
    for (const QPointF& point : Points)
        fields.Point(point);
    for (const std::uint8_t type : Types)
        fields.U8(type);
    return fields.Pad().Bytes;
}

inline QByteArray Font(float EmSize, std::uint32_t Unit, const QString& Family, std::uint32_t Style = 0)
{
    return EmfPlusFields().U32(Version).F32(EmSize).U32(Unit).U32(Style).U32(0)
        .U32(static_cast<std::uint32_t>(Family.size())).Utf16(Family).Pad().Bytes;
}

inline QByteArray StringFormat(std::uint32_t Flags, std::uint32_t Alignment, std::uint32_t LineAlignment)
{
    EmfPlusFields fields;
    fields.U32(Version).U32(Flags).U32(0).U32(Alignment).U32(LineAlignment).U32(0).U32(0).F32(0).U32(0).F32(0)
        .F32(0).F32(0).U32(0).U32(0).U32(0);
    return fields.Bytes;
}

// The data of a serializable object record: an image effect's GUID and its parameters.
inline QByteArray Effect(const QUuid& Guid, const QByteArray& Parameters)
{
    EmfPlusFields fields;
    fields.U32(Guid.data1).U16(Guid.data2).U16(Guid.data3);
    for (const unsigned char byte : Guid.data4)
        fields.U8(byte);
    return fields.U32(static_cast<std::uint32_t>(Parameters.size())).Append(Parameters).Bytes;
}

} // namespace EmfPlusObjectBytes

// A stream of EMF+ records, as one comment record holds them.
class EmfPlusWriter
{
public:
    EmfPlusWriter& Record(std::uint16_t Type, std::uint16_t Flags, const QByteArray& Data = {})
    {
        EmfPlusFields fields;
        fields.U16(Type).U16(Flags).U32(static_cast<std::uint32_t>(12 + Data.size()))
            .U32(static_cast<std::uint32_t>(Data.size())).Append(Data);
        Bytes.append(fields.Bytes);
        return *this;
    }
    EmfPlusWriter& Record(std::uint16_t Type, std::uint16_t Flags, const EmfPlusFields& Data)
    {
        return Record(Type, Flags, Data.Bytes);
    }
    // The header: a video display or a printer, at Dpi both ways.
    EmfPlusWriter& Header(bool VideoDisplay = true, std::uint32_t Dpi = 96)
    {
        return Record(0x4001, 1, EmfPlusFields().U32(0xDBC01002).U32(VideoDisplay ? 1 : 0).U32(Dpi).U32(Dpi));
    }
    EmfPlusWriter& Object(std::uint32_t Type, std::uint32_t Id, const QByteArray& Data)
    {
        return Record(0x4008, static_cast<std::uint16_t>(Type << 8 | Id), Data);
    }
    // Pixel page units at scale 1, so that world coordinates are device pixels.
    EmfPlusWriter& PixelPage() { return Record(0x4030, 2, EmfPlusFields().F32(1)); }
    EmfPlusWriter& EndOfFile() { return Record(0x4002, 0); }

    const std::uint8_t* Data() const { return reinterpret_cast<const std::uint8_t*>(Bytes.constData()); }
    std::size_t Size() const { return static_cast<std::size_t>(Bytes.size()); }

    QByteArray Bytes;
};

// What an EMF holds for its EMF+ player: the header's frame in the reference device's pixels,
// and each comment of EMF+ records (after the identifier) with whether plain records follow it.
struct EmfPlusComments
{
    QRectF FramePixels;
    std::vector<QByteArray> Comments;
    bool Valid = false;
};

inline EmfPlusComments FindEmfPlusComments(const QByteArray& File)
{
    EmfPlusComments found;
    const auto* data = reinterpret_cast<const std::uint8_t*>(File.constData());
    const std::size_t size = static_cast<std::size_t>(File.size());
    const auto le32 = [data](std::size_t At) {
        return std::uint32_t{data[At]} | std::uint32_t{data[At + 1]} << 8 | std::uint32_t{data[At + 2]} << 16 |
               std::uint32_t{data[At + 3]} << 24;
    };
    const auto i32 = [&le32](std::size_t At) { return static_cast<std::int32_t>(le32(At)); };
    if (size < 88 || le32(0) != 1 || std::memcmp(data + 40, " EMF", 4) != 0)
        return found;
    // The frame is in hundredths of a millimetre; the device's size in pixels and millimetres
    // gives its resolution.
    const double pixelsPerMmX = i32(80) > 0 ? double(i32(72)) / i32(80) : 96 / 25.4;
    const double pixelsPerMmY = i32(84) > 0 ? double(i32(76)) / i32(84) : 96 / 25.4;
    found.FramePixels = QRectF(QPointF(i32(24) / 100.0 * pixelsPerMmX, i32(28) / 100.0 * pixelsPerMmY),
                               QPointF(i32(32) / 100.0 * pixelsPerMmX, i32(36) / 100.0 * pixelsPerMmY));
    found.Valid = true;
    std::size_t at = 0;
    while (at + 8 <= size) {
        const std::uint32_t type = le32(at), recordSize = le32(at + 4);
        if (recordSize < 8 || recordSize > size - at)
            break;
        if (type == 70 && recordSize >= 16 && std::memcmp(data + at + 12, "EMF+", 4) == 0) {
            const std::uint32_t length = le32(at + 8);
            if (length >= 4 && length <= recordSize - 12)
                found.Comments.emplace_back(File.mid(static_cast<qsizetype>(at + 16), length - 4));
        }
        if (type == 14)
            break;
        at += recordSize;
    }
    return found;
}

// The mapping the other readers give the player: the frame, in device pixels, onto Destination.
inline QTransform FrameToDestination(const QRectF& Frame, const QRectF& Destination)
{
    if (Frame.width() <= 0 || Frame.height() <= 0)
        return QTransform::fromTranslate(Destination.x(), Destination.y());
    return QTransform::fromTranslate(-Frame.x(), -Frame.y()) *
           QTransform::fromScale(Destination.width() / Frame.width(), Destination.height() / Frame.height()) *
           QTransform::fromTranslate(Destination.x(), Destination.y());
}

// Streams that between them use every kind of record and object the player reads, for the fuzz
// seeds: each a header, a few objects and drawings.
inline std::vector<std::pair<const char*, QByteArray>> EmfPlusSampleStreams()
{
    namespace O = EmfPlusObjectBytes;
    std::vector<std::pair<const char*, QByteArray>> streams;
    const auto add = [&streams](const char* Name, EmfPlusWriter& Writer) {
        streams.emplace_back(Name, Writer.EndOfFile().Bytes);
    };
    {
        EmfPlusWriter w;
        w.Header().PixelPage().Object(1, 0, O::SolidBrush(0xFF336699)).Object(2, 1, O::Pen(3, 0xFF000000));
        w.Record(0x400A, 0, EmfPlusFields().U32(0).U32(2).Rect({2, 2, 20, 10}).Rect({5, 30, 8, 8}));
        w.Record(0x400A, 0xC000, EmfPlusFields().U32(0xFFFF0000).U32(1).ShortRect(40, 4, 9, 9));
        w.Record(0x400B, 1, EmfPlusFields().U32(1).Rect({10, 50, 30, 20}));
        w.Record(0x400E, 0x8000, EmfPlusFields().U32(0xFF00FF00).Rect({50, 50, 30, 20}));
        w.Record(0x4012, 1, EmfPlusFields().F32(30).F32(200).Rect({60, 10, 30, 30}));
        w.Record(0x4010, 0x8000, EmfPlusFields().U32(0xFF0000FF).F32(-45).F32(90).Rect({20, 60, 30, 30}));
        add("shapes", w);
    }
    {
        EmfPlusWriter w;
        w.Header(false, 600).Record(0x4030, 6, EmfPlusFields().F32(0.5f));
        w.Record(0x402A, 0, EmfPlusFields().Matrix(QTransform(1, 0.2, -0.2, 1, 3, 4)));
        w.Record(0x402F, 0x2000, EmfPlusFields().F32(15)).Record(0x402E, 0, EmfPlusFields().F32(1.5f).F32(0.5f));
        w.Record(0x4025, 0, EmfPlusFields().U32(1)).Record(0x402D, 0, EmfPlusFields().F32(5).F32(5));
        w.Record(0x4032, 0x0100, EmfPlusFields().Rect({0, 0, 40, 40}));
        w.Record(0x400C, 0x8800, EmfPlusFields().U32(0xFF884400).U32(3).U8(10).U8(10).U8(0x80).U8(0x20).U8(5).U8(0x7F).U8(3));
        w.Record(0x4026, 0, EmfPlusFields().U32(1)).Record(0x4031, 0);
        w.Record(0x4027, 2, EmfPlusFields().Rect({0, 0, 50, 50}).Rect({0, 0, 100, 100}).U32(2));
        w.Record(0x4016, 0xA000, EmfPlusFields().U32(0xFF00AA00).F32(0.5f).U32(4).Point({10, 10}).Point({60, 10})
                                     .Point({60, 60}).Point({10, 60}));
        w.Record(0x4029, 0, EmfPlusFields().U32(2)).Record(0x4028, 0, EmfPlusFields().U32(3));
        w.Record(0x4035, 0, EmfPlusFields().F32(2).F32(3)).Record(0x4029, 0, EmfPlusFields().U32(3));
        add("transforms", w);
    }
    {
        EmfPlusWriter w;
        w.Header().PixelPage();
        w.Object(3, 2, O::Path({{5, 5}, {40, 5}, {40, 40}, {60, 10}, {80, 60}, {5, 40}}, {0, 1, 1, 3, 3, 0x83}));
        w.Object(1, 3, O::HatchBrush(5, 0xFF000000, 0xFFFFFFFF));
        w.Object(1, 4, O::LinearGradientBrush({0, 0, 50, 10}, 0xFFFF0000, 0xFF0000FF, 1));
        w.Object(2, 5, O::Pen(2, 0xFF00FF00, 0x2E, EmfPlusFields().U32(2).U32(2).U32(2).U32(3).Bytes));
        w.Record(0x4014, 2, EmfPlusFields().U32(3)).Record(0x4015, 2, EmfPlusFields().U32(5));
        w.Record(0x4033, 0x0402).Record(0x400A, 0, EmfPlusFields().U32(4).U32(1).Rect({0, 0, 90, 90}));
        w.Record(0x4018, 5, EmfPlusFields().F32(0.5f).U32(0).U32(2).U32(3).Point({5, 80}).Point({40, 60})
                                .Point({80, 85}));
        w.Record(0x4019, 5, EmfPlusFields().U32(4).Point({5, 5}).Point({30, 80}).Point({60, 0}).Point({90, 90}));
        w.Record(0x400D, 0x2005, EmfPlusFields().U32(3).Point({1, 1}).Point({50, 1}).Point({25, 40}));
        add("paths", w);
    }
    {
        EmfPlusWriter w;
        w.Header().PixelPage();
        const QByteArray rows = EmfPlusFields().U32(0).U32(2).Colour(0xFFFF0000).Colour(0xFF0000FF)
                                    .U8(0x5A).U8(0).U8(0).U8(0).U8(0xA5).U8(0).U8(0).U8(0).Bytes;
        w.Object(5, 6, O::RawImage(8, 2, 4, 0x00030101, rows));
        w.Object(5, 7, O::RawImage(2, 1, 8, 0x0026200A, EmfPlusFields().U32(0x80FF0000).U32(0xFF00FF00).Bytes));
        w.Record(0x401A, 6, EmfPlusFields().U32(0xFFFFFFFF).U32(2).Rect({0, 0, 8, 2}).Rect({10, 10, 40, 20}));
        w.Record(0x401B, 7, EmfPlusFields().U32(0xFFFFFFFF).U32(2).Rect({0, 0, 2, 1}).U32(3).Point({50, 50})
                                .Point({90, 60}).Point({40, 90}));
        w.Record(0x4038, 0, O::Effect(QUuid("{633C80A4-1843-482B-9EF2-BE2834C5FDD4}"), EmfPlusFields().F32(6).U32(0).Bytes));
        w.Record(0x401B, 0x2007, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 2, 1}).U32(3).Point({0, 0})
                                     .Point({40, 0}).Point({0, 40}));
        w.Record(0x4038, 0, O::Effect(QUuid("{8B2DD6C3-EB07-4D87-A5F0-7108E26A9C5F}"), EmfPlusFields().U32(30).U32(static_cast<std::uint32_t>(-20)).U32(10).Bytes));
        w.Record(0x401B, 0x2007, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 2, 1}).U32(3).Point({0, 50})
                                     .Point({40, 50}).Point({0, 90}));
        w.Object(1, 8, O::TextureBrush(O::RawImage(2, 1, 8, 0x00022009, EmfPlusFields().U32(0xFF000000).U32(0xFFFFFFFF).Bytes)));
        w.Record(0x400E, 0, EmfPlusFields().U32(8).Rect({0, 60, 40, 30}));
        add("images", w);
    }
    {
        EmfPlusWriter w;
        w.Header().PixelPage().Record(0x401F, 4);
        w.Object(6, 9, O::Font(14, 2, QStringLiteral("DejaVu Sans"), 1));
        w.Object(7, 10, O::StringFormat(0, 1, 1));
        w.Record(0x401C, 0x8009, EmfPlusFields().U32(0xFF000000).U32(10).U32(5).Rect({0, 0, 90, 40})
                                     .Utf16(QStringLiteral("Hello")));
        w.Record(0x4036, 0x8009, EmfPlusFields().U32(0xFF0000FF).U32(5).U32(0).U32(3).U16('a').U16('b').U16('c')
                                     .Point({10, 70}).Point({20, 70}).Point({30, 70}));
        w.Record(0x4004, 0).Record(0x4003, 0, EmfPlusFields().U32(0));
        add("text", w);
    }
    {
        EmfPlusWriter w;
        w.Header().PixelPage();
        // A path object in two records.
        const QByteArray path = O::Path({{5, 5}, {80, 5}, {40, 80}}, {0, 1, 0x81});
        w.Record(0x4008, 0x8300 | 11, EmfPlusFields().U32(static_cast<std::uint32_t>(path.size())).Append(path.left(10)));
        w.Record(0x4008, 0x0300 | 11, path.mid(10));
        w.Record(0x4014, 0x800B, EmfPlusFields().U32(0xFF00FFFF));
        w.Record(0x4009, 0, EmfPlusFields().U32(0xFFEEEEEE));
        add("continued", w);
    }
    return streams;
}

#pragma once
// Metafiles written record by record, for the tests: an EMF with its header and end record, and
// a WMF with or without the placeable header. Fields go in as the records lay them out, so a test
// reads like the file it makes.

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace metafile {

inline void Put16(QByteArray& Bytes, std::uint32_t Value)
{
    Bytes.append(static_cast<char>(Value & 0xFF));
    Bytes.append(static_cast<char>((Value >> 8) & 0xFF));
}

inline void Put32(QByteArray& Bytes, std::uint32_t Value)
{
    Put16(Bytes, Value & 0xFFFF);
    Put16(Bytes, Value >> 16);
}

inline void Set32(QByteArray& Bytes, int At, std::uint32_t Value)
{
    for (int i = 0; i < 4; ++i)
        Bytes[At + i] = static_cast<char>((Value >> (8 * i)) & 0xFF);
}

inline std::uint32_t FloatBits(float Value)
{
    std::uint32_t bits;
    static_assert(sizeof bits == sizeof Value);
    __builtin_memcpy(&bits, &Value, sizeof bits);
    return bits;
}

// A COLORREF.
inline std::uint32_t Rgb(int Red, int Green, int Blue)
{
    return static_cast<std::uint32_t>(Red | Green << 8 | Blue << 16);
}

// A bottom-up 24-bit DIB (BITMAPINFOHEADER and rows) of the 0xRRGGBB colours given top row first.
inline QByteArray Dib24(int Width, int Height, std::initializer_list<std::uint32_t> TopDownRgb)
{
    QByteArray dib;
    Put32(dib, 40);
    Put32(dib, static_cast<std::uint32_t>(Width));
    Put32(dib, static_cast<std::uint32_t>(Height));
    Put16(dib, 1);
    Put16(dib, 24);
    for (int i = 0; i < 6; ++i)
        Put32(dib, 0);
    const std::uint32_t* pixels = TopDownRgb.begin();
    const int stride = (Width * 3 + 3) & ~3;
    for (int y = Height - 1; y >= 0; --y) {
        QByteArray row;
        for (int x = 0; x < Width; ++x) {
            const std::uint32_t rgb = pixels[y * Width + x];
            row.append(static_cast<char>(rgb & 0xFF)); // blue, green, red
            row.append(static_cast<char>((rgb >> 8) & 0xFF));
            row.append(static_cast<char>((rgb >> 16) & 0xFF));
        }
        row.append(QByteArray(stride - row.size(), '\0'));
        dib += row;
    }
    return dib;
}

// The payload of EMR_POLYGON16 (and the other 16-bit point lists) of the points.
inline QByteArray Polygon16(std::initializer_list<QPoint> Points)
{
    QByteArray payload;
    for (int i = 0; i < 4; ++i)
        Put32(payload, 0);
    Put32(payload, static_cast<std::uint32_t>(Points.size()));
    for (const QPoint& point : Points) {
        Put16(payload, static_cast<std::uint32_t>(point.x()));
        Put16(payload, static_cast<std::uint32_t>(point.y()));
    }
    return payload;
}

// EMR_EXTCREATEFONTINDIRECTW with a LOGFONTW of the height, face and escapement (tenths of a degree).
inline QByteArray Font(std::int64_t Index, int Height, const QString& Face, int Escapement = 0)
{
    QByteArray payload;
    Put32(payload, static_cast<std::uint32_t>(Index));
    for (const int value : {Height, 0, Escapement, Escapement, 400})
        Put32(payload, static_cast<std::uint32_t>(value));
    Put32(payload, 0); // italic, underline, strike-out, character set
    Put32(payload, 0);
    for (int i = 0; i < 32; ++i)
        Put16(payload, i < Face.size() ? Face[i].unicode() : 0);
    return payload;
}

// EMR_EXTTEXTOUTW of Text at the reference point, with advances when Dx is not empty.
inline QByteArray TextOut(QPoint At, const QString& Text, std::vector<int> Dx = {})
{
    QByteArray payload;
    for (int i = 0; i < 4; ++i)
        Put32(payload, 0);
    Put32(payload, 1);
    Put32(payload, FloatBits(1));
    Put32(payload, FloatBits(1));
    Put32(payload, static_cast<std::uint32_t>(At.x()));
    Put32(payload, static_cast<std::uint32_t>(At.y()));
    Put32(payload, static_cast<std::uint32_t>(Text.size()));
    const int stringAt = 76, dxAt = stringAt + ((2 * static_cast<int>(Text.size()) + 3) & ~3);
    Put32(payload, stringAt);
    Put32(payload, 0);
    for (int i = 0; i < 4; ++i)
        Put32(payload, 0);
    Put32(payload, Dx.empty() ? 0 : static_cast<std::uint32_t>(dxAt));
    for (const QChar character : Text)
        Put16(payload, character.unicode());
    while ((payload.size() + 8) % 4)
        payload.append('\0');
    for (const int advance : Dx)
        Put32(payload, static_cast<std::uint32_t>(advance));
    return payload;
}

// EMR_STRETCHDIBITS of a whole DIB into the rectangle.
inline QByteArray StretchDib(QRect Box, const QByteArray& Dib, int Width, int Height)
{
    QByteArray payload;
    for (int i = 0; i < 4; ++i)
        Put32(payload, 0);
    const int infoSize = 40, infoAt = 80, bitsAt = infoAt + infoSize;
    for (const int value : {Box.x(), Box.y(), 0, 0, Width, Height, infoAt, infoSize, bitsAt,
                            static_cast<int>(Dib.size()) - infoSize, 0, 0xCC0020, Box.width(), Box.height()})
        Put32(payload, static_cast<std::uint32_t>(value));
    return payload + Dib;
}

class EmfWriter
{
public:
    // Bounds in device pixels; the frame in hundredths of a millimetre; the reference device.
    EmfWriter(QRect Frame, QSize DevicePixels, QSize DeviceMillimetres)
    {
        Put32(FBytes, 1);
        Put32(FBytes, 108);
        for (const int value : {0, 0, DevicePixels.width() - 1, DevicePixels.height() - 1, Frame.left(), Frame.top(),
                                Frame.right(), Frame.bottom()})
            Put32(FBytes, static_cast<std::uint32_t>(value));
        FBytes.append(" EMF", 4);
        Put32(FBytes, 0x10000);
        Put32(FBytes, 0); // bytes, set at the end
        Put32(FBytes, 0); // records, set at the end
        Put16(FBytes, 16); // handles
        Put16(FBytes, 0);
        Put32(FBytes, 0);
        Put32(FBytes, 0);
        Put32(FBytes, 0);
        for (const int value : {DevicePixels.width(), DevicePixels.height(), DeviceMillimetres.width(),
                                DeviceMillimetres.height()})
            Put32(FBytes, static_cast<std::uint32_t>(value));
        Put32(FBytes, 0);
        Put32(FBytes, 0);
        Put32(FBytes, 0);
        Put32(FBytes, static_cast<std::uint32_t>(DeviceMillimetres.width() * 1000));
        Put32(FBytes, static_cast<std::uint32_t>(DeviceMillimetres.height() * 1000));
        FRecords = 1;
    }

    // A record of 32-bit fields.
    EmfWriter& Record(std::uint32_t Type, std::initializer_list<std::int64_t> Fields)
    {
        QByteArray payload;
        for (const std::int64_t field : Fields)
            Put32(payload, static_cast<std::uint32_t>(field));
        return Raw(Type, payload);
    }

    // A record of the payload's bytes, padded to four.
    EmfWriter& Raw(std::uint32_t Type, QByteArray Payload)
    {
        while (Payload.size() % 4)
            Payload.append('\0');
        Put32(FBytes, Type);
        Put32(FBytes, static_cast<std::uint32_t>(8 + Payload.size()));
        FBytes += Payload;
        ++FRecords;
        return *this;
    }

    // The file with its end record; the header's byte and record counts filled in.
    QByteArray Finish() const
    {
        QByteArray bytes = FBytes;
        Put32(bytes, 14);
        Put32(bytes, 20);
        Put32(bytes, 0);
        Put32(bytes, 16);
        Put32(bytes, 20);
        Set32(bytes, 48, static_cast<std::uint32_t>(bytes.size()));
        Set32(bytes, 52, static_cast<std::uint32_t>(FRecords + 1));
        return bytes;
    }

private:
    QByteArray FBytes;
    int FRecords = 0;
};

class WmfWriter
{
public:
    // With the placeable header when Bounds is valid, in logical units at UnitsPerInch.
    explicit WmfWriter(QRect Bounds = QRect(), int UnitsPerInch = 1440)
    {
        if (Bounds.isValid()) {
            Put32(FBytes, 0x9AC6CDD7u);
            Put16(FBytes, 0);
            for (const int value : {Bounds.left(), Bounds.top(), Bounds.left() + Bounds.width(),
                                    Bounds.top() + Bounds.height()})
                Put16(FBytes, static_cast<std::uint32_t>(value));
            Put16(FBytes, static_cast<std::uint32_t>(UnitsPerInch));
            Put32(FBytes, 0);
            std::uint16_t checksum = 0;
            for (int i = 0; i < 20; i += 2)
                checksum ^= static_cast<std::uint16_t>(static_cast<std::uint8_t>(FBytes[i]) |
                                                       static_cast<std::uint8_t>(FBytes[i + 1]) << 8);
            Put16(FBytes, checksum);
        }
        FHeaderAt = static_cast<int>(FBytes.size());
        Put16(FBytes, 1);
        Put16(FBytes, 9);
        Put16(FBytes, 0x0300);
        Put32(FBytes, 0); // size in words, set at the end
        Put16(FBytes, 16); // objects
        Put32(FBytes, 0);
        Put16(FBytes, 0);
    }

    // A record of 16-bit parameters, in the order the record stores them.
    WmfWriter& Record(std::uint16_t Function, std::initializer_list<std::int32_t> Words)
    {
        QByteArray payload;
        for (const std::int32_t word : Words)
            Put16(payload, static_cast<std::uint32_t>(word) & 0xFFFF);
        return Raw(Function, payload);
    }

    WmfWriter& Raw(std::uint16_t Function, QByteArray Payload)
    {
        if (Payload.size() % 2)
            Payload.append('\0');
        Put32(FBytes, static_cast<std::uint32_t>(3 + Payload.size() / 2));
        Put16(FBytes, Function);
        FBytes += Payload;
        return *this;
    }

    QByteArray Finish() const
    {
        QByteArray bytes = FBytes;
        Put32(bytes, 3);
        Put16(bytes, 0);
        Set32(bytes, FHeaderAt + 6, static_cast<std::uint32_t>((bytes.size() - FHeaderAt) / 2));
        return bytes;
    }

private:
    QByteArray FBytes;
    int FHeaderAt = 0;
};

} // namespace metafile

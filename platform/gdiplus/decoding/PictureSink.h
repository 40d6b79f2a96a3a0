#pragma once
// What a decoder is asked for and where it puts what it decodes: the rows of the picture, top to
// bottom, at the size the decoder chooses (the stored size, or smaller for a decoder that can
// scale while it decodes). The sink averages them into the draw's destination as they come, so
// that the picture need never be whole in memory.

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/GdiStatus.h"

#include <QImage>
#include <QRgb>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <cstring>

struct DecodeRequest
{
    QSize Stored;             // the picture's size as stored
    QRect Part;               // the part drawn, in stored pixels, inside the picture
    QSize Target;             // the size that part is drawn at
    bool ShrinkOnLoad = true; // whether a decoder that can decode smaller may
};

class PictureSink
{
public:
    virtual ~PictureSink() = default;

    // Called once, before the first row: the size the picture is decoded at, whether its pixels
    // may be transparent, and the bytes the decoder itself holds meanwhile. OutOfMemory, with
    // the reason, when those and what the sink needs exceed the budget; then no row may follow.
    virtual GpStatus Begin(QSize Decoded, bool Transparent, std::int64_t DecoderBytes, QString& Explanation) = 0;

    // Row Y of the decoded picture, rows in order: Decoded.width() pixels of Format_RGB32 (the
    // fourth byte 0xFF), or Format_ARGB32_Premultiplied when transparent.
    virtual void Row(int Y, const std::uint32_t* Pixels) = 0;

    // Count rows alike from Y on, as a picture's plain margins are: a sink may take them in less
    // than Count times the work of one.
    virtual void Rows(int Y, int Count, const std::uint32_t* Pixels)
    {
        for (int row = 0; row < Count; ++row)
            Row(Y + row, Pixels);
    }

    // Row Y of an opaque picture as bytes R, G, B, as the libraries store such pictures: the same
    // as Row with those pixels, which the sink may take without making them. A picture's rows
    // all come this way or all through Row and Rows.
    virtual void RowOfRgb(int Y, const std::uint8_t* Rgb) = 0;
};

// The pixel a sink takes for the colour and opacity: premultiplied, as the sink's rows are.
inline std::uint32_t SinkPixel(unsigned Red, unsigned Green, unsigned Blue, unsigned Alpha)
{
    return Alpha == 255 ? qRgb(static_cast<int>(Red), static_cast<int>(Green), static_cast<int>(Blue))
                        : qPremultiply(qRgba(static_cast<int>(Red), static_cast<int>(Green), static_cast<int>(Blue),
                                             static_cast<int>(Alpha)));
}

// A row of bytes R, G, B, A, as the libraries give them, as sink pixels.
inline void SinkPixelsOfRgba(const std::uint8_t* Rgba, int Width, std::uint32_t* Pixels)
{
    for (int x = 0; x < Width; ++x, Rgba += 4)
        Pixels[x] = SinkPixel(Rgba[0], Rgba[1], Rgba[2], Rgba[3]);
}

// A row of bytes R, G, B, as the libraries give opaque pictures, as sink pixels.
inline void SinkPixelsOfRgb(const std::uint8_t* Rgb, int Width, std::uint32_t* Pixels)
{
    for (int x = 0; x < Width; ++x, Rgb += 3)
        Pixels[x] = 0xFF000000u | std::uint32_t{Rgb[0]} << 16 | std::uint32_t{Rgb[1]} << 8 | Rgb[2];
}

// Row Y of a picture as the libraries give it, into the sink: bytes R, G, B when the picture is
// opaque, R, G, B, A (not premultiplied) when it is Transparent, made into sink pixels in
// Scratch, Width of them.
inline void GiveRowOfBytes(PictureSink& Sink, int Y, const std::uint8_t* Bytes, int Width, bool Transparent,
                           std::uint32_t* Scratch)
{
    if (!Transparent) {
        Sink.RowOfRgb(Y, Bytes);
        return;
    }
    SinkPixelsOfRgba(Bytes, Width, Scratch);
    Sink.Row(Y, Scratch);
}

// A sink that keeps the whole decoded picture, for those who want it as a picture.
class PictureCollector final : public PictureSink
{
public:
    GpStatus Begin(QSize Decoded, bool Transparent, std::int64_t DecoderBytes, QString& Explanation) override
    {
        if (!WithinDecodeBudget(PictureBytes(Decoded.width(), Decoded.height()) + DecoderBytes,
                                QStringLiteral("the decoded picture"), Explanation))
            return OutOfMemory;
        Picture = QImage(Decoded, Transparent ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
        if (Picture.isNull()) {
            Explanation = QStringLiteral("no memory for the decoded picture");
            return OutOfMemory;
        }
        return Ok;
    }
    void Row(int Y, const std::uint32_t* Pixels) override
    {
        std::memcpy(Picture.scanLine(Y), Pixels, 4 * static_cast<std::size_t>(Picture.width()));
    }
    void RowOfRgb(int Y, const std::uint8_t* Rgb) override
    {
        SinkPixelsOfRgb(Rgb, Picture.width(), reinterpret_cast<std::uint32_t*>(Picture.scanLine(Y)));
    }

    QImage Picture;
};

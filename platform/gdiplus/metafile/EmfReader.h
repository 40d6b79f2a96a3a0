#pragma once
// EMF files: the header, and the records played onto a painter through the GDI playback state,
// with the EMF+ records their comments carry handed to the EMF+ player.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/metafile/EmfPlusPlayer.h"

#include <QRect>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <cstddef>
#include <cstdint>

class QPainter;

struct EmfHeader
{
    QRect Bounds;         // device units, inclusive
    QRect Frame;          // hundredths of a millimetre, inclusive
    QSize Device;         // the reference device in pixels
    QSize Millimeters;    // and in millimetres
    std::uint32_t Bytes = 0;
    std::uint32_t Handles = 0;

    QSizeF PixelsPerMm() const;
    // The frame in device units.
    QRectF FrameInPixels() const;
    // The size the picture reports: the frame at the reference device's resolution.
    QSize Size() const;
};

// The header from the file's first Size bytes (at least the 88 of the header record's fixed part)
// of a file of FileSize bytes.
GpStatus ReadEmfHeader(const std::uint8_t* Data, std::size_t Size, std::int64_t FileSize, EmfHeader& Header,
                       QString& Explanation);

// Plays the whole file (Size bytes) so that its frame fills Destination. Fails, having drawn what
// came before, when a record is damaged: the caller throws the drawing away.
// PlayEmbedded plays the metafiles its EMF+ images hold.
GpStatus PlayEmf(const std::uint8_t* Data, std::size_t Size, QPainter& Painter, const QRectF& Destination,
                 const QRectF& Clip, int Depth, EmbeddedMetafilePlayer PlayEmbedded, QString& Explanation);

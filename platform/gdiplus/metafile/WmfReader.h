#pragma once
// WMF files, with or without the placeable header: the picture's bounds, and the records played
// onto a painter through the GDI playback state. A file without the placeable header is taken to
// span its window (the first SetWindowOrg and SetWindowExt records) at 96 logical units an inch.

#include "gdiplus/GdiStatus.h"

#include <QRectF>
#include <QString>

#include <cstddef>
#include <cstdint>

class QPainter;

struct WmfBounds
{
    QRectF Box;              // in logical units
    double UnitsPerInch = 96;
    std::size_t RecordsAt = 0; // where the first record after the headers starts
    std::uint16_t Objects = 0;
};

// The bounds from the file's first Size bytes: for a file without the placeable header, from its
// first window records among them.
GpStatus ReadWmfBounds(const std::uint8_t* Data, std::size_t Size, WmfBounds& Bounds, QString& Explanation);

// Plays the whole file so that its bounds fill Destination. Fails when a record is damaged.
GpStatus PlayWmf(const std::uint8_t* Data, std::size_t Size, QPainter& Painter, const QRectF& Destination,
                 const QRectF& Clip, QString& Explanation);

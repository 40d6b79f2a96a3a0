#pragma once
// A draw in two steps: the picture is composed for the device first, from what is learnt of the
// device beforehand, and put on it after. The composing needs nothing of the device itself, so it
// may run on any thread; the putting runs where the device is painted.

#include "gdiplus/GdiStatus.h"
#include "windows/DeviceContext.h"

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

// What composing needs to know of a device.
struct DeviceShape
{
    bool Painter = false;      // a window's painter, which clips as it likes; else a surface
    QRect Pixels;              // the surface's pixels (empty for a painter)
    QRect Logical;             // the device's extent in its logical pixels
    double Ratio = 1;          // its device pixel ratio
    bool Surface32Bit = false; // the surface holds 32-bit pixels in the sink's layout
};

// Whether the device can be drawn on now, and if so its shape. WrongState or ObjectBusy, with the
// reason, when it cannot.
GpStatus ShapeOf(const DeviceContext& Context, DeviceShape& Shape, QString& Explanation);

// A picture ready to go on a device: drawn over what is there at At, or, where Copied, opaque
// and already in the surface's layout, copied into place row by row. A null picture puts
// nothing.
struct ComposedPicture
{
    QImage Picture;
    QPoint At;
    bool Copied = false;
};

// Puts the picture on the device it was composed for.
GpStatus PutComposed(const DeviceContext& Context, const ComposedPicture& Composed, QString& Explanation);

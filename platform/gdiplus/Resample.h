#pragma once
// Resampling a decoded picture to the size of a draw. Shrinking, in both directions, averages
// over areas: every pixel written is the mean of the part of the picture it covers, each picture
// pixel weighted by how much of it lies under the written one. That is written straight into the
// destination rectangle of the surface, so the resampled picture is never a picture of its own.
// Enlarging in either direction goes through Qt's smooth scaling. The averages are within a
// twentieth of a level of the exact ones before rounding.

#include <QImage>
#include <QRect>
#include <QSize>

// Whether ResampleOnto can write Region of Picture, resampled to Target, onto Surface: the
// picture is opaque 32-bit, the surface 32-bit, and neither direction enlarges.
bool CanResampleOnto(const QImage& Surface, const QImage& Picture, const QRect& Region, QSize Target);

// Writes Region of Picture, averaged down to Destination's size, over the part of Destination
// that lies on Surface. The pixels written are opaque; nothing outside that part is touched. The
// surface must pass CanResampleOnto and not be painted on meanwhile. Returns false, leaving the
// surface alone, when there is no memory for the kernel's row of sums.
bool ResampleOnto(const QImage& Picture, const QRect& Region, const QRect& Destination, QImage& Surface);

// Region of Picture (Format_RGB32 or Format_ARGB32_Premultiplied) resampled to Target, in the
// picture's format: averaged over areas when shrinking in both directions, Qt's smooth scaling
// otherwise. When no resampling is needed it is a view of the picture's own pixels, valid while
// the picture is. Null when there is no memory.
QImage Resampled(const QImage& Picture, const QRect& Region, QSize Target);

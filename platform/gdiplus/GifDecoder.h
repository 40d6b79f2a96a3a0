#pragma once
// GIF through giflib: the first frame, a row at a time (an interlaced frame whole, within
// the budget). The decode stops at the frame's last pixel: codes past it are never decoded.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/ImageSource.h"
#include "gdiplus/PictureSink.h"

#include <QSize>
#include <QString>

GpStatus InspectGif(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeGif(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

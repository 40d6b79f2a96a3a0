#pragma once
// GIF through giflib: the first frame, a row at a time (an interlaced frame whole, within
// the budget). The decode stops at the frame's last pixel: codes past it are never decoded.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// Whether the first bytes are those of a GIF file.
bool LooksLikeGif(const std::uint8_t* Head, int Length);

GpStatus InspectGif(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeGif(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

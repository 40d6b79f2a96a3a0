#pragma once
// WebP through libwebp, which scales while it decodes: the picture is decoded at about
// twice the size it is drawn at, from the file read a mebibyte at a time. Of an animation, the
// first frame as it starts, over transparency, from the file read whole.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// Whether the first bytes are those of a WebP file.
bool LooksLikeWebp(const std::uint8_t* Head, int Length);

GpStatus InspectWebp(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeWebp(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

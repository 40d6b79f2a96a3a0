#pragma once
// JPEG XL, bare or in its box container, through libjxl: the first frame, decoded whole at the
// stored size, its colours as stored or, where they are coded as XYB, in sRGB. libjxl could give the picture's DC (its 1:8 image) alone and pass over the rest of
// the frame, but it does not then find that the rest is missing: a file cut short would show.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// Whether the first bytes of a file are a JPEG XL signature.
bool LooksLikeJxl(const std::uint8_t* Head, int Length);

GpStatus InspectJxl(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeJxl(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

#pragma once
// JPEG through TurboJPEG, which decodes at 1/2, 1/4 or 1/8 of the size straight into 32-bit
// pixels. It takes the file whole, so the file's bytes count against the budget.

#include "gdiplus/GdiPlus.h"
#include "gdiplus/ImageSource.h"
#include "gdiplus/PictureSink.h"

#include <QSize>
#include <QString>

GpStatus InspectJpeg(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeJpeg(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

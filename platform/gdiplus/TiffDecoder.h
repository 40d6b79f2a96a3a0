#pragma once
// TIFF through libtiff, a strip or a row of tiles at a time, into RGBA whatever the
// samples are. Its error and warning handlers are its own for each file: nothing is printed.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/ImageSource.h"
#include "gdiplus/PictureSink.h"

#include <QSize>
#include <QString>

GpStatus InspectTiff(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeTiff(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

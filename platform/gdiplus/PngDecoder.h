#pragma once
// PNG through libspng, a row at a time; an interlaced picture, whose rows come in seven
// passes, is decoded whole first, within the budget. The decode stops at the last row the header
// declares: compressed data after it is never inflated.

#include "gdiplus/GdiPlus.h"
#include "gdiplus/ImageSource.h"
#include "gdiplus/PictureSink.h"

#include <QSize>
#include <QString>

GpStatus InspectPng(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodePng(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

#pragma once
// PNG through libpng's progressive reader, fed the file a part at a time, a row at a time into
// the sink; an interlaced picture, whose rows come in seven passes, is decoded whole first,
// within the budget. The decode stops at the last row the header declares: compressed data after
// it is never inflated, but the chunk that holds that row is read to its checksum. Only the chunks
// a picture is made of reach libpng, their checksums checked; any other ancillary chunk is passed
// over, damaged or not. Every error and warning of libpng's fails the decode, with its message.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// Whether the first bytes are those of a PNG file.
bool LooksLikePng(const std::uint8_t* Head, int Length);

GpStatus InspectPng(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodePng(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

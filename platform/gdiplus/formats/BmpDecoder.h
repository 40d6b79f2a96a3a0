#pragma once
// BMP and ICO, read from their headers. A bitmap stored uncompressed (1, 2, 4 or 8 bits through
// its palette; 16 or 32 bits through its channel masks, each channel brought to full scale; 24
// bits) goes a row at a time into the sink, top-down or bottom-up; one compressed with run
// lengths (RLE4, RLE8) is decoded whole within the budget first, the pixels it leaves out
// transparent; one whose pixels are a JPEG or PNG file goes to that format's decoder. A bitmap
// whose pixels the file does not hold in full, or whose runs go past the
// picture, is refused.
//
// An icon shows its first entry, at the size the entry itself stores: a PNG entry through the
// PNG decoder, a bitmap entry (twice its height, the colours then the transparency mask) here.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// Whether the first bytes are those of a BMP file.
bool LooksLikeBmp(const std::uint8_t* Head, int Length);

GpStatus InspectBmp(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeBmp(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

// Whether the first bytes are those of a ICO (an icon or a cursor) file.
bool LooksLikeIco(const std::uint8_t* Head, int Length);

GpStatus InspectIco(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeIco(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

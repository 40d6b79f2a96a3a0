#pragma once
// TIFF through libtiff, a strip or a row of tiles at a time, into RGBA whatever the samples are.
//
// Grey, RGB and CMYK pictures are decoded here from their samples, in every sample format libtiff
// reads: unsigned integers of 1 to 32 bits scaled by their range (0 black, the largest white);
// signed integers over theirs, the most negative black and the most positive white (0 is the
// middle grey); IEEE floats of 16, 32 and 64 bits with 0.0 black and 1.0 white, clamped to that
// range, NaN black. Inks convert as libtiff's RGBA reader converts them, red = (255 - C) x
// (255 - K) / 255, rounded down, and so on. Alpha, associated or not, is kept. The other colour
// models (palettes, YCbCr, CIE L*a*b*, ...) go through libtiff's RGBA reader, which converts
// them to RGB as libtiff does. No colour profile is applied, and the orientation tag is ignored:
// the picture is drawn as stored, at its stored size.
//
// libtiff's handlers are the decoder's own for each file: nothing is printed. Every error fails
// the decode. A warning fails it when it is about the picture's data: when it comes from a
// codec decoding a strip or a tile (a routine whose name holds "Decode", but not a codec's
// "SetupDecode" or "PreDecode"), from the JPEG library, from reading or fetching a strip or a
// tile, or when it says the data's offsets or byte counts are wrong. Every other warning leaves
// the picture whole and is dropped: unknown or private tags, an ASCII value without its closing
// NUL, tags out of order, a codec's notice that its compression is deprecated. The first message
// that fails the decode is its explanation.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// Whether the first bytes are those of a TIFF (classic or big) file.
bool LooksLikeTiff(const std::uint8_t* Head, int Length);

GpStatus InspectTiff(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeTiff(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

#pragma once
// JPEG through libjpeg-turbo's libjpeg API, reading the file's bytes as the decode needs them and
// decoding at 1/8, 1/4, 1/2 or the whole size straight into 32-bit pixels, given to the sink a
// few rows at a time (grey, YCbCr and RGB by the library, CMYK turned into RGB as Qt's reader
// does). Whatever the library reports, error
// or warning, fails the decode and is kept as the explanation: a damaged file shows nothing
// rather than half a picture. The decode's memory, the library's own (for a file of several
// scans, the coefficients of the whole picture) plus what the sink needs, stays within
// DecodeBudgetBytes; a file of many scans is held to a bound on the entropy decoder's work; both
// are refused before the work starts. A progressive picture decoded at 1/8 reads only the scans
// that scale shows.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// The entropy decoder's work, in blocks decoded summed over the scans, that a file of many
// scans may ask: twelve scans of each of its blocks (a usual progressive file has at most six),
// and never more than twelve scans over as many blocks as the budget can hold coefficients for.
std::int64_t JpegScanWorkBound(std::int64_t PictureBlocks);

// Whether the first bytes are those of a JPEG file.
bool LooksLikeJpeg(const std::uint8_t* Head, int Length);

// Reads the size of the JPEG file in Source from its header.
GpStatus InspectJpeg(const ImageSource& Source, QSize& Size, QString& Explanation);

// 1, 2, 4 or 8: the JPEG decode scale 1/n, as small as it can be while a Source rectangle of
// stored pixels still covers twice Target in both directions after it, so that the final
// resampling has two decoded pixels for every pixel it writes.
int JpegScaleDenominator(QSize Source, QSize Target);

// Decodes the JPEG file in Source into Sink as Format_RGB32 rows, at 1/n of its size, rounded
// up: n is JpegScaleDenominator of the request's source and target when it may shrink on load,
// 1 otherwise. OutOfMemory for what the budget refuses (or the sink's status when it refuses),
// ValueOverflow for scan work beyond JpegScanWorkBound, both before any row; UnknownImageFormat
// for a file that does not decode without complaint, after rows already given.
GpStatus DecodeJpeg(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

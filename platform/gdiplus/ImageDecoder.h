#pragma once
// Decoding a picture from the bytes of its file: the header when the file is loaded, the pixels
// when it is drawn, no larger than the draw needs. JPEG goes through the JPEG decoder, which
// decodes at 1/2, 1/4 or 1/8 of the size straight into 32-bit pixels; PNG, BMP, GIF, ICO, TIFF and
// WebP through Qt's readers. Other formats are refused.

#include "gdiplus/GdiPlus.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>

// A picture for Qt's readers of more bytes than this, at four bytes a pixel, is refused before
// anything is allocated: a header may claim any size. (The JPEG decoder keeps to the decode
// budget at the scale it decodes at.)
inline constexpr std::int64_t MaximumDecodedBytes = std::int64_t{256} << 20;

// An image file in memory with what its header says.
struct EncodedImage
{
    enum class Decoder { Jpeg, QtReader };

    QByteArray Bytes; // the whole file
    QSize Size;       // as stored, before any rotation the metadata asks for
    Decoder Use = Decoder::QtReader;
    QByteArray QtFormat; // the Qt reader's name of the format, when Use is QtReader
};

// Reads the header of the file in Bytes and fills Image. Fails with UnknownImageFormat for what
// no decoder recognises and OutOfMemory for a picture too large to decode.
GpStatus InspectImage(const QByteArray& Bytes, EncodedImage& Image, QString& Explanation);

// 1, 2, 4 or 8: the JPEG decode scale 1/n, as small as it can be while a Source rectangle of
// stored pixels still covers twice Target in both directions after it, so that the final
// resampling has two decoded pixels for every pixel it writes.
int JpegScaleDenominator(QSize Source, QSize Target);

// A picture decoded at the size the draw needs, and the rectangle of it that shows the draw's
// source rectangle.
struct DecodedImage
{
    QImage Picture; // Format_RGB32, or Format_ARGB32_Premultiplied when the file has transparency
    QRect Region;
};

// Decodes the picture for drawing its Source rectangle (stored pixels, inside the picture) at
// Target: JPEG at the smallest scale JpegScaleDenominator allows; through a Qt reader that can
// scale while it reads (PNG does, row by row, so the whole picture is never in memory) at twice
// Target when the whole picture is drawn; otherwise at the stored size. Without ShrinkOnLoad the
// whole picture is decoded at full size. A file that does not decode without complaint fails
// and leaves Decoded alone.
GpStatus DecodeImage(const EncodedImage& Image, const QRect& Source, QSize Target, bool ShrinkOnLoad,
                     DecodedImage& Decoded, QString& Explanation);

#pragma once
// Decoding a raster picture from its file, through one table of formats: the format from the
// file's first bytes, the size from its header when the file is loaded, the pixels when it is
// drawn, row by row into a sink. Each format is a decoder file of its own offering the three
// entries of a row, and goes to the library made for it: JPEG to libjpeg-turbo, PNG to libpng,
// TIFF to libtiff, WebP to libwebp, GIF (its first frame) to giflib, HEIF and AVIF to libheif,
// JPEG XL to libjxl; BMP and ICO to their own decoder. Anything that starts like a JPEG goes to
// the JPEG decoder, whatever follows. Other formats are refused. Adding a format is a decoder file
// and a row of the table in ImageDecoder.cpp.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

// One row of the table: what a decoder offers.
struct ImageFormat
{
    // The format's name, which begins every message about one of its files.
    const char* Name;
    // Whether the file's first bytes (up to SignatureBytes of them) are this format's.
    bool (*LooksLike)(const std::uint8_t* Head, int Length);
    // The picture's size as stored, from its header.
    GpStatus (*Inspect)(const ImageSource& Source, QSize& Size, QString& Explanation);
    // Whether the decoder decodes a picture smaller than stored when the request allows, so that
    // its cost follows the size drawn rather than the size stored.
    bool DecodesSmaller;
    // The picture's rows into the sink, as the request asks.
    GpStatus (*Decode)(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink,
                       QString& Explanation);
};

// An image file with what its header says.
struct EncodedImage
{
    std::shared_ptr<const ImageSource> Source;
    const ImageFormat* Format = nullptr;
    QSize Size; // as stored, before any rotation the metadata asks for
};

// Reads the header of the file and fills Image. Fails with UnknownImageFormat for what no decoder
// recognises, or whose header does not parse; the explanation begins with the format's name.
GpStatus InspectImage(std::shared_ptr<const ImageSource> Source, EncodedImage& Image, QString& Explanation);

// Decodes the picture into Sink for the request. A file that does not decode without complaint
// (any error or warning of its library) fails, with the format's name and the library's words in
// Explanation. A picture its decoder decodes whole only is refused, ValueOverflow, when it has more
// pixels than WholeDecodePixels.
GpStatus DecodeImage(const EncodedImage& Image, const DecodeRequest& Request, PictureSink& Sink,
                     QString& Explanation);

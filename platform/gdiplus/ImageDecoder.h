#pragma once
// Decoding a picture from its file: the format from the file's first bytes, the size from its
// header when the file is loaded, the pixels when it is drawn, row by row into a sink. Each
// format goes to the library made for it: JPEG to libjpeg-turbo, PNG to libpng, TIFF to libtiff,
// WebP to libwebp, GIF (its first frame) to giflib, HEIF and AVIF to libheif, JPEG XL to libjxl;
// BMP and ICO to Qt's readers. EMF and WMF metafiles are recognised here but played, not decoded
// (gdiplus/metafile/Metafile.h). Anything that starts like a JPEG goes to the JPEG decoder, whatever
// follows. Other formats are refused.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/ImageSource.h"
#include "gdiplus/PictureSink.h"

#include <QSize>
#include <QString>

#include <memory>

enum class ImageFormat { Jpeg, Png, Tiff, WebP, Gif, Bmp, Ico, Heif, JpegXl, Emf, Wmf };

// An image file with what its header says.
struct EncodedImage
{
    std::shared_ptr<const ImageSource> Source;
    ImageFormat Format = ImageFormat::Jpeg;
    QSize Size; // as stored, before any rotation the metadata asks for
};

// Reads the header of the file and fills Image. Fails with UnknownImageFormat for what no decoder
// recognises, or whose header does not parse.
GpStatus InspectImage(std::shared_ptr<const ImageSource> Source, EncodedImage& Image, QString& Explanation);

// Decodes the picture into Sink for the request. A file that does not decode without complaint
// (any error or warning of its library) fails, with the library's words in Explanation.
GpStatus DecodeImage(const EncodedImage& Image, const DecodeRequest& Request, PictureSink& Sink,
                     QString& Explanation);

// 1, 2, 4 or 8: the JPEG decode scale 1/n, as small as it can be while a Source rectangle of
// stored pixels still covers twice Target in both directions after it, so that the final
// resampling has two decoded pixels for every pixel it writes.
int JpegScaleDenominator(QSize Source, QSize Target);

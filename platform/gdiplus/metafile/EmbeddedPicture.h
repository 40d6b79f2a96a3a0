#pragma once
// Pictures stored inside a metafile: device-independent bitmaps of the GDI records, and whole
// PNG, JPEG, GIF, TIFF or BMP files of EMF+ images, decoded by the raster decoders at their stored
// size, within the budget.

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstddef>
#include <cstdint>

// The picture of a whole image file held in memory, as Format_ARGB32_Premultiplied or
// Format_RGB32; null, with the reason, when it does not decode. Only raster formats are read
// here: an embedded metafile is played, not decoded.
QImage DecodeEmbeddedPicture(const QByteArray& File, QString& Explanation);

// A device-independent bitmap (its BITMAPINFO: header and colour table, then its bits) as the BMP
// file that holds it, for DecodeEmbeddedPicture; empty when the header is too short or the sizes
// overflow.
QByteArray BmpFileOfDib(const std::uint8_t* Info, std::size_t InfoSize, const std::uint8_t* Bits,
                        std::size_t BitsSize);

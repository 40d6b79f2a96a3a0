#include "framework/Bitmap.h"

#include "framework/Exception.h"

#include <QPainter>

#include <bit>
#include <string>

namespace {

QImage::Format QtFormatOf(TPixelFormat Format)
{
    switch (Format) {
    case pf24bit: return QImage::Format_BGR888;
    case pfDevice:
    case pf32bit: break;
    }
    // Four bytes a pixel, stored blue, green, red, fourth byte on a little-endian machine.
    return QImage::Format_RGB32;
}

} // namespace

TBitmap::TBitmap()
{
    static_assert(std::endian::native == std::endian::little,
                  "32-bit pixels are laid out blue, green, red, fourth byte in memory");
    // The canvas of a bitmap draws straight on the bitmap's pixels.
    FCanvas.Handle()->Surface = &FImage;
}

void TBitmap::SetSize(int NewWidth, int NewHeight)
{
    if (NewWidth == Width() && NewHeight == Height())
        return;
    if (NewWidth <= 0 || NewHeight <= 0) {
        FImage = QImage();
        return;
    }
    QImage resized(NewWidth, NewHeight, QtFormatOf(FPixelFormat));
    if (resized.isNull())
        throw EOutOfResources("Out of system resources: cannot create a " + std::to_string(NewWidth) + " x " +
                              std::to_string(NewHeight) + " surface");
    resized.fill(Qt::white);
    if (!FImage.isNull()) {
        QPainter painter(&resized);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, FImage);
    }
    FImage = std::move(resized);
}

void TBitmap::SetPixelFormat(TPixelFormat Value)
{
    if (Value == FPixelFormat)
        return;
    if (!FImage.isNull() && FImage.format() != QtFormatOf(Value)) {
        QImage converted = FImage.convertToFormat(QtFormatOf(Value));
        if (converted.isNull())
            throw EOutOfResources("Out of system resources: cannot convert the surface");
        FImage = std::move(converted);
    }
    FPixelFormat = Value;
}

std::uint8_t* TBitmap::ScanLine(int Row)
{
    if (Row < 0 || Row >= Height())
        throw EInvalidGraphicOperation("Scan line index out of range: row " + std::to_string(Row) + " of " +
                                       std::to_string(Height()));
    return FImage.scanLine(Row);
}

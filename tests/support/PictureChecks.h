#pragma once
// What tests, benchmarks and fuzz targets ask of a composed picture.

#include <QImage>

// Whether every pixel of Picture is white; the fourth byte is not looked at.
inline bool AllWhite(const QImage& Picture)
{
    // A picture already in this format is shared, not copied.
    const QImage pixels = Picture.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        for (int x = 0; x < pixels.width(); ++x)
            if ((row[x] & 0xFFFFFFu) != 0xFFFFFFu)
                return false;
    }
    return true;
}

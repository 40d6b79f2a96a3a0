#pragma once
// One repaint of the picture panel as the imaging calls do it: load the file, then draw the
// whole picture stretched over the whole surface.

#include "gdiplus/GdiPlus.h"

#include <QImage>

#include <string>

// Loads the file and draws it over Surface; the first status that is not Ok. *Stored gets the
// picture's stored size when it loaded.
inline GpStatus LoadAndDrawOver(const std::u16string& Path, QImage& Surface, QSize* Stored = nullptr)
{
    GpImage* loaded = nullptr;
    GpStatus status = GdipLoadImageFromFile(Path.c_str(), &loaded);
    const GpImagePtr image(loaded);
    DeviceContext context{&Surface, nullptr};
    GpGraphics* created = nullptr;
    if (status == Ok)
        status = GdipCreateFromHDC(&context, &created);
    const GpGraphicsPtr graphics(created);
    UINT width = 0, height = 0;
    if (status == Ok && (status = GdipGetImageWidth(image.get(), &width)) == Ok &&
        (status = GdipGetImageHeight(image.get(), &height)) == Ok)
        status = GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, Surface.width(), Surface.height(), 0, 0,
                                        static_cast<INT>(width), static_cast<INT>(height), UnitPixel, nullptr,
                                        nullptr, nullptr);
    if (Stored && image)
        *Stored = QSize(static_cast<int>(width), static_cast<int>(height));
    return status;
}

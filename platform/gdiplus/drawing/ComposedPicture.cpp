#include "gdiplus/drawing/ComposedPicture.h"

#include <QPaintDevice>
#include <QPainter>

#include <cstring>

GpStatus ShapeOf(const DeviceContext& Context, DeviceShape& Shape, QString& Explanation)
{
    if (Context.Painter && !Context.Painter->isActive()) {
        Explanation = QStringLiteral("the painter is not painting");
        return WrongState;
    }
    if (!Context.Painter && (!Context.Surface || Context.Surface->isNull())) {
        Explanation = QStringLiteral("the surface has no pixels");
        return WrongState;
    }
    if (!Context.Painter && Context.Surface->paintingActive()) {
        Explanation = QStringLiteral("the surface cannot be painted on now");
        return ObjectBusy;
    }
    const QPaintDevice* device = Context.Painter ? Context.Painter->device() : Context.Surface;
    Shape.Painter = Context.Painter != nullptr;
    Shape.Ratio = device->devicePixelRatioF();
    QSizeF logical(device->width(), device->height());
    if (device->devType() == QInternal::Image || device->devType() == QInternal::Pixmap)
        logical /= Shape.Ratio;
    Shape.Logical = QRect(QPoint(0, 0), logical.toSize());
    if (!Context.Painter) {
        const QImage::Format format = Context.Surface->format();
        Shape.Pixels = Context.Surface->rect();
        Shape.Surface32Bit = format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 ||
                             format == QImage::Format_ARGB32_Premultiplied;
    }
    return Ok;
}

GpStatus PutComposed(const DeviceContext& Context, const ComposedPicture& Composed, QString& Explanation)
{
    const QImage& picture = Composed.Picture;
    if (picture.isNull())
        return Ok;
    if (Context.Painter) {
        Context.Painter->save();
        Context.Painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
        Context.Painter->drawImage(Composed.At, picture);
        Context.Painter->restore();
        return Ok;
    }
    QImage& surface = *Context.Surface;
    if (Composed.Copied && surface.rect().contains(QRect(Composed.At, picture.size())) &&
        surface.depth() == 32) {
        const std::size_t bytes = 4 * static_cast<std::size_t>(picture.width());
        for (int y = 0; y < picture.height(); ++y)
            std::memcpy(surface.scanLine(Composed.At.y() + y) + 4 * static_cast<std::size_t>(Composed.At.x()),
                        picture.constScanLine(y), bytes);
        return Ok;
    }
    QPainter painter;
    if (!painter.begin(&surface)) {
        Explanation = QStringLiteral("the surface cannot be painted on now");
        return ObjectBusy;
    }
    painter.drawImage(Composed.At, picture); // a new painter composes source-over
    return Ok;
}

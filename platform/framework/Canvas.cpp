#include "framework/Canvas.h"

#include "framework/Graphic.h"
#include "framework/QtSupport.h"

#include <QImage>
#include <QPainter>

namespace {

// Runs Paint with a painter on the context: the window's own painter, or a new one on the surface.
template <typename PaintFunction>
void PaintOn(DeviceContext& Context, PaintFunction Paint)
{
    if (Context.Painter) {
        Paint(*Context.Painter);
    } else if (Context.Surface && !Context.Surface->isNull()) {
        QPainter painter(Context.Surface);
        Paint(painter);
    }
}

} // namespace

void TCanvas::StretchDraw(const TRect& Rect, TGraphic* Graphic)
{
    if (!Graphic || Graphic->Empty() || IsRectEmpty(Rect))
        return;
    PaintOn(FContext, [&](QPainter& painter) {
        painter.drawImage(QRect(QPoint(Rect.Left, Rect.Top), QPoint(Rect.Right - 1, Rect.Bottom - 1)), Graphic->Image());
    });
}

void TCanvas::FillRect(const TRect& Rect)
{
    if (IsRectEmpty(Rect))
        return;
    PaintOn(FContext, [&](QPainter& painter) {
        painter.fillRect(QRect(QPoint(Rect.Left, Rect.Top), QPoint(Rect.Right - 1, Rect.Bottom - 1)),
                         ToQColor(FBrushColor));
    });
}

#include "framework/CustomControl.h"

#include "framework/Events.h"
#include "windows/WindowPaint.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>

class TCustomControl::PaintWidget : public QWidget
{
public:
    explicit PaintWidget(TCustomControl& Control) : FControl(Control) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        FControl.PaintWith(painter);
    }

private:
    TCustomControl& FControl;
};

TCustomControl::TCustomControl(TComponent* AOwner) : TWinControl(AOwner, new PaintWidget(*this))
{
}

void TCustomControl::PaintWith(QPainter& Painter)
{
    // A drawing call that finishes later asks for another paint, if the window is still there.
    const WindowPaint paint{this, [window = QPointer<QWidget>(Widget())] {
                                if (window)
                                    window->update();
                            }};
    const WindowPaintScope scope(paint);
    FCanvas.Begin(&Painter);
    try {
        Paint();
    } catch (...) {
        HandleEventException(this);
    }
    FCanvas.End();
}

#include "framework/CustomControl.h"

#include "framework/Events.h"

#include <QPaintEvent>
#include <QPainter>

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
    FCanvas.Begin(&Painter);
    try {
        Paint();
    } catch (...) {
        HandleEventException(this);
    }
    FCanvas.End();
}

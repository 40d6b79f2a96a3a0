#include "CustomControl.h"

#include "Exception.h"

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
    } catch (const std::exception& error) {
        ShowException(error);
    } catch (...) {
        ShowException(Exception("Unknown exception while painting"));
    }
    FCanvas.End();
}

#pragma once
// A control that paints itself: whenever its window needs painting, Paint runs with Canvas
// drawing on the window.

#include "framework/Canvas.h"
#include "framework/Control.h"

class TCustomControl : public TWinControl
{
public:
    explicit TCustomControl(TComponent* AOwner);

    // The window's canvas. It draws only while Paint runs.
    TCanvas* Canvas() { return &FCanvas; }

protected:
    virtual void Paint() {}

private:
    class PaintWidget;
    // Runs Paint with the canvas on Painter; what Paint throws goes to the application.
    void PaintWith(QPainter& Painter);

    // The canvas of a window: its device context carries the window's painter during a paint.
    class WindowCanvas : public TCanvas
    {
    public:
        void Begin(QPainter* Painter) { FContext.Painter = Painter; }
        void End() { FContext.Painter = nullptr; }
    };
    WindowCanvas FCanvas;
};

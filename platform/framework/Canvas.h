#pragma once
// A canvas: the drawing surface of a bitmap or of a control, reached through its device context.

#include "framework/Color.h"
#include "windows/DeviceContext.h"
#include "windows/Rect.h"

#include <mutex>

class TGraphic;

class TCanvas
{
public:
    TCanvas() = default;
    TCanvas(const TCanvas&) = delete;
    TCanvas& operator=(const TCanvas&) = delete;
    virtual ~TCanvas() = default;

    // Excludes other users of the canvas until the matching Unlock. Re-entrant on one thread.
    void Lock() { FLock.lock(); }
    void Unlock() { FLock.unlock(); }

    // The device context that drawing calls go through.
    HDC Handle() { return &FContext; }

    // Colour used by FillRect.
    void SetBrushColor(TColor Color) { FBrushColor = Color; }

    // Copies the whole picture (a bitmap) onto this canvas, scaled to fill Rect, each target
    // pixel taking the nearest source pixel. On a window of a dense screen, a bitmap as large as
    // Rect in the screen's pixels lands on them one to one.
    void StretchDraw(const TRect& Rect, TGraphic* Graphic);

    // Fills the rectangle with the brush colour.
    void FillRect(const TRect& Rect);

protected:
    DeviceContext FContext;

private:
    std::recursive_mutex FLock;
    TColor FBrushColor = clWhite;
};

// Holds a canvas's lock for one scope.
class TCanvasLock
{
public:
    explicit TCanvasLock(TCanvas& Canvas) : FCanvas(Canvas) { FCanvas.Lock(); }
    ~TCanvasLock() { FCanvas.Unlock(); }
    TCanvasLock(const TCanvasLock&) = delete;
    TCanvasLock& operator=(const TCanvasLock&) = delete;

private:
    TCanvas& FCanvas;
};

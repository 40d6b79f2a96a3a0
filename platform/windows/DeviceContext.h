#pragma once
// A device context: the handle through which drawing calls reach pixels. It is either a memory
// surface (the pixels of an off-screen bitmap) or a window in the middle of its paint.

class QImage;
class QPainter;

struct DeviceContext
{
    QImage* Surface = nullptr;   // a memory surface, drawn on directly
    QPainter* Painter = nullptr; // a window's painter, valid only during that window's paint
};

using HDC = DeviceContext*;

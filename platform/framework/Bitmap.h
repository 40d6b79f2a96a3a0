#pragma once
// An off-screen surface: a picture in memory with a canvas to draw on it and direct access to its
// rows. It needs no display. A new or resized surface is white.

#include "framework/Canvas.h"
#include "framework/Graphic.h"

#include <cstdint>

enum TPixelFormat {
    pfDevice, // the format of the screen: four bytes a pixel here
    pf24bit,  // three bytes a pixel: blue, green, red
    pf32bit,  // four bytes a pixel: blue, green, red and a fourth byte that is kept as it is
};

class TBitmap : public TGraphic
{
public:
    TBitmap();

    // Gives the surface a new size. The part that both sizes share keeps its picture; the rest
    // is white. Throws EOutOfResources when the memory cannot be had.
    void SetSize(int NewWidth, int NewHeight);

    TPixelFormat PixelFormat() const { return FPixelFormat; }
    // Converts the picture to the new layout; the picture itself is kept.
    void SetPixelFormat(TPixelFormat Value);

    // The first byte of row Row, counted from the top. Throws EInvalidGraphicOperation for a row
    // outside the surface.
    std::uint8_t* ScanLine(int Row);

    TCanvas* Canvas() { return &FCanvas; }

private:
    TPixelFormat FPixelFormat = pfDevice;
    TCanvas FCanvas;
};

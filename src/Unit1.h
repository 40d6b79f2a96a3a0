#pragma once
// The main window and its picture panel.

#include "Bitmap.h"
#include "Rect.h"

// The picture panel: shows an image file stretched over its client area and, while its mosaic
// rectangle is not empty, that rectangle as a mosaic of square blocks.
class TMyPanel
{
private:
    friend class TMyPanelTestPeer;

    // Fills every Block x Block square of Area, anchored at Area's top-left corner and cut by its
    // right and bottom edges, with the mean colour of the square's own pixels. Returns false, and
    // leaves the surface alone, when BlockSize is below 2.
    static bool ApplyMosaic(TBitmap* Surface, const TRect& Area, int BlockSize);
};

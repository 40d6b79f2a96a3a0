#pragma once
// How a draw decodes, for those who measure or check what the scaled decode saves or what a
// window's paint shows: the program itself never turns them.

#include <chrono>

namespace GdiplusDecodeOptions {

// Whether a draw decodes a JPEG at 1/2, 1/4 or 1/8 of its size, a WebP at about twice the
// destination's, or a HEIF file's thumbnail in place of its image, when the destination is that
// much smaller (on by default). Off, those decode at full size first.
void SetShrinkOnLoad(bool enabled);

// How long a window's paint waits for its picture's decode (50 ms by default) before it shows
// what it showed there before and lets the decode end off the painting thread.
void SetPaintPatience(std::chrono::milliseconds patience);

} // namespace GdiplusDecodeOptions

#pragma once
// How a draw decodes, for those who measure or check what the scaled decode saves: the program
// itself never turns it.

namespace GdiplusDecodeOptions {

// Whether a draw decodes a JPEG at 1/2, 1/4 or 1/8 of its size, a WebP at about twice the
// destination's, or a HEIF file's thumbnail in place of its image, when the destination is that
// much smaller (on by default). Off, those decode at full size first.
void SetShrinkOnLoad(bool enabled);

} // namespace GdiplusDecodeOptions

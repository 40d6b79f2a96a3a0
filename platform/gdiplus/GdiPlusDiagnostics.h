#pragma once
// What tests and benchmarks ask of the imaging calls beyond what the program needs: how many of
// their objects are alive, why the last call failed, and a switch for the scaled JPEG decode.

#include <string>

namespace GdiplusDiagnostics {

// Images loaded and not yet disposed of.
int LiveImages();
// Graphics contexts created and not yet deleted.
int LiveGraphics();

// Whether a draw decodes a JPEG at 1/2, 1/4 or 1/8 of its size, a WebP at about twice the
// destination's, or a HEIF file's thumbnail in place of its image, when the destination is that
// much smaller (on by default). Off, those decode at full size first.
void SetShrinkOnLoad(bool enabled);
bool ShrinkOnLoad();

// What went wrong in the last load or draw on this thread, in words, for the person who has to
// find out why; empty when it succeeded.
std::string LastError();

} // namespace GdiplusDiagnostics

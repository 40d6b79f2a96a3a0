#pragma once
// What tests and benchmarks ask of the imaging calls beyond what the program needs: how many of
// their objects are alive and why the last call failed. They only look: nothing here changes
// what a call does.

#include <string>

namespace GdiplusDiagnostics {

// Images loaded and not yet disposed of.
int LiveImages();
// Graphics contexts created and not yet deleted.
int LiveGraphics();

// What went wrong in the last load or draw on this thread, in words, for the person who has to
// find out why; empty when it succeeded.
std::string LastError();

} // namespace GdiplusDiagnostics

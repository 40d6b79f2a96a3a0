#pragma once
// The system's font configuration, read ahead of the first text. Reading it (fontconfig's
// configuration files and font caches) costs about 10 ms of processor time, which Qt would
// otherwise pay when it lays out the first caption, on the way to the window's first picture.
// StartFontSetUp reads it on a thread of its own, while the program loads Qt's platform plugin,
// connects to the display and reads its forms; FinishFontSetUp waits until it is read. Qt then
// finds it read and goes on at once. Text laid out in between reads it once more, at the cost it
// would have had anyway.

// Starts reading the configuration, unless that was started before.
void StartFontSetUp();

// Waits until the configuration is read; returns at once when it is or when nothing started.
// Needed before Qt lays out text and before Qt's font database goes, which frees the
// configuration.
void FinishFontSetUp();

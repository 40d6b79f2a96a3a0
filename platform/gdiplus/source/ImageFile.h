#pragma once
// Opening an image file for decoding: the descriptor opened at the load stays open with the
// image, and the decoders read the bytes they need through it when they draw. A file replaced by
// a rename keeps its old contents for the image; one rewritten in place since the load (another
// size or modification time) fails to draw, whatever its format.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"

#include <QString>

#include <memory>

// Opens the file. Only regular files are opened for reading; anything else (a directory, a FIFO,
// a device) is refused before a byte is read, so nothing can block. Explanation receives the
// reason of a failure.
GpStatus OpenImageFile(const QString& Path, std::shared_ptr<const ImageSource>& Source, QString& Explanation);

#pragma once
// Reading an image file whole into memory, so that the picture is the file as it was at the load
// and no later change on disk reaches it.

#include "gdiplus/GdiPlus.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

// Larger files are refused before a byte is read.
inline constexpr std::int64_t MaximumImageFileBytes = std::int64_t{1} << 30;

// Fills Bytes with the file's content. Only regular files are read; anything else (a directory,
// a FIFO, a device) is refused before reading, so nothing can block. Explanation receives the
// reason of a failure.
GpStatus ReadImageFile(const QString& Path, QByteArray& Bytes, QString& Explanation);

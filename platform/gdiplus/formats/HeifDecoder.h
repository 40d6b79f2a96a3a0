#pragma once
// HEIF (HEVC-coded, as phones write it) and AVIF through libheif, which decodes HEVC through
// libde265 and AV1 through dav1d or aom. The primary image, with the rotation and mirroring the
// file gives it as part of the image; a thumbnail in its place when one is large enough to be
// drawn from at twice the size it is drawn at.

#include "gdiplus/GdiStatus.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QSize>
#include <QString>

#include <cstdint>

// Whether the first bytes of a file, at least 12 of them, are those of a file libheif reads.
bool LooksLikeHeif(const std::uint8_t* Head, int Length);

GpStatus InspectHeif(const ImageSource& Source, QSize& Size, QString& Explanation);
GpStatus DecodeHeif(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation);

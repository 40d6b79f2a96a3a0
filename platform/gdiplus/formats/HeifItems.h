#pragma once
// What a HEIF file's boxes say, read beside libheif: whether it lists still images at all, and
// what its item tables say of its AV1 images, before libheif decodes any of them.
//
// libheif hands an AV1 image's coded data to dav1d as it is; when that data is empty, the
// reference dav1d makes for it is never released, a small leak on every paint of such a file. A
// file that says so of one of its AV1 images is damaged anyway: nothing can be decoded from no
// data.

#include "gdiplus/source/ImageSource.h"

// Whether the file's item location table gives no bytes at all to one of the AV1 images its item
// information table lists. False also when the tables cannot be read here: libheif then finds
// the file damaged itself, or decodes it.
bool HasAv1ImageWithoutData(const ImageSource& Source);

// Whether the file has a top-level meta box, where its still images are listed: an image
// sequence may hold its pictures in tracks alone.
bool HasMetaBox(const ImageSource& Source);

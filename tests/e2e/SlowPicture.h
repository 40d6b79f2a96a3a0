#pragma once
// A valid picture that takes the program seconds to decode and the test a moment to make: a
// PNG of 20000 x 20000 pixels (400 million, a palette index each) in a grid of 3 x 5 strong
// colours. Every row is a few indices and long runs of zeros once Sub-filtered, so the file
// is about 2 MB; but every one of its pixels must be inflated and averaged, some 1.7 s on an
// idle machine of ours. The grid's edges are where no mosaic block edge lies, so that YES's
// mosaic over it differs from the plain picture.

#include <QByteArray>
#include <QImage>
#include <QSize>

constexpr QSize SlowPictureSize(20000, 20000);

QByteArray MakeSlowPicture();

// The slow picture as the panel shows it, stretched to `size`.
QImage SlowPictureAt(QSize size);

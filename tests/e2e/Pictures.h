#pragma once
// The pictures the end-to-end tests put in front of the program, and the comparisons made
// between what the screen shows and what it should show.

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

// A grid of 4 x 3 blocks, each a strong colour (never near grey or white) under a gradient of
// its own, drawn from `seed`. Gradients make every 10-pixel block of the mosaic average to a
// colour of its own, with a remainder; the colours let a misplaced or mirrored picture show.
QImage MakePattern(QSize size, unsigned seed);

// Writes a JPEG of quality 95; throws std::runtime_error when it cannot.
void WriteJpeg(const QImage& picture, const std::filesystem::path& path);

// Puts a picture in `folder` where the program reads it, dogs018.jpg, as a whole: written under
// another name first, then renamed. Returns the file's path; throws when it cannot be written.
std::filesystem::path PutPicture(const std::filesystem::path& folder, const QImage& picture);
// The same for a file's bytes as they are, whatever they hold.
std::filesystem::path PutPicture(const std::filesystem::path& folder, const QByteArray& bytes);

// The file as Qt decodes it, stretched to `size` without keeping its proportions.
QImage StretchedFile(const std::filesystem::path& path, QSize size);

// The mean over every pixel and channel of |a - b|; the two must be of one size.
double MeanAbsoluteDifference(const QImage& a, const QImage& b);

// The mean colour of a rectangle, per channel, as "r,g,b" text for messages and its values.
struct MeanColour
{
    double red = 0, green = 0, blue = 0;
    double DistanceTo(const MeanColour& other) const; // the largest difference of a channel
    std::string Describe() const;
};
MeanColour MeanOf(const QImage& picture, const QRect& area);

// `picture` with every blockSize x blockSize block of `area` (blocks counted from its top-left
// corner) filled with the truncated per-channel mean of that block's own pixels.
QImage WithMosaic(const QImage& picture, const QRect& area, int blockSize);

// Empty when `actual` equals `expected` everywhere outside `ignored`; otherwise how many pixels
// differ and where the first few are, with both colours.
std::string Differences(const QImage& actual, const QImage& expected, const QRegion& ignored = {});

// How many pixels of `area` are not exactly `colour`.
int CountOtherThan(const QImage& picture, const QRect& area, QRgb colour);

// A wait on the screen for what a test expects, never on a quiet spell: the first read for
// which `shows` held (met), or the last read when none did within the timeout. The moment the
// screen came to show it lies between the start of the read before (`notBefore`, which did not
// show it yet; the start of the wait when the first read did) and the end of the read that did
// (`by`).
struct AwaitedPicture
{
    QImage image;
    bool met = false;
    std::chrono::steady_clock::time_point notBefore, by;
};
AwaitedPicture ReadUntil(const std::function<QImage()>& read, const std::function<bool(const QImage&)>& shows,
                         std::chrono::milliseconds timeout);

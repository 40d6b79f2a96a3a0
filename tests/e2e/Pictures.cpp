/*
 * Makes the pictures the tests put before the program, writes them to disk and measures captured
 * images against them. A picture goes from MakePattern through PutPicture, which renames a
 * finished file into place; StretchedFile then decodes that same file, so the expected image
 * carries the JPEG loss too. The comparisons keep no state and leave alpha out. Areas are QRects,
 * whose right() and bottom() are the last pixels inside, hence the <= in the loops over them.
 * ReadUntil adds time: it repeats a read until the caller's condition holds or the timeout has
 * passed.
 */
#include "Pictures.h"

#include <QImageReader>
#include <QImageWriter>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>
#include <utility>

namespace {

std::string Hex(QRgb colour)
{
    // Exactly '#', six digits and the terminating zero; the mask drops alpha, which would
    // otherwise make eight digits and be cut off.
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", colour & 0xffffffu);
    return text;
}

const char* const PictureName = "dogs018.jpg";

// `path` with ".new" after its name: where a file is written before it takes its own name.
std::filesystem::path Unfinished(const std::filesystem::path& path)
{
    // += appends without a separator, where / would make a subfolder: dogs018.jpg becomes
    // dogs018.jpg.new. Staying in the same folder keeps the later rename within one file system.
    return std::filesystem::path(path) += ".new";
}

} // namespace

QImage MakePattern(QSize size, unsigned seed)
{
    // Strong colours only: each is far from the grey of a window and from white.
    static constexpr std::array<QRgb, 12> palette = {
        0xd02020, 0x20a040, 0x2040d0, 0xe0c020, 0xa020c0, 0x20b0c0,
        0xe07020, 0x602010, 0x106030, 0x303090, 0xc02080, 0x80c020,
    };
    // The generator's sequence is fixed by the C++ standard, but shuffle and the distribution are
    // left to the library, so one seed gives one picture per standard library, not across them.
    std::mt19937 random(seed);
    std::array<QRgb, 12> colours = palette;
    std::shuffle(colours.begin(), colours.end(), random);
    // Both ends are included. Each block draws six slopes in its braced list, which is evaluated
    // left to right, so the order of the draws is fixed.
    std::uniform_int_distribution<int> slope(-3, 3);

    constexpr int columns = 4, rows = 3;
    QImage picture(size, QImage::Format_RGB32);
    for (int row = 0; row < rows; ++row)
        for (int column = 0; column < columns; ++column) {
            const QRgb base = colours[static_cast<size_t>(row * columns + column)];
            // Neighbouring blocks compute their common edge by the same expression, so rounding
            // leaves no gap or overlap: a width of 10 gives edges 0, 2, 5, 7 and 10.
            const int left = column * size.width() / columns, right = (column + 1) * size.width() / columns;
            const int top = row * size.height() / rows, bottom = (row + 1) * size.height() / rows;
            // Per channel a rise of up to +-60 across the block, in x and in y.
            const int rise[3][2] = {{slope(random), slope(random)}, {slope(random), slope(random)}, {slope(random), slope(random)}};
            for (int y = top; y < bottom; ++y) {
                auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
                const double v = (y - top) / double(bottom - top) - 0.5;
                for (int x = left; x < right; ++x) {
                    // Like v, runs from -0.5 to just under 0.5, so the base colour sits at the
                    // middle of the block and the gradient goes both ways from it.
                    const double u = (x - left) / double(right - left) - 0.5;
                    const int channel[3] = {qRed(base), qGreen(base), qBlue(base)};
                    int value[3];
                    // Slopes of 3 in both directions give 20 * (-1.5 - 1.5) = -60 at the top-left
                    // corner; a channel of 32 would become -28 there, so the sum is clamped to
                    // 0..255.
                    for (int c = 0; c < 3; ++c)
                        value[c] = std::clamp(channel[c] + static_cast<int>(std::lround(20 * (rise[c][0] * u + rise[c][1] * v))), 0, 255);
                    line[x] = qRgb(value[0], value[1], value[2]);
                }
            }
        }
    return picture;
}

void WriteJpeg(const QImage& picture, const std::filesystem::path& path)
{
    // The format is named because the path may end in ".new", from which the writer could not tell
    // it.
    QImageWriter writer(QString::fromStdString(path.string()), "jpeg");
    writer.setQuality(95);
    if (!writer.write(picture))
        throw std::runtime_error("cannot write " + path.string() + ": " + writer.errorString().toStdString());
}

std::filesystem::path PutPicture(const std::filesystem::path& folder, const QImage& picture)
{
    const std::filesystem::path target = folder / PictureName;
    WriteJpeg(picture, Unfinished(target));
    // Replaces an older picture in one step, so a reader finds either the old file or the whole
    // new one. If WriteJpeg throws, this is not reached and the old picture stays.
    std::filesystem::rename(Unfinished(target), target);
    return target;
}

std::filesystem::path PutPicture(const std::filesystem::path& folder, const QByteArray& bytes)
{
    const std::filesystem::path target = folder / PictureName;
    {
        // The enclosing braces close the stream before the rename below, so the file is complete
        // when it takes its own name.
        std::ofstream out(Unfinished(target), std::ios::binary);
        out.write(bytes.constData(), bytes.size());
        // Flushing brings out errors that buffering would hide until the destructor, which reports
        // none. A failed open or write also leaves the stream in a failed state and ends up here.
        if (!out.flush())
            throw std::runtime_error("cannot write " + Unfinished(target).string());
    }
    std::filesystem::rename(Unfinished(target), target);
    return target;
}

QImage StretchedFile(const std::filesystem::path& path, QSize size)
{
    QImageReader reader(QString::fromStdString(path.string()));
    const QImage decoded = reader.read();
    if (decoded.isNull())
        throw std::runtime_error("cannot read back " + path.string() + ": " + reader.errorString().toStdString());
    // Converted before scaling, so the result has the 32-bit layout of the images it is compared
    // with.
    return decoded.convertToFormat(QImage::Format_RGB32).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

double MeanAbsoluteDifference(const QImage& a, const QImage& b)
{
    // 255 is the largest mean there can be, so a wrong size or a null image fails a tolerance
    // check instead of being read out of bounds or divided by zero pixels.
    if (a.size() != b.size() || a.isNull())
        return 255;
    // The loops below read scan lines as QRgb, which needs 32 bits a pixel whatever format came
    // in.
    const QImage left = a.convertToFormat(QImage::Format_RGB32), right = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        const auto* l = reinterpret_cast<const QRgb*>(left.constScanLine(y));
        const auto* r = reinterpret_cast<const QRgb*>(right.constScanLine(y));
        for (int x = 0; x < left.width(); ++x)
            sum += std::abs(qRed(l[x]) - qRed(r[x])) + std::abs(qGreen(l[x]) - qGreen(r[x])) +
                   std::abs(qBlue(l[x]) - qBlue(r[x]));
    }
    // Three channels a pixel: a 10 x 1 image with one pixel off by 30 in red alone gives 30 / 30 =
    // 1.
    return sum / (3.0 * left.width() * left.height());
}

double MeanColour::DistanceTo(const MeanColour& other) const
{
    // One channel far off is enough: (10, 20, 30) against (13, 15, 30) gives 5, not the sum or the
    // average.
    return std::max({std::abs(red - other.red), std::abs(green - other.green), std::abs(blue - other.blue)});
}

std::string MeanColour::Describe() const
{
    char text[64];
    std::snprintf(text, sizeof text, "(%.1f, %.1f, %.1f)", red, green, blue);
    return text;
}

MeanColour MeanOf(const QImage& picture, const QRect& area)
{
    MeanColour mean;
    // Multiplied as double, so a large area cannot overflow int. The area must lie within the
    // picture; an empty one runs no iteration and leaves the mean at zero.
    const double count = double(area.width()) * area.height();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            mean.red += qRed(pixel) / count;
            mean.green += qGreen(pixel) / count;
            mean.blue += qBlue(pixel) / count;
        }
    return mean;
}

QImage WithMosaic(const QImage& picture, const QRect& area, int blockSize)
{
    // Each block's sums are taken from the untouched picture, then the whole block is written.
    QImage result = picture.convertToFormat(QImage::Format_RGB32);
    for (int blockTop = area.top(); blockTop <= area.bottom(); blockTop += blockSize)
        for (int blockLeft = area.left(); blockLeft <= area.right(); blockLeft += blockSize) {
            // Blocks at the right and bottom edges are cut short: an area 25 wide in blocks of 10
            // ends with one 5 wide, whose mean covers just those 5 columns.
            const QRect block = QRect(blockLeft, blockTop, blockSize, blockSize) & area & result.rect();
            long sum[3] = {0, 0, 0};
            for (int y = block.top(); y <= block.bottom(); ++y)
                for (int x = block.left(); x <= block.right(); ++x) {
                    // Still the original colour, although it is read from the result: blocks do
                    // not overlap, and this one is written after its sums are complete.
                    const QRgb pixel = result.pixel(x, y);
                    sum[0] += qRed(pixel);
                    sum[1] += qGreen(pixel);
                    sum[2] += qBlue(pixel);
                }
            const long count = long(block.width()) * block.height();
            // Integer division truncates, as the expected mosaic does: a sum of 1299 over 100
            // pixels gives 12, not 13. Rounding here would shift many blocks by one.
            const QRgb mean = qRgb(int(sum[0] / count), int(sum[1] / count), int(sum[2] / count));
            for (int y = block.top(); y <= block.bottom(); ++y)
                for (int x = block.left(); x <= block.right(); ++x)
                    result.setPixel(x, y, mean);
        }
    return result;
}

std::string Differences(const QImage& actual, const QImage& expected, const QRegion& ignored)
{
    if (actual.size() != expected.size())
        return "sizes differ: " + std::to_string(actual.width()) + "x" + std::to_string(actual.height()) + " against " +
               std::to_string(expected.width()) + "x" + std::to_string(expected.height());
    int count = 0;
    std::string first;
    for (int y = 0; y < actual.height(); ++y)
        for (int x = 0; x < actual.width(); ++x) {
            // The top byte is masked off, so images that differ in alpha alone count as equal.
            const QRgb got = actual.pixel(x, y) & 0xffffffu, want = expected.pixel(x, y) & 0xffffffu;
            // The colours are compared first, so the slower region lookup runs just for pixels
            // that differ.
            if (got == want || ignored.contains(QPoint(x, y)))
                continue;
            // Every difference is counted, but the text stops after five, in reading order from
            // the top row.
            if (++count <= 5)
                first += " (" + std::to_string(x) + "," + std::to_string(y) + "): " + Hex(got) + " not " + Hex(want) + ";";
        }
    if (count == 0)
        return {};
    return std::to_string(count) + " pixels differ, first:" + first;
}

// Compares exactly, without a tolerance, and leaves alpha out on both sides.
int CountOtherThan(const QImage& picture, const QRect& area, QRgb colour)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += (picture.pixel(x, y) & 0xffffffu) != (colour & 0xffffffu);
    return count;
}

AwaitedPicture ReadUntil(const std::function<QImage()>& read, const std::function<bool(const QImage&)>& shows,
                         std::chrono::milliseconds timeout)
{
    const auto start = std::chrono::steady_clock::now();
    AwaitedPicture awaited;
    awaited.notBefore = start;
    // The timeout is checked after a read, so there is at least one read even with a timeout of
    // zero, and the last may end somewhat past it.
    for (;;) {
        const auto readStart = std::chrono::steady_clock::now();
        awaited.image = read();
        awaited.by = std::chrono::steady_clock::now();
        if (shows(awaited.image)) {
            awaited.met = true;
            return awaited;
        }
        if (awaited.by - start >= timeout)
            return awaited;
        // Moves up once this read has failed and another will follow. With reads starting at 0, 20
        // and 40 ms and the third one showing it, notBefore is 20 ms and by is the end of the
        // third.
        awaited.notBefore = readStart;
        // A breath between reads, for the program and the display server on a loaded machine.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

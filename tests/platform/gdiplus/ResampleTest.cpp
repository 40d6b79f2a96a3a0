// The area-averaging resampler against the plainest model of it: every written pixel is the
// mean of the picture under it, each picture pixel weighted by the area it covers, computed in
// doubles and rounded. Drawn through the draw's sink onto a surface, only the destination's part
// on the surface changes; a picture drawn larger than it is goes through Qt's smooth scaling.

#include "windows/DeviceContext.h"
#include "gdiplus/drawing/DrawSink.h"
#include "gdiplus/drawing/Resample.h"

#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Random pixels; opaque, or premultiplied with every colour within its alpha.
QImage NoisePicture(int Width, int Height, QImage::Format Format, unsigned Seed)
{
    std::mt19937 random(Seed);
    QImage picture(Width, Height, Format);
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < Width; ++x) {
            const int alpha = Format == QImage::Format_RGB32 ? 255 : static_cast<int>(random() % 256);
            const auto below = [&] { return static_cast<int>(random() % (alpha + 1)); };
            row[x] = qRgba(below(), below(), below(), alpha);
        }
    }
    return picture;
}

// How much of picture pixel Pixel lies under written pixel Written, in picture pixels, when
// Source picture pixels shrink to Target.
double Coverage(int Written, int Pixel, int Source, int Target)
{
    const double scale = static_cast<double>(Source) / Target;
    const double begin = std::max(Written * scale, static_cast<double>(Pixel));
    const double end = std::min((Written + 1) * scale, Pixel + 1.0);
    return std::max(0.0, end - begin);
}

// The model: Region of Picture averaged down to Target, each channel rounded to the nearest.
std::vector<std::array<int, 4>> ModelAverage(const QImage& Picture, const QRect& Region, QSize Target)
{
    std::vector<std::array<int, 4>> result;
    const double area = static_cast<double>(Region.width()) / Target.width() * Region.height() / Target.height();
    for (int y = 0; y < Target.height(); ++y)
        for (int x = 0; x < Target.width(); ++x) {
            double sums[4] = {0, 0, 0, 0};
            // Only the picture pixels near the written one can lie under it.
            const int top = y * Region.height() / Target.height();
            const int bottom = std::min(Region.height(), (y + 1) * Region.height() / Target.height() + 1);
            const int left = x * Region.width() / Target.width();
            const int right = std::min(Region.width(), (x + 1) * Region.width() / Target.width() + 1);
            for (int j = top; j < bottom; ++j) {
                const double down = Coverage(y, j, Region.height(), Target.height());
                for (int i = left; i < right; ++i) {
                    const double weight = down * Coverage(x, i, Region.width(), Target.width());
                    const QRgb pixel = Picture.pixel(Region.left() + i, Region.top() + j);
                    sums[0] += weight * qBlue(pixel);
                    sums[1] += weight * qGreen(pixel);
                    sums[2] += weight * qRed(pixel);
                    sums[3] += weight * qAlpha(pixel);
                }
            }
            result.push_back({static_cast<int>(std::lround(sums[0] / area)), static_cast<int>(std::lround(sums[1] / area)),
                              static_cast<int>(std::lround(sums[2] / area)), static_cast<int>(std::lround(sums[3] / area))});
        }
    return result;
}

// Region of Picture drawn through the draw's sink into Destination on Surface, the picture's rows
// given one by one, as a decoder gives them.
GpStatus DrawnThroughTheSink(const QImage& Picture, const QRect& Region, const QRect& Destination, QImage& Surface)
{
    const DeviceContext context{&Surface, nullptr};
    DeviceShape shape;
    QString explanation;
    if (const GpStatus status = ShapeOf(context, shape, explanation); status != Ok)
        return status;
    DrawSink sink(shape, DecodeRequest{Picture.size(), Region, Destination.size()}, Destination);
    const bool transparent = Picture.format() != QImage::Format_RGB32;
    if (const GpStatus status = sink.Begin(Picture.size(), transparent, 0, explanation); status != Ok)
        return status;
    for (int y = 0; y < Picture.height(); ++y)
        sink.Row(y, reinterpret_cast<const std::uint32_t*>(Picture.constScanLine(y)));
    return sink.Finish(context, explanation);
}

struct Agreement
{
    int Largest = 0;
    double Mean = 0;
};

// How far the pixels of Written at Offset, Target in size, stray from the model.
Agreement Against(const std::vector<std::array<int, 4>>& Model, QSize Target, const QImage& Written, QPoint Offset,
                  bool Opaque)
{
    Agreement agreement;
    double sum = 0;
    for (int y = 0; y < Target.height(); ++y)
        for (int x = 0; x < Target.width(); ++x) {
            const QRgb pixel = Written.pixel(Offset.x() + x, Offset.y() + y);
            const std::array<int, 4>& expected = Model[static_cast<std::size_t>(y * Target.width() + x)];
            const int got[4] = {qBlue(pixel), qGreen(pixel), qRed(pixel), qAlpha(pixel)};
            for (int channel = 0; channel < 4; ++channel) {
                const int difference = std::abs(got[channel] - (channel == 3 && Opaque ? 255 : expected[channel]));
                agreement.Largest = std::max(agreement.Largest, difference);
                sum += difference;
            }
        }
    agreement.Mean = sum / (4.0 * Target.width() * Target.height());
    return agreement;
}

struct ShrinkCase
{
    const char* name;
    QSize picture;
    QRect region;
    QSize target;
};

// Ratios below two and up to four, as the scaled decodes leave them, a picture and its region
// drawn at their own size, many rows or columns under one pixel, and a cut-out region.
const ShrinkCase shrinkCases[] = {
    {"sample into the panel", {600, 400}, {0, 0, 600, 400}, {320, 240}},
    {"an eighth-size decode into the panel", {750, 500}, {0, 0, 750, 500}, {320, 240}},
    {"own size", {64, 48}, {0, 0, 64, 48}, {64, 48}},
    {"odd sizes", {37, 29}, {0, 0, 37, 29}, {11, 7}},
    {"a thousand columns into one", {1000, 3}, {0, 0, 1000, 3}, {1, 1}},
    {"a thousand rows into two", {3, 1000}, {0, 0, 3, 1000}, {2, 1}},
    {"twelve rows a pixel", {40, 120}, {0, 0, 40, 120}, {13, 10}},
    {"a cut-out region", {100, 80}, {13, 7, 61, 53}, {20, 15}},
    {"a single pixel", {5, 5}, {2, 3, 1, 1}, {1, 1}},
};

class Shrinking : public testing::TestWithParam<ShrinkCase>
{
};

} // namespace

TEST_P(Shrinking, OntoTheSurfaceItIsTheModelsAverage)
{
    const ShrinkCase& c = GetParam();
    const QImage picture = NoisePicture(c.picture.width(), c.picture.height(), QImage::Format_RGB32, 1);
    const auto model = ModelAverage(picture, c.region, c.target);
    // Copied onto the 32-bit layouts, drawn onto the others.
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32,
                                        QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB888}) {
        QImage surface(c.target + QSize(6, 4), format);
        surface.fill(Qt::white);
        ASSERT_EQ(DrawnThroughTheSink(picture, c.region, QRect(QPoint(3, 2), c.target), surface), Ok);
        const Agreement agreement = Against(model, c.target, surface, QPoint(3, 2), true);
        EXPECT_LE(agreement.Largest, 1) << "surface format " << format;
        EXPECT_LE(agreement.Mean, 0.1) << "surface format " << format;
        // The frame around the destination stays white.
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) {
                if (!QRect(QPoint(3, 2), c.target).contains(x, y)) {
                    ASSERT_EQ(surface.pixel(x, y), qRgb(255, 255, 255)) << x << "," << y;
                }
            }
    }
}

TEST_P(Shrinking, WholeItIsTheModelsAverageAlsoForPremultipliedPictures)
{
    const ShrinkCase& c = GetParam();
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        const QImage picture = NoisePicture(c.picture.width(), c.picture.height(), format, 2);
        const bool opaque = format == QImage::Format_RGB32;
        QImage result(c.target, format);
        const auto averager =
            RowAverager::Create(picture.width(), c.region, c.target, QRect(QPoint(0, 0), c.target), opaque, result);
        ASSERT_TRUE(averager);
        for (int y = 0; y < picture.height(); ++y)
            averager->Feed(y, reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y)));
        const Agreement agreement = Against(ModelAverage(picture, c.region, c.target), c.target, result, {}, opaque);
        EXPECT_LE(agreement.Largest, 1) << "format " << format;
        EXPECT_LE(agreement.Mean, 0.1) << "format " << format;
        for (int y = 0; y < result.height(); ++y)
            for (int x = 0; x < result.width(); ++x) {
                const QRgb pixel = result.pixel(x, y);
                ASSERT_LE(std::max({qRed(pixel), qGreen(pixel), qBlue(pixel)}), qAlpha(pixel))
                    << "a colour beyond its alpha at " << x << "," << y;
            }
    }
}

// Fed a row at a time, as decoders give them, or in runs of alike rows, the averager writes the
// model's average into a window of the target, opaque or premultiplied.
TEST_P(Shrinking, FedRowByRowItIsTheModelsAverage)
{
    const ShrinkCase& c = GetParam();
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        const bool opaque = format == QImage::Format_RGB32;
        // Runs of alike rows: each row of noise repeated a few times, the run lengths varying.
        QImage picture = NoisePicture(c.picture.width(), c.picture.height(), format, 4);
        std::vector<std::pair<int, int>> runs; // first row, count
        for (int y = 0, length = 1; y < picture.height(); y += length, length = length % 5 + 1) {
            length = std::min(length, picture.height() - y);
            for (int k = 1; k < length; ++k)
                std::copy_n(picture.constScanLine(y), picture.bytesPerLine(), picture.scanLine(y + k));
            runs.emplace_back(y, length);
        }
        const auto model = ModelAverage(picture, c.region, c.target);
        const QRect window = QRect(QPoint(0, 0), c.target).adjusted(c.target.width() / 4, c.target.height() / 4, 0, 0);
        QImage outputs[2];
        for (const bool alike : {false, true}) {
            QImage& output = outputs[alike];
            output = QImage(window.size(), format);
            const auto averager = RowAverager::Create(picture.width(), c.region, c.target, window, opaque, output);
            ASSERT_TRUE(averager);
            for (const auto& [first, count] : runs) {
                const auto* row = reinterpret_cast<const std::uint32_t*>(picture.constScanLine(first));
                if (alike)
                    averager->FeedAlike(first, count, row);
                else
                    for (int k = 0; k < count; ++k)
                        averager->Feed(first + k, reinterpret_cast<const std::uint32_t*>(picture.constScanLine(first + k)));
            }
            // The model's pixels of the window.
            std::vector<std::array<int, 4>> part;
            for (int y = window.top(); y <= window.bottom(); ++y)
                for (int x = window.left(); x <= window.right(); ++x)
                    part.push_back(model[static_cast<std::size_t>(y * c.target.width() + x)]);
            const Agreement agreement = Against(part, window.size(), output, {}, opaque);
            EXPECT_LE(agreement.Largest, 1) << "format " << format << (alike ? ", in runs" : ", row by row");
            // A mean says something over many pixels; over a few, one rounding the other way is
            // already a large share.
            if (window.width() * window.height() >= 100) {
                EXPECT_LE(agreement.Mean, 0.1) << "format " << format << (alike ? ", in runs" : ", row by row");
            }
        }
        // A run weighs its row once by the sum of the weights its rows would have had one by one:
        // the same sums, so the same pixels to the bit.
        EXPECT_EQ(outputs[false], outputs[true]) << "format " << format;
    }
}

// Fed an opaque picture's rows as bytes R, G, B, the averager writes the pixels it writes for
// the same rows as 32-bit pixels, to the bit, also into a window of the target.
TEST_P(Shrinking, FedBytesRgbItWritesTheThirtyTwoBitRowsPixels)
{
    const ShrinkCase& c = GetParam();
    const QImage picture = NoisePicture(c.picture.width(), c.picture.height(), QImage::Format_RGB32, 5);
    const QImage bytes = picture.convertToFormat(QImage::Format_RGB888); // R, G, B in memory
    for (const QRect window :
         {QRect(QPoint(0, 0), c.target),
          QRect(QPoint(0, 0), c.target).adjusted(c.target.width() / 3, c.target.height() / 4, 0, 0)}) {
        QImage outputs[2];
        for (const bool rgb : {false, true}) {
            outputs[rgb] = QImage(window.size(), QImage::Format_RGB32);
            const auto averager = RowAverager::Create(picture.width(), c.region, c.target, window, true, outputs[rgb]);
            ASSERT_TRUE(averager);
            for (int y = 0; y < picture.height(); ++y)
                if (rgb)
                    averager->FeedRgb(y, bytes.constScanLine(y));
                else
                    averager->Feed(y, reinterpret_cast<const std::uint32_t*>(picture.constScanLine(y)));
        }
        EXPECT_EQ(outputs[false], outputs[true]) << "window " << window.x() << "," << window.y();
    }
}

INSTANTIATE_TEST_SUITE_P(Resample, Shrinking, testing::ValuesIn(shrinkCases),
                         [](const testing::TestParamInfo<ShrinkCase>& Case) {
                             std::string name;
                             for (const char* at = Case.param.name; *at; ++at)
                                 name += std::isalnum(static_cast<unsigned char>(*at)) ? *at : '_';
                             return name;
                         });

// A destination hanging off every edge of the surface writes exactly its part on the surface,
// and that part is what the whole destination would show there.
TEST(Resample, ADestinationPartlyOffTheSurfaceWritesOnlyItsVisiblePart)
{
    const QImage picture = NoisePicture(90, 70, QImage::Format_RGB32, 3);
    const QSize target(40, 30);
    const auto model = ModelAverage(picture, picture.rect(), target);
    for (const QPoint corner : {QPoint(-7, -5), QPoint(10, 8), QPoint(-12, 9), QPoint(15, -20), QPoint(-45, 0),
                                QPoint(0, 31)}) {
        QImage surface(35, 30, QImage::Format_RGB32);
        surface.fill(Qt::white);
        const QRect destination(corner, target);
        ASSERT_EQ(DrawnThroughTheSink(picture, picture.rect(), destination, surface), Ok);
        for (int y = 0; y < surface.height(); ++y)
            for (int x = 0; x < surface.width(); ++x) {
                const QRgb pixel = surface.pixel(x, y);
                if (!destination.contains(x, y)) {
                    ASSERT_EQ(pixel, qRgb(255, 255, 255)) << "at " << x << "," << y;
                    continue;
                }
                const auto& expected =
                    model[static_cast<std::size_t>((y - corner.y()) * target.width() + (x - corner.x()))];
                ASSERT_LE(std::abs(qBlue(pixel) - expected[0]), 1) << "at " << x << "," << y;
                ASSERT_LE(std::abs(qGreen(pixel) - expected[1]), 1) << "at " << x << "," << y;
                ASSERT_LE(std::abs(qRed(pixel) - expected[2]), 1) << "at " << x << "," << y;
                ASSERT_EQ(qAlpha(pixel), 255);
            }
    }
}

TEST(Resample, APlainColourStaysItself)
{
    for (const QRgb colour : {qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(1, 128, 254), qRgb(77, 3, 200)}) {
        QImage picture(1237, 611, QImage::Format_RGB32);
        picture.fill(colour);
        for (const QSize target : {QSize(320, 240), QSize(1, 1), QSize(613, 307), QSize(1237, 611)}) {
            QImage surface(target, QImage::Format_RGB32);
            surface.fill(Qt::black);
            ASSERT_EQ(DrawnThroughTheSink(picture, picture.rect(), surface.rect(), surface), Ok);
            for (int y = 0; y < target.height(); ++y)
                for (int x = 0; x < target.width(); ++x)
                    ASSERT_EQ(surface.pixel(x, y), colour) << target.width() << "x" << target.height();
        }
    }
}

// The region enlarged by the plain model of smooth enlarging: each drawn pixel's centre mapped
// into the region, between the centres of the region's pixels, and the four around it blended
// by their distances (linear in each direction; at the edges the edge pixels).
namespace {

QRgb Interpolated(const QImage& Picture, const QRect& Region, QSize Target, int X, int Y)
{
    const auto at = [](int Drawn, int Length, int TargetLength) {
        return std::clamp((Drawn + 0.5) * Length / TargetLength - 0.5, 0.0, Length - 1.0);
    };
    const double x = at(X, Region.width(), Target.width()), y = at(Y, Region.height(), Target.height());
    const int left = static_cast<int>(x), top = static_cast<int>(y);
    const int right = std::min(left + 1, Region.width() - 1), bottom = std::min(top + 1, Region.height() - 1);
    const double across = x - left, down = y - top;
    const auto pixel = [&](int Px, int Py) { return Picture.pixel(Region.left() + Px, Region.top() + Py); };
    const auto blend = [&](int (*Channel)(QRgb)) {
        const double upper = Channel(pixel(left, top)) * (1 - across) + Channel(pixel(right, top)) * across;
        const double lower = Channel(pixel(left, bottom)) * (1 - across) + Channel(pixel(right, bottom)) * across;
        return static_cast<int>(std::lround(upper * (1 - down) + lower * down));
    };
    return qRgb(blend(qRed), blend(qGreen), blend(qBlue));
}

int ChannelDistance(QRgb A, QRgb B)
{
    return std::max({std::abs(qRed(A) - qRed(B)), std::abs(qGreen(A) - qGreen(B)), std::abs(qBlue(A) - qBlue(B))});
}

} // namespace

// Whether each channel of Drawn lies within those of the region's pixels that the drawn pixel
// (X, Y) of Target covers, widened by one pixel each side: no colour from elsewhere, no ringing.
bool WithinItsNeighbours(QRgb Drawn, const QImage& Picture, const QRect& Region, QSize Target, int X, int Y)
{
    const auto span = [](int At, int Length, int TargetLength) {
        return std::pair{std::max(0, At * Length / TargetLength - 1),
                         std::min(Length - 1, ((At + 1) * Length + TargetLength - 1) / TargetLength)};
    };
    const auto [left, right] = span(X, Region.width(), Target.width());
    const auto [top, bottom] = span(Y, Region.height(), Target.height());
    using Channel = int (*)(QRgb);
    for (const Channel channel : {Channel{qRed}, Channel{qGreen}, Channel{qBlue}}) {
        int least = 255, most = 0;
        for (int y = top; y <= bottom; ++y)
            for (int x = left; x <= right; ++x) {
                const int value = channel(Picture.pixel(Region.left() + x, Region.top() + y));
                least = std::min(least, value);
                most = std::max(most, value);
            }
        if (channel(Drawn) < least - 1 || channel(Drawn) > most + 1)
            return false;
    }
    return true;
}

// Enlarging in both directions blends the region's pixels smoothly, as the plain model does;
// enlarging in one and shrinking in the other keeps each drawn pixel among the colours it
// covers; and a region drawn at its own size is its own pixels.
TEST(Resample, EnlargingBlendsTheNearestPixelsByTheirDistances)
{
    const QImage picture = NoisePicture(30, 20, QImage::Format_RGB32, 4);
    const QRect region(5, 4, 20, 10);
    for (const QSize target : {QSize(40, 20), QSize(203, 97), QSize(21, 11), QSize(50, 8), QSize(12, 31)}) {
        QImage surface(target, QImage::Format_RGB32);
        surface.fill(Qt::white);
        ASSERT_EQ(DrawnThroughTheSink(picture, region, surface.rect(), surface), Ok);
        const bool bothLarger = target.width() > region.width() && target.height() > region.height();
        int largest = 0;
        for (int y = 0; y < target.height(); ++y)
            for (int x = 0; x < target.width(); ++x) {
                const QRgb drawn = surface.pixel(x, y);
                if (bothLarger)
                    largest = std::max(largest, ChannelDistance(drawn, Interpolated(picture, region, target, x, y)));
                ASSERT_TRUE(WithinItsNeighbours(drawn, picture, region, target, x, y))
                    << target.width() << "x" << target.height() << " at " << x << "," << y;
            }
        EXPECT_LE(largest, 3) << target.width() << "x" << target.height();
    }
    QImage surface(region.size(), QImage::Format_RGB32);
    ASSERT_EQ(DrawnThroughTheSink(picture, region, surface.rect(), surface), Ok);
    EXPECT_EQ(surface, picture.copy(region));
}

// The picture panel on a dense screen: Qt's offscreen platform scaled by QT_SCALE_FACTOR, which
// ctest sets for each run of these tests. The panel keeps its logical size and place; what it
// shows is composed in the screen's own pixels, so the grabbed panel (QWidget::grab gives those
// pixels) has detail down to one of them and mosaic blocks whose edges are the logical ones,
// each times the ratio and rounded, at whole and fractional ratios alike.

#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "MosaicReference.h"
#include "MyPanelTestPeer.h"
#include "ProgramForm.h"
#include "WidgetDriver.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// A mosaic as the panel is asked for it.
struct MosaicCase
{
    const char* what;
    TRect logical;
    int size;
};

const MosaicCase Mosaics[] = {
    {"YES's mosaic", {40, 60, 160, 150}, 10},
    {"blocks of 3 at odd edges", {1, 1, 33, 33}, 3},
    {"the smallest blocks", {0, 0, 7, 5}, 2},
    {"over the right and bottom edges", {300, 230, 400, 300}, 7},
    {"from beyond the left and top edges", {-25, -13, 50, 40}, 10},
};

// What a 320 x 240 panel shows at each ratio that the tests run at, and where YES's mosaic lies
// in it: the logical edges times the ratio, rounded to the nearest, halves up.
struct Density
{
    double ratio;
    QSize panelOnScreen;
    TRect yesOnScreen;
};

const Density Densities[] = {
    {1.25, {400, 300}, {50, 75, 200, 188}},
    {1.5, {480, 360}, {60, 90, 240, 225}},
    {2.0, {640, 480}, {80, 120, 320, 300}},
    {3.0, {960, 720}, {120, 180, 480, 450}},
    {7.3, {2336, 1752}, {292, 438, 1168, 1095}},
    {10.42, {3334, 2501}, {417, 625, 1667, 1563}},
};

// The density that QT_SCALE_FACTOR asks for, if the table has it.
const Density* RequestedDensity()
{
    bool parsed = false;
    const double factor = qEnvironmentVariable("QT_SCALE_FACTOR").toDouble(&parsed);
    if (!parsed)
        return nullptr;
    for (const Density& density : Densities)
        if (density.ratio == factor)
            return &density;
    return nullptr;
}

// Two colours in 1-pixel cells: any enlargement of a smaller picture repeats pixels, and any
// smoothing blends them.
QImage Checkerboard(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, (x + y) % 2 ? qRgb(230, 200, 40) : qRgb(20, 40, 160));
    return picture;
}

// Red rising to the right, green rising downwards, blue noise: every two neighbouring blocks
// have means of their own, and the noise leaves remainders in every division.
QImage Noise(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            const std::uint32_t hash = (static_cast<std::uint32_t>(x) * 2654435761u) ^
                                       (static_cast<std::uint32_t>(y) * 40503u + 0x9E3779B9u);
            picture.setPixel(x, y, qRgb(x * 255 / (size.width() - 1), y * 255 / (size.height() - 1),
                                        (hash >> 11) & 0xFF));
        }
    return picture;
}

int LargestChannelDifference(QRgb a, QRgb b)
{
    return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

PlainPicture ToPlain(const QImage& image)
{
    PlainPicture plain{image.width(), image.height(), {}};
    plain.bytes.resize(static_cast<std::size_t>(image.width()) * image.height() * 4);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(plain.At(0, y), image.constScanLine(y), static_cast<std::size_t>(image.width()) * 4);
    for (std::size_t i = 3; i < plain.bytes.size(); i += 4)
        plain.bytes[i] = 0xFF;
    return plain;
}

class MyPanelOnDenseScreen : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every paint's pixels are checked, whatever the machine's load: a paint waits for its
        // picture however long the decode takes.
        GdiplusDecodeOptions::SetPaintPatience(std::chrono::minutes(1));
        density = RequestedDensity();
        ASSERT_NE(density, nullptr) << "QT_SCALE_FACTOR (\"" << qEnvironmentVariable("QT_SCALE_FACTOR").toStdString()
                                    << "\") names none of the densities these tests know";
        ASSERT_TRUE(folder.isValid());
        panel = program.Panel;
        ASSERT_NE(panel, nullptr) << "FormCreate put no picture panel on the form";
        program.Form.Show();
        ASSERT_TRUE(WaitUntilExposed(*program.Form.Widget()));
        // Qt keeps the factor to 1/16384 or so: 7.3 becomes 7.29998779296875.
        ratio = panel->DevicePixelRatio();
        ASSERT_NEAR(ratio, density->ratio, 1e-4) << "Qt did not scale the screen as asked";
    }
    void TearDown() override
    {
        GdiplusDecodeOptions::SetPaintPatience(std::chrono::milliseconds(50));
        EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 0) << "an image outlived the paint";
        EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 0) << "a graphics context outlived the paint";
    }

    // The panel's pixels as it paints them now, in the screen's pixels.
    QImage Grab()
    {
        ProcessPendingEvents();
        return panel->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    String Write(const QImage& picture)
    {
        const QString path = folder.filePath("picture.png");
        EXPECT_TRUE(picture.save(path, "PNG"));
        return path;
    }

    const Density* density = nullptr;
    double ratio = 0; // the panel's, as Qt keeps it
    GdiplusSession gdiplus;
    QTemporaryDir folder;
    ProgramForm program; // the panel as FormCreate sets it up
    TMyPanel* panel = nullptr; // owned by the form
};

TEST_F(MyPanelOnDenseScreen, KeepsItsLogicalPlaceAndShowsThePictureInTheScreensPixels)
{
    panel->SetImageFilePath(Write(Noise(QSize(320, 240))));
    const QImage shown = panel->Widget()->grab().toImage();
    EXPECT_EQ(shown.size(), density->panelOnScreen);
    EXPECT_EQ(shown.devicePixelRatio(), ratio);
    EXPECT_EQ(panel->Widget()->geometry(), QRect(5, 35, 320, 240));
    EXPECT_EQ(panel->ClientWidth(), 320);
    EXPECT_EQ(panel->ClientHeight(), 240);
}

// A checkerboard of the panel's size in the screen's pixels lands on them one to one: every
// pixel is its own cell, and every two neighbours differ. A picture composed at the logical
// size and then enlarged would show pairs of equal neighbours, or blends.
TEST_F(MyPanelOnDenseScreen, ShowsDetailDownToOneScreenPixel)
{
    const QImage picture = Checkerboard(density->panelOnScreen);
    panel->SetImageFilePath(Write(picture));
    const QImage shown = Grab();
    ASSERT_EQ(shown.size(), picture.size());
    int unlike = 0, equalNeighbours = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            unlike += LargestChannelDifference(shown.pixel(x, y), picture.pixel(x, y)) > 8;
            if (x > 0)
                equalNeighbours += LargestChannelDifference(shown.pixel(x, y), shown.pixel(x - 1, y)) < 100;
            if (y > 0)
                equalNeighbours += LargestChannelDifference(shown.pixel(x, y), shown.pixel(x, y - 1)) < 100;
        }
    EXPECT_EQ(unlike, 0) << "pixels that are not the picture's";
    EXPECT_EQ(equalNeighbours, 0) << "neighbouring pixels that look alike";
}

// Each mosaic is the plain filter applied to the plain picture with the blocks between the
// logical block edges mapped one by one onto the screen.
TEST_F(MyPanelOnDenseScreen, LaysTheMosaicInScreenPixelsBetweenTheMappedLogicalEdges)
{
    panel->SetImageFilePath(Write(Noise(density->panelOnScreen)));
    const QImage plain = Grab();
    ASSERT_EQ(plain.size(), density->panelOnScreen);

    for (const MosaicCase& mosaic : Mosaics) {
        SCOPED_TRACE(mosaic.what);
        panel->SetMosaicRect(TRect{0, 0, 0, 0});
        panel->SetMosaicSize(mosaic.size);
        panel->SetMosaicRect(mosaic.logical);
        const QImage shown = Grab();

        PlainPicture expected = ToPlain(plain);
        const TRect& area = mosaic.logical;
        ReferenceMosaic(expected, MappedEdges(area.Left, area.Right, mosaic.size, ratio),
                        MappedEdges(area.Top, area.Bottom, mosaic.size, ratio));
        PlainPicture got = ToPlain(shown);
        ASSERT_EQ(got.width, expected.width);
        ASSERT_EQ(got.height, expected.height);
        int wrong = 0;
        std::optional<QPoint> first;
        for (int y = 0; y < got.height; ++y)
            for (int x = 0; x < got.width; ++x)
                if (std::memcmp(got.At(x, y), expected.At(x, y), 3) != 0) {
                    ++wrong;
                    if (!first)
                        first = QPoint(x, y);
                }
        EXPECT_EQ(wrong, 0) << "pixels unlike the filter's, the first at " << (first ? first->x() : -1) << ", "
                            << (first ? first->y() : -1);
    }
}

// YES's mosaic pixel by pixel: 12 x 9 blocks over the same part of the picture as at a ratio of
// 1, each as wide and tall as 10 logical pixels give to within one screen pixel (no slivers),
// each uniform in the truncated mean of its own screen pixels and unlike its neighbours, and
// the picture untouched around them.
TEST_F(MyPanelOnDenseScreen, YesLaysTwelveByNineUniformBlocksOnTheMappedGrid)
{
    panel->SetImageFilePath(Write(Noise(density->panelOnScreen)));
    const QImage plain = Grab();
    panel->SetMosaicSize(10);
    panel->SetMosaicRect(TRect{40, 60, 160, 150});
    const QImage shown = Grab();

    const std::vector<int> columns = MappedEdges(40, 160, 10, ratio);
    const std::vector<int> rows = MappedEdges(60, 150, 10, ratio);
    ASSERT_EQ(columns.size(), 13u);
    ASSERT_EQ(rows.size(), 10u);
    const TRect area = density->yesOnScreen;
    EXPECT_EQ(columns.front(), area.Left);
    EXPECT_EQ(columns.back(), area.Right);
    EXPECT_EQ(rows.front(), area.Top);
    EXPECT_EQ(rows.back(), area.Bottom);

    const double side = 10 * ratio;
    int slivers = 0, notUniform = 0, notTheMean = 0, likeLeftNeighbour = 0, likeUpperNeighbour = 0;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r)
        for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
            const QRect block(QPoint(columns[c], rows[r]), QPoint(columns[c + 1] - 1, rows[r + 1] - 1));
            slivers += std::abs(block.width() - side) >= 1 || std::abs(block.height() - side) >= 1;
            const QRgb colour = shown.pixel(block.topLeft());
            std::uint64_t sums[3] = {0, 0, 0};
            for (int y = block.top(); y <= block.bottom(); ++y)
                for (int x = block.left(); x <= block.right(); ++x) {
                    notUniform += shown.pixel(x, y) != colour;
                    const QRgb was = plain.pixel(x, y);
                    sums[0] += qRed(was), sums[1] += qGreen(was), sums[2] += qBlue(was);
                }
            const std::uint64_t count = static_cast<std::uint64_t>(block.width()) * block.height();
            notTheMean += colour != qRgb(static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count),
                                         static_cast<int>(sums[2] / count));
            likeLeftNeighbour += c > 0 && shown.pixel(block.left() - 1, block.top()) == colour;
            likeUpperNeighbour += r > 0 && shown.pixel(block.left(), block.top() - 1) == colour;
        }
    EXPECT_EQ(slivers, 0) << "blocks whose side is not 10 logical pixels to within one screen pixel";
    EXPECT_EQ(notUniform, 0) << "pixels unlike the top-left pixel of their block";
    EXPECT_EQ(notTheMean, 0) << "blocks not the mean colour of their own pixels";
    EXPECT_EQ(likeLeftNeighbour, 0) << "blocks the colour of the block to their left";
    EXPECT_EQ(likeUpperNeighbour, 0) << "blocks the colour of the block above";

    int touchedOutside = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (x < area.Left || x >= area.Right || y < area.Top || y >= area.Bottom)
                touchedOutside += shown.pixel(x, y) != plain.pixel(x, y);
    EXPECT_EQ(touchedOutside, 0) << "pixels changed outside the mosaic";
}

// An area far larger than the panel: only the blocks on the panel are mapped, on the grid
// anchored at the area's corner. That corner is odd, so with blocks of 2 the grid lines lie on
// the odd logical pixels, and the panel's first column and row are blocks cut to one pixel.
TEST_F(MyPanelOnDenseScreen, AnAreaBeyondEveryEdgeMosaicsThePanelOnItsOwnGrid)
{
    panel->SetImageFilePath(Write(Noise(density->panelOnScreen)));
    const QImage plain = Grab();
    panel->SetMosaicSize(2);
    panel->SetMosaicRect(TRect{INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX});
    std::vector<int> columns = MappedEdges(1, 320, 2, ratio), rows = MappedEdges(1, 240, 2, ratio);
    columns.insert(columns.begin(), 0);
    rows.insert(rows.begin(), 0);
    PlainPicture expected = ToPlain(plain);
    ReferenceMosaic(expected, columns, rows);
    EXPECT_TRUE(ToPlain(Grab()) == expected);
}

// Below 2 there is no mosaic at any density, though the side times the ratio may reach 2.
TEST_F(MyPanelOnDenseScreen, BlocksBelowTwoStayNoMosaic)
{
    panel->SetImageFilePath(Write(Noise(density->panelOnScreen)));
    const QImage plain = Grab();
    for (const int size : {1, 0, -3}) {
        SCOPED_TRACE(size);
        panel->SetMosaicSize(size);
        panel->SetMosaicRect(TRect{40, 60, 160, 150});
        EXPECT_EQ(Grab(), plain);
        panel->SetMosaicRect(TRect{0, 0, 0, 0});
    }
}

} // namespace

// The picture panel on a dense screen: Qt's offscreen platform scaled by QT_SCALE_FACTOR, which
// ctest sets for each run of these tests. The panel keeps its logical size and place; what it
// shows is composed in the screen's own pixels, so the grabbed panel (QWidget::grab gives those
// pixels) has detail down to one of them and mosaic blocks whose sides and edges are the logical
// ones times the ratio, rounded.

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
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// A mosaic as the panel is asked for it, and as it must come out in the screen's pixels.
struct MosaicCase
{
    const char* what;
    TRect logical;
    int size;
    TRect onScreen;
    int block;
};

// What a 320 x 240 panel shows at each ratio that the tests run at. Edges and sides are the
// logical ones times the ratio, rounded half away from zero.
struct Density
{
    double ratio;
    QSize panelOnScreen;
    std::vector<MosaicCase> mosaics;
};

const Density Densities[] = {
    {2.0,
     {640, 480},
     {
         {"YES's mosaic", {40, 60, 160, 150}, 10, {80, 120, 320, 300}, 20},
         {"blocks of 3 at odd edges", {1, 1, 33, 33}, 3, {2, 2, 66, 66}, 6},
         {"the smallest blocks", {0, 0, 7, 5}, 2, {0, 0, 14, 10}, 4},
         {"over the right and bottom edges", {300, 230, 400, 300}, 7, {600, 460, 800, 600}, 14},
     }},
    {1.5,
     {480, 360},
     {
         {"YES's mosaic", {40, 60, 160, 150}, 10, {60, 90, 240, 225}, 15},
         {"blocks of 3 at odd edges", {1, 1, 33, 33}, 3, {2, 2, 50, 50}, 5},
         {"the smallest blocks", {0, 0, 7, 5}, 2, {0, 0, 11, 8}, 3},
         {"over the right and bottom edges", {300, 230, 400, 300}, 7, {450, 345, 600, 450}, 11},
     }},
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
        density = RequestedDensity();
        ASSERT_NE(density, nullptr) << "QT_SCALE_FACTOR (\"" << qEnvironmentVariable("QT_SCALE_FACTOR").toStdString()
                                    << "\") names none of the densities these tests know";
        ASSERT_TRUE(folder.isValid());
        panel = program.Panel;
        ASSERT_NE(panel, nullptr) << "FormCreate put no picture panel on the form";
        program.Form.Show();
        ASSERT_TRUE(WaitUntilExposed(*program.Form.Widget()));
        ASSERT_EQ(panel->DevicePixelRatio(), density->ratio) << "Qt did not scale the screen as asked";
    }

    void TearDown() override
    {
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
    EXPECT_EQ(shown.devicePixelRatio(), density->ratio);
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

// Each mosaic is the plain filter applied to the plain picture with the scaled area and block.
TEST_F(MyPanelOnDenseScreen, LaysTheMosaicInScreenPixelsWithScaledEdgesAndBlocks)
{
    panel->SetImageFilePath(Write(Noise(density->panelOnScreen)));
    const QImage plain = Grab();
    ASSERT_EQ(plain.size(), density->panelOnScreen);

    for (const MosaicCase& mosaic : density->mosaics) {
        SCOPED_TRACE(mosaic.what);
        panel->SetMosaicRect(TRect{0, 0, 0, 0});
        panel->SetMosaicSize(mosaic.size);
        panel->SetMosaicRect(mosaic.logical);
        const QImage shown = Grab();

        PlainPicture expected = ToPlain(plain);
        ReferenceMosaic(expected, mosaic.onScreen, mosaic.block);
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

// YES's mosaic pixel by pixel: uniform blocks of the scaled side on the scaled grid, each unlike
// its neighbours, and the picture untouched around them.
TEST_F(MyPanelOnDenseScreen, EachBlockIsUniformInScreenPixels)
{
    const MosaicCase& yes = density->mosaics.front();
    panel->SetImageFilePath(Write(Noise(density->panelOnScreen)));
    const QImage plain = Grab();
    panel->SetMosaicSize(yes.size);
    panel->SetMosaicRect(yes.logical);
    const QImage shown = Grab();

    const TRect area = yes.onScreen;
    const int side = yes.block;
    int blocks = 0, notUniform = 0, likeLeftNeighbour = 0, likeUpperNeighbour = 0;
    for (int top = area.Top; top < area.Bottom; top += side)
        for (int left = area.Left; left < area.Right; left += side) {
            ++blocks;
            const QRgb colour = shown.pixel(left, top);
            for (int y = top; y < std::min(top + side, area.Bottom); ++y)
                for (int x = left; x < std::min(left + side, area.Right); ++x)
                    notUniform += shown.pixel(x, y) != colour;
            likeLeftNeighbour += left > area.Left && shown.pixel(left - 1, top) == colour;
            likeUpperNeighbour += top > area.Top && shown.pixel(left, top - 1) == colour;
        }
    EXPECT_EQ(blocks, ((area.Right - area.Left + side - 1) / side) * ((area.Bottom - area.Top + side - 1) / side));
    EXPECT_EQ(notUniform, 0) << "pixels unlike the top-left pixel of their block";
    EXPECT_EQ(likeLeftNeighbour, 0) << "blocks the colour of the block to their left";
    EXPECT_EQ(likeUpperNeighbour, 0) << "blocks the colour of the block above";

    int touchedOutside = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            if (x < area.Left || x >= area.Right || y < area.Top || y >= area.Bottom)
                touchedOutside += shown.pixel(x, y) != plain.pixel(x, y);
    EXPECT_EQ(touchedOutside, 0) << "pixels changed outside the mosaic";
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

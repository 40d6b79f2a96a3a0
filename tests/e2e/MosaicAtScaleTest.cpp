// YES's mosaic as the screen shows it when Qt scales the program by QT_SCALE_FACTOR, which ctest
// sets for each run of these tests, whole or fractional: the real program in Xvfb with openbox
// and in sway, the screen read back. At every ratio the mosaic is the 12 x 9 blocks of 10
// logical pixels over the same part of the picture, each block's edges its logical edges times
// the ratio, rounded.

#include "MosaicReference.h"
#include "Pictures.h"
#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestFolders.h"
#include "WaylandSession.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The ratio that Qt applies to the program, which inherits QT_SCALE_FACTOR; 0 when it is unset
// or not a number.
double Ratio()
{
    const char* text = std::getenv("QT_SCALE_FACTOR");
    char* end = nullptr;
    const double ratio = text ? std::strtod(text, &end) : 0;
    return text && *end == '\0' && ratio > 0 ? ratio : 0;
}

// A logical edge or length in the screen's pixels.
int OnScreen(int logical, double ratio)
{
    return static_cast<int>(std::lround(logical * ratio));
}

// The first pixel along a line through `client`, from `from` a step at a time, that is not the
// form's colour; -1 when there is none.
int FirstNotForm(const QImage& client, QPoint from, QPoint step)
{
    const QRgb form = client.pixel(1, 1);
    for (QPoint at = from; client.rect().contains(at); at += step)
        if (client.pixel(at) != form)
            return step.x() ? at.x() : at.y();
    return -1;
}

// Per channel, the truncated mean of a rectangle's pixels, as one colour.
QRgb TruncatedMean(const QImage& picture, const QRect& area)
{
    std::uint64_t sums[3] = {0, 0, 0};
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb pixel = picture.pixel(x, y);
            sums[0] += qRed(pixel), sums[1] += qGreen(pixel), sums[2] += qBlue(pixel);
        }
    const std::uint64_t count = static_cast<std::uint64_t>(area.width()) * area.height();
    return qRgb(static_cast<int>(sums[0] / count), static_cast<int>(sums[1] / count),
                static_cast<int>(sums[2] / count));
}

// The program's window as a test reads and drives it: WaitFor reads its client area until
// `shows` holds for it, Click clicks at a point of the client area.
struct Driver
{
    std::function<AwaitedPicture(const std::function<bool(const QImage&)>& shows)> WaitFor;
    std::function<void(QPoint inClient)> Click;
};

// From the first paint of `file`: the panel, found on the screen where the ratio puts it; YES
// pressed; then its mosaic checked block by block against the mapped logical grid.
void ExpectYesMosaicOnTheMappedGrid(double ratio, const std::filesystem::path& file, const Driver& program)
{
    // Where the panel should be, to within the rounding of its corner; then where it is.
    const QRect roughly(OnScreen(Layout::Panel.x(), ratio), OnScreen(Layout::Panel.y(), ratio),
                        OnScreen(Layout::Panel.width(), ratio), OnScreen(Layout::Panel.height(), ratio));
    const QImage stretched = StretchedFile(file, roughly.size());
    const auto initial = program.WaitFor([&](const QImage& client) {
        return MeanAbsoluteDifference(client.copy(roughly), stretched) < PictureTolerance;
    });
    ASSERT_TRUE(initial.met) << "the picture never showed";
    const QImage& before = initial.image;
    const QPoint middle = roughly.center();
    const QPoint corner(FirstNotForm(before, QPoint(0, middle.y()), QPoint(1, 0)),
                        FirstNotForm(before, QPoint(middle.x(), OnScreen(Layout::YesButton.bottom() + 2, ratio)),
                                     QPoint(0, 1)));
    ASSERT_LE((corner - roughly.topLeft()).manhattanLength(), 2)
        << "the panel starts at " << corner.x() << "," << corner.y() << ", not near " << roughly.x() << ","
        << roughly.y();
    const QRect panel(corner, roughly.size());

    const QPoint yes = Layout::YesButton.center();
    program.Click(QPoint(OnScreen(yes.x(), ratio), OnScreen(yes.y(), ratio)));
    const auto mosaic = program.WaitFor([&](const QImage& client) { return client.copy(panel) != before.copy(panel); });
    ASSERT_TRUE(mosaic.met) << "YES changed nothing in the panel";
    const QImage plain = before.copy(panel), shown = mosaic.image.copy(panel);

    // The blocks at a ratio of 1: the picture as Qt stretches it to the panel's logical size,
    // averaged over each logical block.
    const QImage logical = StretchedFile(file, Layout::Panel.size());

    // Qt keeps a scale factor to 1/65536 (10.42 becomes 10.4199981...); no edge of the ratios
    // tested here lies near enough to a half for that to change its rounding.
    const QRect area = Layout::MosaicArea.translated(-Layout::Panel.topLeft());
    const std::vector<int> columns = MappedEdges(area.left(), area.right() + 1, Layout::MosaicBlock, ratio);
    const std::vector<int> rows = MappedEdges(area.top(), area.bottom() + 1, Layout::MosaicBlock, ratio);
    ASSERT_EQ(columns.size(), 13u);
    ASSERT_EQ(rows.size(), 10u);
    const double side = Layout::MosaicBlock * ratio;
    int slivers = 0, notUniform = 0, notTheMean = 0, likeLeftNeighbour = 0, likeUpperNeighbour = 0, elsewhere = 0;
    for (std::size_t r = 0; r + 1 < rows.size(); ++r)
        for (std::size_t c = 0; c + 1 < columns.size(); ++c) {
            const QRect block(QPoint(columns[c], rows[r]), QPoint(columns[c + 1] - 1, rows[r + 1] - 1));
            slivers += std::abs(block.width() - side) >= 1 || std::abs(block.height() - side) >= 1;
            const QRgb colour = shown.pixel(block.topLeft());
            notUniform += CountOtherThan(shown, block, colour);
            notTheMean += colour != TruncatedMean(plain, block);
            likeLeftNeighbour += c > 0 && shown.pixel(block.left() - 1, block.top()) == colour;
            likeUpperNeighbour += r > 0 && shown.pixel(block.left(), block.top() - 1) == colour;

            const QRect atOne(area.left() + Layout::MosaicBlock * static_cast<int>(c),
                              area.top() + Layout::MosaicBlock * static_cast<int>(r), Layout::MosaicBlock,
                              Layout::MosaicBlock);
            const MeanColour got{static_cast<double>(qRed(colour)), static_cast<double>(qGreen(colour)),
                                 static_cast<double>(qBlue(colour))};
            elsewhere += got.DistanceTo(MeanOf(logical, atOne)) >= QuadrantTolerance;
        }
    EXPECT_EQ(slivers, 0) << "blocks whose side is not 10 logical pixels to within one screen pixel";
    EXPECT_EQ(notUniform, 0) << "pixels unlike the top-left pixel of their block";
    EXPECT_EQ(notTheMean, 0) << "blocks not the mean colour of their own pixels";
    EXPECT_EQ(likeLeftNeighbour, 0) << "blocks the colour of the block to their left";
    EXPECT_EQ(likeUpperNeighbour, 0) << "blocks the colour of the block above";
    EXPECT_EQ(elsewhere, 0) << "blocks unlike the same block of the picture at a ratio of 1";

    const QRect onScreen(QPoint(columns.front(), rows.front()), QPoint(columns.back() - 1, rows.back() - 1));
    EXPECT_EQ(Differences(shown, plain, QRegion(onScreen)), "") << "outside the mosaic";
    EXPECT_NE(plain.copy(onScreen), shown.copy(onScreen));
}

// Room on the screen for the window and its frame or title bar, whatever the ratio.
QSize ScreenFor(double ratio)
{
    return {OnScreen(Layout::ClientSize.width(), ratio) + 200, OnScreen(Layout::ClientSize.height(), ratio) + 200};
}

const double ScaleFactor = Ratio();

// In Xvfb with openbox.
class MosaicAtScaleOnX11 : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(ScaleFactor, 0) << "QT_SCALE_FACTOR is not a number above 0";
        const QSize screen = ScreenFor(ScaleFactor);
        session = std::make_unique<XSession>(screen.width(), screen.height(), folders.logs);
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        if (session)
            SaveScreen(*session, "MosaicAtScaleOnX11-scale" + std::to_string(ScaleFactor) + ".png");
        if (program)
            std::cerr << "The program's output:\n" << program->Log() << "\n";
    }

    const TestFolders folders{"project1-mosaic-scale"};
    std::unique_ptr<XSession> session;
    std::unique_ptr<ProgramWindow> program;
};

TEST_F(MosaicAtScaleOnX11, YesLaysTwelveByNineUniformBlocksOverTheSamePartOfThePicture)
{
    const std::filesystem::path file = PutPicture(folders.run, MakePattern(FirstPictureSize, 2));
    // The program inherits QT_SCALE_FACTOR.
    program =
        std::make_unique<ProgramWindow>(*session, PROJECT1_EXECUTABLE, folders.run, folders.logs / "Project1.log");
    ExpectYesMosaicOnTheMappedGrid(ScaleFactor, file,
                                   {[&](const auto& shows) { return program->WaitFor(shows); },
                                    [&](QPoint inClient) { program->Click(inClient); }});
}

// In sway, on an output of scale 1: Qt scales the program by QT_SCALE_FACTOR itself, and sway
// shows its buffer pixel for pixel.
class MosaicAtScaleOnWayland : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GT(ScaleFactor, 0) << "QT_SCALE_FACTOR is not a number above 0";
        std::filesystem::create_directories(programRuntime);
        chmod(programRuntime.c_str(), 0700);
        session = std::make_unique<WaylandSession>(ScreenFor(ScaleFactor), 1.0, folders.logs);
    }

    void TearDown() override
    {
        if (!HasFailure())
            return;
        if (session)
            SaveScreen(*session, "MosaicAtScaleOnWayland-scale" + std::to_string(ScaleFactor) + ".png");
        for (const char* name : {"Project1.log", "sway.log"})
            std::cerr << name << ":\n" << ReadLog(folders.logs / name) << "\n";
    }

    // Out of the window: sway draws the pointer into what grim reads.
    void MovePointerAway() const
    {
        session->MovePointer(QPoint(ScreenFor(ScaleFactor).width() - 1, ScreenFor(ScaleFactor).height() - 1));
    }

    QRect ClientOnScreen() const
    {
        const auto window = session->WindowOf(program->Pid());
        if (!window)
            throw std::runtime_error("the program's window is not in sway's tree");
        return WaylandSession::ClientArea(*window);
    }

    const TestFolders folders{"project1-mosaic-scale-wayland"};
    const std::filesystem::path programRuntime = folders.folder / "runtime";
    std::unique_ptr<WaylandSession> session;
    std::unique_ptr<ChildProcess> program;
};

TEST_F(MosaicAtScaleOnWayland, YesLaysTwelveByNineUniformBlocksOverTheSamePartOfThePicture)
{
    const std::filesystem::path file = PutPicture(folders.run, MakePattern(FirstPictureSize, 2));
    auto environment = session->ClientEnvironment(programRuntime);
    for (auto& [name, value] : environment)
        if (name == "QT_SCALE_FACTOR")
            value = std::getenv("QT_SCALE_FACTOR");
    program = std::make_unique<ChildProcess>(ChildProcess::Options{
        .arguments = {PROJECT1_EXECUTABLE},
        .environment = environment,
        .workingDirectory = folders.run,
        .outputFile = folders.logs / "Project1.log",
        .inheritedDescriptors = {},
    });
    ASSERT_TRUE(program->Running() && session->WaitUntilShown(program->Pid(), std::chrono::seconds(30)))
        << "sway showed no window of the program within 30 s";
    MovePointerAway();
    ExpectYesMosaicOnTheMappedGrid(
        ScaleFactor, file,
        {[&](const auto& shows) {
             return ReadUntil([&] { return session->Grab(ClientOnScreen()); }, shows, std::chrono::seconds(60));
         },
         [&](QPoint inClient) {
             session->Click(ClientOnScreen().topLeft() + inClient);
             MovePointerAway();
         }});
}

} // namespace

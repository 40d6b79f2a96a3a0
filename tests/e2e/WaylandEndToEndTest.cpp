// The real program in a real Wayland compositor: sway on its headless backend, Project1 started
// in a folder of the test's own with Qt choosing its platform as in a Wayland session, driven
// through virtual input devices and checked on the pixels sway composes. The compositor places
// the window, so where it stands is sway's business and not checked here.

#include "ChildProcess.h"
#include "Pictures.h"
#include "ProgramLayout.h"
#include "TestFolders.h"
#include "WaitUntil.h"
#include "WaylandSession.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

// The output's scale, from WAYLAND_OUTPUT_SCALE.
const int Scale = WholeScaleFactor("WAYLAND_OUTPUT_SCALE");
const LayoutOnScreen Screen(Scale);

// The output in logical pixels; the screen has Scale times as many each way.
constexpr QSize OutputSize(1024, 768);

constexpr auto StartTimeout = std::chrono::seconds(30);
// Only a bound for a program that never ends: the wait ends when it does.
constexpr auto ExitTimeout = std::chrono::seconds(30);

// The mean difference of horizontally neighbouring pixels, over every channel: large where the
// picture has detail at the screen's own pixels, near 0 where it was drawn coarser and enlarged.
double NeighbourContrast(const QImage& picture)
{
    double sum = 0;
    long count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 1; x < picture.width(); ++x) {
            const QRgb a = picture.pixel(x - 1, y), b = picture.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    return count == 0 ? 0 : sum / static_cast<double>(count);
}

class WaylandTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(Scale, 1) << "WAYLAND_OUTPUT_SCALE is not a whole factor from 1 to 4";
        std::filesystem::create_directories(programRuntime);
        chmod(programRuntime.c_str(), 0700);
        session = std::make_unique<WaylandSession>(OutputSize, Scale, logs);
    }

    void TearDown() override
    {
        if (HasFailure())
            KeepEvidence();
    }

    // What a failure leaves for whoever reads it: the screen, sway's tree and the logs.
    void KeepEvidence() const
    {
        if (session && SaveScreen(*session, "WaylandEndToEndTest-" + CurrentTestName() + "-scale" +
                                                std::to_string(Scale) + ".png"))
            try {
                if (program)
                    if (const auto window = session->WindowOf(program->Pid()))
                        std::cerr << "The window in sway's tree: "
                                  << QJsonDocument(*window).toJson(QJsonDocument::Compact).toStdString() << "\n";
            } catch (const std::exception& error) {
                std::cerr << "No window in sway's tree: " << error.what() << "\n";
            }
        for (const char* name : {"Project1.log", "sway.log"})
            std::cerr << name << ":\n" << ReadLog(logs / name) << "\n";
    }

    // Starts the program as a Wayland session's desktop starts it: WAYLAND_DISPLAY and
    // XDG_SESSION_TYPE set, no X display, no platform forced; then waits until sway shows its
    // window at a size that stays the same.
    void StartProgram()
    {
        program = std::make_unique<ChildProcess>(ChildProcess::Options{
            .arguments = {PROJECT1_EXECUTABLE},
            .environment = session->ClientEnvironment(programRuntime),
            .workingDirectory = run,
            .outputFile = logs / "Project1.log",
            .inheritedDescriptors = {},
        });
        ASSERT_TRUE(WaitUntilShown()) << "sway showed no window of the program within 30 s; its output:\n"
                                      << ReadLog(logs / "Project1.log");
    }

    bool WaitUntilShown() const
    {
        return program->Running() && session->WaitUntilShown(program->Pid(), StartTimeout);
    }

    QJsonObject Window() const
    {
        const auto window = session->WindowOf(program->Pid());
        if (!window)
            throw std::runtime_error("the program's window is not in sway's tree");
        return *window;
    }

    // The client area in the output's logical coordinates.
    QRect ClientOnScreen() const { return WaylandSession::ClientArea(Window()); }

    // Runs a sway command on the program's window.
    void OnWindow(const std::string& command) const
    {
        session->Command("[con_id=" + std::to_string(Window().value("id").toInt()) + "] " + command);
    }

    QImage GrabClient() const { return session->Grab(ClientOnScreen()); }

    SettledPicture Settle(const std::function<bool(const QImage&)>& ready = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) const
    {
        return ReadUntilSettled([this] { return GrabClient(); }, ready, timeout);
    }

    SettledPicture SettleOnPicture(const QImage& expected) const
    {
        return Settle([&](const QImage& client) {
            return MeanAbsoluteDifference(client.copy(Screen.panel), expected) < PictureTolerance;
        });
    }

    // A click at a point of the client area in logical pixels; then the pointer leaves the
    // window, so that no hover highlight stays behind in what the tests read next.
    void Click(QPoint inClient) const
    {
        session->Click(ClientOnScreen().topLeft() + inClient);
        session->MovePointer(QPoint(OutputSize.width() - 1, OutputSize.height() - 1));
    }

    // Ended in reverse order after TearDown: the program, the session, then its folder.
    const TestFolders folders{"project1-wayland-e2e"};
    const std::filesystem::path& run = folders.run;
    const std::filesystem::path& logs = folders.logs;
    const std::filesystem::path programRuntime = folders.folder / "runtime";
    std::unique_ptr<WaylandSession> session;
    std::unique_ptr<ChildProcess> program;
};

} // namespace

TEST_F(WaylandTest, WindowIsNativeWithItsTitleIdSizeAndPicture)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 1));
    const QImage expected = StretchedFile(file, Screen.panel.size());
    StartProgram();

    const QJsonObject window = Window();
    EXPECT_EQ(window.value("shell").toString().toStdString(), "xdg_shell") << "not a native Wayland window";
    EXPECT_EQ(window.value("name").toString().toStdString(), Title);
    EXPECT_EQ(window.value("app_id").toString().toStdString(), PROJECT1_APP_ID) << "not matched to its desktop entry";
    EXPECT_EQ(ClientOnScreen().size(), Layout::ClientSize);

    const auto shown = SettleOnPicture(expected);
    EXPECT_EQ(shown.image.size(), Screen.clientSize) << "the client area in screen pixels";
    EXPECT_EQ(PanelShowing(shown.image, Screen.panel, expected), "") << "settled: " << shown.settled;
    EXPECT_EQ(ReadLog(logs / "Project1.log"), "") << "the program printed while it ran";
}

TEST_F(WaylandTest, PictureIsComposedAtTheScreensOwnPixels)
{
    // Columns one screen pixel wide, dark and light in turn, exactly as many as the panel has.
    QImage stripes(Screen.panel.size(), QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 2 == 0 ? qRgb(30, 30, 30) : qRgb(225, 225, 225));
    const std::filesystem::path file = PutPicture(run, stripes);
    StartProgram();

    const auto shown = SettleOnPicture(StretchedFile(file, Screen.panel.size()));
    ASSERT_TRUE(shown.settled) << "the picture never showed";
    // Drawn at the logical size and enlarged, neighbouring screen pixels would pair up or blur.
    EXPECT_GT(NeighbourContrast(shown.image.copy(Screen.panel)), 120.0);
}

TEST_F(WaylandTest, YesLaysTheMosaicAndNoTakesItAway)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 2));
    StartProgram();
    const auto initial = SettleOnPicture(StretchedFile(file, Screen.panel.size()));
    ASSERT_TRUE(initial.settled) << "the picture never showed";
    const QImage before = initial.image;
    // Clicking moves the keyboard focus between the buttons, which they draw; all else stays.
    const QRegion buttons = QRegion(Screen.yesButton) + QRegion(Screen.noButton);

    Click(Layout::YesButton.center());
    const auto mosaic = Settle([&](const QImage& client) {
        return client.copy(Screen.mosaicArea) != before.copy(Screen.mosaicArea);
    });
    ASSERT_TRUE(mosaic.settled) << "YES changed nothing in the mosaic's area";
    EXPECT_EQ(Differences(mosaic.image, WithMosaic(before, Screen.mosaicArea, Screen.mosaicBlock), buttons), "");

    Click(Layout::NoButton.center());
    const auto restored = Settle([&](const QImage& client) {
        return client.copy(Screen.panel) == before.copy(Screen.panel);
    });
    EXPECT_EQ(Differences(restored.image, before, buttons), "") << "after NO";
    EXPECT_TRUE(program->Running());
}

TEST_F(WaylandTest, TabAndSpacePressTheButtons)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 3));
    StartProgram();
    const auto initial = SettleOnPicture(StretchedFile(file, Screen.panel.size()));
    ASSERT_TRUE(initial.settled) << "the picture never showed";
    const QImage plain = initial.image.copy(Screen.panel);
    const QImage withMosaic = WithMosaic(initial.image, Screen.mosaicArea, Screen.mosaicBlock).copy(Screen.panel);

    OnWindow("focus");
    ASSERT_TRUE(WaitUntil(StartTimeout, [&] { return Window().value("focused").toBool(); }))
        << "the window never had the focus";

    auto tabAndSpace = [&](const QImage& awaited) {
        session->PressKey(KEY_TAB);
        session->PressKey(KEY_SPACE);
        return Settle([&](const QImage& client) { return client.copy(Screen.panel) == awaited; });
    };
    // Where the focus starts is the form's business. A click on NO puts it there and leaves the
    // picture plain, so that every press below changes what the panel shows; sway hands the
    // program the click before the keys, in the order they came.
    Click(Layout::NoButton.center());
    auto pressed = tabAndSpace(withMosaic);
    ASSERT_EQ(Differences(pressed.image.copy(Screen.panel), withMosaic), "") << "Tab, Space after NO did not press YES";
    // The next Tab goes back to NO, and the one after it to YES again.
    pressed = tabAndSpace(plain);
    EXPECT_EQ(Differences(pressed.image.copy(Screen.panel), plain), "") << "Tab, Space after YES did not press NO";
    pressed = tabAndSpace(withMosaic);
    EXPECT_EQ(Differences(pressed.image.copy(Screen.panel), withMosaic), "") << "Tab, Space after NO did not press YES";
}

TEST_F(WaylandTest, ShownAgainTheWindowShowsThePictureNowOnDisk)
{
    const QImage first = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 4)), Screen.panel.size());
    StartProgram();
    ASSERT_TRUE(SettleOnPicture(first).settled) << "the first picture never showed";

    const QImage second = StretchedFile(PutPicture(run, MakePattern(SecondPictureSize, 5)), Screen.panel.size());
    ASSERT_GT(MeanAbsoluteDifference(first, second), 4 * PictureTolerance) << "the two pictures look alike";
    // Nothing paints while the window stays as it is.
    const auto unchanged = Settle();
    ASSERT_LT(MeanAbsoluteDifference(unchanged.image.copy(Screen.panel), first), PictureTolerance)
        << "painted anew before it was shown again";

    // Moved to a workspace nobody looks at and back: the window is shown anew and paints what
    // the file holds now.
    OnWindow("move container to workspace 2");
    ASSERT_TRUE(WaitUntil(StartTimeout, [&] { return !Window().value("visible").toBool(); }))
        << "the window stayed visible on another workspace";
    OnWindow("move container to workspace 1");
    ASSERT_TRUE(WaitUntilShown()) << "the window was not shown again within 30 s";

    const auto shown = SettleOnPicture(second);
    EXPECT_LT(MeanAbsoluteDifference(shown.image.copy(Screen.panel), second), PictureTolerance)
        << "settled: " << shown.settled;
    EXPECT_GT(MeanAbsoluteDifference(shown.image.copy(Screen.panel), first), 2 * PictureTolerance)
        << "still the first picture";
}

TEST_F(WaylandTest, ClosingThroughTheCompositorEndsWithStatusZero)
{
    PutPicture(run, MakePattern(FirstPictureSize, 8));
    StartProgram();
    Settle();

    OnWindow("kill");
    const auto ending = program->WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still running 30 s after sway closed the window";
    EXPECT_TRUE(ending->exited && ending->code == 0) << ending->Describe();
}

// The real program in a real X server: Xvfb, openbox, and Project1 started in a folder of the
// test's own, driven through XTest and checked on the pixels the server holds.

#include "FileOpens.h"
#include "HeifJxlWriters.h"
#include "ImageFixtures.h"
#include "Pictures.h"
#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "TestFolders.h"
#include "WaitUntil.h"
#include "XSession.h"

#include <QBuffer>
#include <QImageWriter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The scale factor that Qt applies to the program, which inherits QT_SCALE_FACTOR from the
// test; every place below is that many screen pixels.
const int Scale = WholeScaleFactor("QT_SCALE_FACTOR");

// The form's layout, in the client's pixels on the screen.
const LayoutOnScreen Screen(Scale);

// Only a bound for a program that never ends: the wait ends when it does.
constexpr auto ExitTimeout = std::chrono::seconds(30);

QImage PanelOf(const QImage& client)
{
    return client.copy(Screen.panel);
}

class Project1Test : public testing::Test
{
protected:
    virtual QSize ScreenSize() const { return Scaled({1280, 1024}, Scale); }

    void SetUp() override
    {
        ASSERT_GE(Scale, 1) << "QT_SCALE_FACTOR is not a whole factor from 1 to 4";
        session = std::make_unique<XSession>(ScreenSize().width(), ScreenSize().height(), logs);
    }

    void TearDown() override
    {
        if (HasFailure())
            KeepEvidence();
    }

    // What a failure leaves for whoever reads it: the screen and the program's output.
    void KeepEvidence() const
    {
        if (session)
            SaveScreen(*session, "EndToEndTest-" + CurrentTestName() +
                                     (Scale != 1 ? "-scale" + std::to_string(Scale) : "") + ".png");
        if (program)
            std::cerr << "The program's output:\n" << program->Log() << "\n";
        for (const char* name : {"Xvfb.log", "openbox.log"}) {
            std::ifstream log(logs / name);
            std::cerr << name << ":\n" << log.rdbuf() << "\n";
        }
    }

    void StartProgram()
    {
        program = std::make_unique<ProgramWindow>(*session, PROJECT1_EXECUTABLE, run, logs / "Project1.log");
    }

    // The panel once it shows `expected` (or the last read, when it never did within 30 s).
    ProgramWindow::Settled SettleOnPicture(const QImage& expected) const
    {
        return program->Settle([&](const QImage& client) {
            return MeanAbsoluteDifference(PanelOf(client), expected) < PictureTolerance;
        });
    }

    QPoint Centre(const QRect& rect) const { return rect.center(); }

    // Unmaps the window and maps it again, as another client may: it comes back exposed anew.
    testing::AssertionResult HideAndShowAgain() const
    {
        session->Unmap(program->Client());
        if (!WaitUntil(std::chrono::seconds(30), [&] { return session->IsNotMapped(program->Client()); }))
            return testing::AssertionFailure() << "the window was not unmapped within 30 s";
        session->Map(program->Client());
        if (!program->WaitUntilManaged())
            return testing::AssertionFailure() << "the window was not shown again within 30 s";
        return testing::AssertionSuccess();
    }

    // Minimised as a user or a task bar asks it (ICCCM's WM_CHANGE_STATE to IconicState), then
    // brought back through _NET_ACTIVE_WINDOW.
    testing::AssertionResult MinimiseAndRestore() const
    {
        constexpr long IconicState = 3;
        session->SendRootMessage(program->Client(), "WM_CHANGE_STATE", {IconicState});
        if (!WaitUntil(std::chrono::seconds(30), [&] { return session->IsNotMapped(program->Client()); }))
            return testing::AssertionFailure() << "the window was not minimised within 30 s";
        session->SendRootMessage(program->Client(), "_NET_ACTIVE_WINDOW", {2, 0, 0});
        if (!program->WaitUntilManaged())
            return testing::AssertionFailure() << "the window was not restored within 30 s";
        return testing::AssertionSuccess();
    }

    std::vector<std::string> AllowedActions() const
    {
        std::vector<std::string> names;
        const auto atoms = session->NumbersProperty(program->Client(), "_NET_WM_ALLOWED_ACTIONS", "ATOM");
        for (const unsigned long atom : atoms.value_or(std::vector<unsigned long>{}))
            names.push_back(session->AtomName(atom));
        return names;
    }

    // Ended in reverse order after TearDown: the program, the session, then its folder.
    const TestFolders folders{"project1-e2e"};
    const std::filesystem::path& run = folders.run;
    const std::filesystem::path& logs = folders.logs;
    std::unique_ptr<XSession> session;
    std::unique_ptr<ProgramWindow> program;
};

// The Motif window manager hints: which functions and decorations a window asks for. A set "all"
// bit turns the listed ones into those it does without.
struct MotifHints
{
    enum : unsigned long {
        FlagFunctions = 1, FlagDecorations = 2,
        FunctionAll = 1, FunctionResize = 2, FunctionMove = 4, FunctionMinimize = 8, FunctionMaximize = 16, FunctionClose = 32,
        DecorationAll = 1, DecorationMinimize = 32, DecorationMaximize = 64,
    };
    bool limitsFunctions = false;
    unsigned long functions = 0;   // those allowed, with "all" resolved
    unsigned long decorations = 0; // those asked for, with "all" resolved; everything when not given

    static MotifHints From(const std::vector<unsigned long>& property)
    {
        MotifHints hints;
        const unsigned long flags = property[0];
        hints.limitsFunctions = flags & FlagFunctions;
        hints.functions = !hints.limitsFunctions ? 0x3eu
                          : (property[1] & FunctionAll) ? (~property[1] & 0x3eu)
                                                        : property[1];
        hints.decorations = !(flags & FlagDecorations) ? 0x7eu
                            : (property[2] & DecorationAll) ? (~property[2] & 0x7eu)
                                                             : property[2];
        return hints;
    }
};

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string Join(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : " ") + name;
    return text;
}

} // namespace

TEST_F(Project1Test, WindowHasItsTitleFramePlaceAndPicture)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 1));
    const QImage expected = StretchedFile(file, Screen.panel.size());
    StartProgram();
    // The program places its window once it knows the frame, before it paints.
    const auto shown = SettleOnPicture(expected);
    ASSERT_TRUE(program->WaitUntilManaged());

    EXPECT_EQ(session->BytesProperty(program->Client(), "_NET_WM_NAME", "UTF8_STRING").value_or("(not set)"), Title);

    // Centred by its outer size, frame included.
    const QRect client = program->ClientOnRoot();
    EXPECT_EQ(client.size(), Screen.clientSize);
    const auto frame = program->Frame();
    ASSERT_TRUE(frame.has_value()) << "openbox set no _NET_FRAME_EXTENTS";
    const QRect outer(client.x() - frame->left, client.y() - frame->top,
                      client.width() + frame->left + frame->right, client.height() + frame->top + frame->bottom);
    EXPECT_NEAR(outer.x(), (session->ScreenWidth() - outer.width()) / 2, 1)
        << "outer frame " << outer.width() << "x" << outer.height() << " at " << outer.x() << "," << outer.y();
    EXPECT_NEAR(outer.y(), (session->ScreenHeight() - outer.height()) / 2, 1)
        << "outer frame " << outer.width() << "x" << outer.height() << " at " << outer.x() << "," << outer.y();

    // Close, but neither minimise nor maximise. openbox offers closing through
    // _NET_WM_ALLOWED_ACTIONS, but it keeps minimising and maximising for every normal window
    // that can be resized, whatever its Motif hints say; so what the window itself asks for in
    // _MOTIF_WM_HINTS is checked too, as every window manager that honours them reads it.
    const std::vector<std::string> actions = AllowedActions();
    EXPECT_TRUE(Contains(actions, "_NET_WM_ACTION_CLOSE")) << Join(actions);
    const auto motif = session->NumbersProperty(program->Client(), "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS");
    ASSERT_TRUE(motif && motif->size() >= 3) << "the window sets no _MOTIF_WM_HINTS";
    const MotifHints hints = MotifHints::From(*motif);
    EXPECT_TRUE(hints.limitsFunctions) << "the window does not limit its functions";
    EXPECT_TRUE(hints.functions & MotifHints::FunctionClose) << "functions " << hints.functions;
    EXPECT_FALSE(hints.functions & MotifHints::FunctionMinimize) << "functions " << hints.functions;
    EXPECT_FALSE(hints.functions & MotifHints::FunctionMaximize) << "functions " << hints.functions;
    EXPECT_FALSE(hints.decorations & MotifHints::DecorationMinimize) << "decorations " << hints.decorations;
    EXPECT_FALSE(hints.decorations & MotifHints::DecorationMaximize) << "decorations " << hints.decorations;

    // The panel holds the whole picture, stretched to 320 x 240.
    EXPECT_EQ(PanelShowing(shown.image, Screen.panel, expected), "") << "settled: " << shown.settled;
}

TEST_F(Project1Test, YesLaysTheMosaicAndNoTakesItAway)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 2));
    StartProgram();
    const auto initial = SettleOnPicture(StretchedFile(file, Screen.panel.size()));
    ASSERT_TRUE(initial.settled) << "the picture never showed";
    const QImage before = initial.image;
    // Clicking moves the keyboard focus between the buttons, which they draw; all else stays.
    const QRegion buttons = QRegion(Screen.yesButton) + QRegion(Screen.noButton);

    program->Click(Centre(Screen.yesButton));
    const auto mosaic = program->Settle([&](const QImage& client) {
        return client.copy(Screen.mosaicArea) != before.copy(Screen.mosaicArea);
    });
    ASSERT_TRUE(mosaic.settled) << "YES changed nothing in the mosaic's area";
    EXPECT_EQ(Differences(mosaic.image, WithMosaic(before, Screen.mosaicArea, Screen.mosaicBlock), buttons), "");

    program->Click(Centre(Screen.noButton));
    const auto restored = program->Settle([&](const QImage& client) { return PanelOf(client) == PanelOf(before); });
    EXPECT_EQ(Differences(restored.image, before, buttons), "") << "after NO";

    program->Click(Centre(Screen.yesButton));
    const auto again = program->Settle([&](const QImage& client) {
        return client.copy(Screen.mosaicArea) != before.copy(Screen.mosaicArea);
    });
    EXPECT_EQ(Differences(PanelOf(again.image), PanelOf(mosaic.image)), "") << "YES, NO, YES";

    EXPECT_TRUE(program->Process().Running());
}

TEST_F(Project1Test, TabAndSpacePressTheButtons)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 3));
    StartProgram();
    const auto initial = SettleOnPicture(StretchedFile(file, Screen.panel.size()));
    ASSERT_TRUE(initial.settled) << "the picture never showed";
    const QImage plain = PanelOf(initial.image);
    const QImage withMosaic = PanelOf(WithMosaic(initial.image, Screen.mosaicArea, Screen.mosaicBlock));

    session->SendRootMessage(program->Client(), "_NET_ACTIVE_WINDOW", {2, 0, 0});
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(30), [&] {
        const auto active = session->NumbersProperty(session->Root(), "_NET_ACTIVE_WINDOW", "WINDOW");
        return active && !active->empty() && active->front() == program->Client();
    })) << "the window never became active";

    auto tabAndSpace = [&](const QImage& awaited) {
        session->PressKey("Tab");
        session->PressKey("space");
        return program->Settle([&](const QImage& client) { return PanelOf(client) == awaited; });
    };
    // Where the focus starts is the form's business. A click on NO puts it there and leaves the
    // picture plain, so that every press below changes what the panel shows; the program takes
    // the click before the keys, in the order the server sent them.
    program->Click(Centre(Screen.noButton));
    auto pressed = tabAndSpace(withMosaic);
    ASSERT_EQ(Differences(PanelOf(pressed.image), withMosaic), "") << "Tab, Space after NO did not press YES";
    // The next Tab goes back to NO, and the one after it to YES again.
    pressed = tabAndSpace(plain);
    EXPECT_EQ(Differences(PanelOf(pressed.image), plain), "") << "Tab, Space after YES did not press NO";
    pressed = tabAndSpace(withMosaic);
    EXPECT_EQ(Differences(PanelOf(pressed.image), withMosaic), "") << "Tab, Space after NO did not press YES";
}

TEST_F(Project1Test, ExposingTheWindowShowsThePictureNowOnDisk)
{
    const QImage first = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 4)), Screen.panel.size());
    StartProgram();
    ASSERT_TRUE(SettleOnPicture(first).settled) << "the first picture never showed";

    const QImage second = StretchedFile(PutPicture(run, MakePattern(SecondPictureSize, 5)), Screen.panel.size());
    ASSERT_GT(MeanAbsoluteDifference(first, second), 4 * PictureTolerance) << "the two pictures look alike";

    // Hidden and shown again: the window is exposed anew and paints what the file holds now.
    ASSERT_TRUE(HideAndShowAgain());

    const auto shown = SettleOnPicture(second);
    EXPECT_LT(MeanAbsoluteDifference(PanelOf(shown.image), second), PictureTolerance) << "settled: " << shown.settled;
    EXPECT_GT(MeanAbsoluteDifference(PanelOf(shown.image), first), 2 * PictureTolerance) << "still the first picture";
}

// Every paint reads and decodes the file; one exposure is one paint: the first show, and each
// time the window comes back, however the window system announces it.
TEST_F(Project1Test, EachExposureDecodesThePictureOnce)
{
    const QImage expected = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 9)), Screen.panel.size());
    FileOpens opens(run / "dogs018.jpg"); // from here on only the program opens it
    StartProgram();
    ASSERT_TRUE(SettleOnPicture(expected).settled) << "the picture never showed";
    EXPECT_EQ(opens.Count(), 1) << "decodes by the first show";

    struct Exposure
    {
        const char* name;
        std::function<testing::AssertionResult()> hideAndShow;
    };
    const Exposure exposures[] = {
        {"unmapped and mapped", [&] { return HideAndShowAgain(); }},
        {"minimised and restored", [&] { return MinimiseAndRestore(); }},
    };
    for (const Exposure& exposure : exposures)
        for (int cycle = 1; cycle <= 2; ++cycle) {
            const int before = opens.Count();
            ASSERT_TRUE(exposure.hideAndShow()) << exposure.name << ", cycle " << cycle;
            ASSERT_TRUE(WaitUntil(std::chrono::seconds(30), [&] { return opens.Count() > before; }))
                << "no decode once " << exposure.name << ", cycle " << cycle;
            program->Settle();
            EXPECT_EQ(opens.Count() - before, 1) << "decodes once " << exposure.name << ", cycle " << cycle;
        }
}

TEST_F(Project1Test, WithoutThePictureThePanelIsWhiteAndTheButtonsStillWork)
{
    StartProgram();
    const auto white = program->Settle([](const QImage& client) { return CountOtherThan(client, Screen.panel, 0xffffff) == 0; });
    EXPECT_EQ(CountOtherThan(white.image, Screen.panel, 0xffffff), 0) << "pixels of the panel that are not white";

    program->Click(Centre(Screen.yesButton));
    const auto afterYes = program->Settle();
    EXPECT_EQ(CountOtherThan(afterYes.image, Screen.panel, 0xffffff), 0) << "after YES";
    ASSERT_TRUE(program->Process().Running()) << "the program ended after YES";

    // YES did take: once the picture is there, the next paint lays the mosaic over it.
    const QImage expected = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 6)), Screen.panel.size());
    ASSERT_TRUE(HideAndShowAgain());
    const auto mosaic = program->Settle([&](const QImage& client) {
        return MeanAbsoluteDifference(PanelOf(client), expected) < PictureTolerance;
    });

    program->Click(Centre(Screen.noButton));
    const auto plain = program->Settle([&](const QImage& client) { return PanelOf(client) != PanelOf(mosaic.image); });
    EXPECT_LT(MeanAbsoluteDifference(PanelOf(plain.image), expected), PictureTolerance);
    EXPECT_EQ(Differences(PanelOf(mosaic.image), PanelOf(WithMosaic(plain.image, Screen.mosaicArea, Screen.mosaicBlock))), "")
        << "the mosaic that YES left on";

    // With the picture gone again, the next paint (YES's) is white once more.
    std::filesystem::remove(run / "dogs018.jpg");
    program->Click(Centre(Screen.yesButton));
    const auto whiteAgain = program->Settle([](const QImage& client) { return CountOtherThan(client, Screen.panel, 0xffffff) == 0; });
    EXPECT_EQ(CountOtherThan(whiteAgain.image, Screen.panel, 0xffffff), 0) << "after the picture went away";
    EXPECT_TRUE(program->Process().Running());
}

// Damaged pictures of every format, shown one after another, each leave the panel white, and
// the program prints nothing over its whole run: no decoder library writes to its output, and
// neither does Qt as it starts.
TEST_F(Project1Test, DamagedPicturesOfEveryFormatPaintWhiteAndPrintNothing)
{
    const QImage expected = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 7)), Screen.panel.size());
    StartProgram();
    ASSERT_TRUE(SettleOnPicture(expected).settled) << "the first picture never showed";

    for (const char* format : {"tiff", "png", "gif", "webp", "jpeg", "bmp", "heic", "avif", "jxl"}) {
        QByteArray bytes;
        const std::string name = format;
        if (name == "gif") {
            bytes = EncodeGif({MakePattern(FirstPictureSize, 8)});
        } else if (name == "heic" || name == "avif") {
            bytes = EncodeHeif(MakePattern(FirstPictureSize, 8),
                               {name == "avif" ? heif_compression_AV1 : heif_compression_HEVC});
        } else if (name == "jxl") {
            bytes = EncodeJxl(MakePattern(FirstPictureSize, 8));
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(QImageWriter(&buffer, format).write(MakePattern(FirstPictureSize, 8))) << format;
        }
        // Cut in the middle of its data, and with a run of bytes flipped before the cut.
        QByteArray damaged = bytes.left(bytes.size() * 6 / 10);
        for (qsizetype at = damaged.size() / 2; at < damaged.size() / 2 + 16; ++at)
            damaged[at] = static_cast<char>(~damaged[at]);
        PutPicture(run, damaged);
        ASSERT_TRUE(HideAndShowAgain()) << format;
        const auto white = program->Settle([](const QImage& client) { return CountOtherThan(client, Screen.panel, 0xffffff) == 0; });
        EXPECT_EQ(CountOtherThan(white.image, Screen.panel, 0xffffff), 0) << "a damaged " << format << " drew";
    }
    ASSERT_TRUE(program->Process().Running());
    EXPECT_EQ(program->Log(), "") << "the program printed while it ran";
}

TEST_F(Project1Test, ResizingMovesNothing)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 7));
    StartProgram();
    const auto initial = SettleOnPicture(StretchedFile(file, Screen.panel.size()));
    ASSERT_TRUE(initial.settled) << "the picture never showed";

    const QSize larger = Scaled({600, 500}, Scale);
    session->Resize(program->Client(), larger);
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(30), [&] { return program->ClientOnRoot().size() == larger; }))
        << "the window stays " << program->ClientOnRoot().width() << "x" << program->ClientOnRoot().height();
    // Painted once more: the new part of the client area shows the form too.
    const QRgb form = initial.image.pixel(1, 1);
    const auto resized = program->Settle([&](const QImage& client) {
        return client.pixel(larger.width() - 2, larger.height() - 2) == form;
    });
    EXPECT_TRUE(resized.settled) << "the enlarged window was not painted";
    for (const QRect part : {Screen.yesButton, Screen.noButton, Screen.panel})
        EXPECT_EQ(Differences(resized.image.copy(part), initial.image.copy(part)), "")
            << "the part at " << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
}

TEST_F(Project1Test, ClosingThroughTheWindowManagerEndsWithStatusZero)
{
    PutPicture(run, MakePattern(FirstPictureSize, 8));
    StartProgram();
    program->Settle();

    session->SendRootMessage(program->Client(), "_NET_CLOSE_WINDOW", {0, 2});
    const auto ending = program->Process().WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still running 30 s after the window manager closed the window";
    EXPECT_TRUE(ending->exited && ending->code == 0) << ending->Describe();
}

TEST_F(Project1Test, DestroyedByAnotherClientTheWindowEndsTheProgramAsIfClosed)
{
    PutPicture(run, MakePattern(FirstPictureSize, 9));
    StartProgram();
    program->Settle();

    // XDestroyWindow from another client, with no word to the program first.
    ChildProcess::Options destroy;
    destroy.arguments = {"xdotool", "windowclose", std::to_string(program->Client())};
    destroy.environment = {{"DISPLAY", session->DisplayName()}};
    destroy.outputFile = logs / "xdotool.log";
    ChildProcess destroyer(destroy);
    const auto destroyed = destroyer.WaitForExit(std::chrono::seconds(30));
    ASSERT_TRUE(destroyed && destroyed->exited && destroyed->code == 0)
        << "xdotool windowclose: " << (destroyed ? destroyed->Describe() : "still running") << "\n"
        << ReadLog(logs / "xdotool.log");

    const auto ending = program->Process().WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still running 5 s after its window was destroyed";
    EXPECT_TRUE(ending->exited && ending->code == 0) << ending->Describe();
}

// Under LANG=C Qt would write WM_NAME as the title's UTF-8 bytes typed as Latin-1 text.
TEST_F(Project1Test, TheLegacyTitleIsUtf8InTheCLocaleToo)
{
    // The program inherits the test's environment: the C locale for it alone.
    std::vector<std::pair<const char*, std::optional<std::string>>> saved;
    for (const char* variable : {"LC_ALL", "LANG"}) {
        const char* value = std::getenv(variable);
        saved.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
        setenv(variable, "C", 1);
    }
    StartProgram();
    for (const auto& [variable, value] : saved)
        value ? setenv(variable, value->c_str(), 1) : unsetenv(variable);
    EXPECT_EQ(session->BytesProperty(program->Client(), "WM_NAME", "UTF8_STRING").value_or("(not UTF8_STRING)"), Title);
    EXPECT_EQ(session->BytesProperty(program->Client(), "_NET_WM_NAME", "UTF8_STRING").value_or("(not set)"), Title);
}

namespace {

// A screen smaller than the window, frame included.
class Project1OnASmallScreenTest : public Project1Test
{
protected:
    QSize ScreenSize() const override { return Scaled({320, 240}, Scale); }
};

} // namespace

TEST_F(Project1OnASmallScreenTest, WindowIsNeverPlacedAboveOrLeftOfTheScreen)
{
    StartProgram();
    // Placed before the first paint: the form's plain left edge and the drawn YES button. (A
    // window placed too far up or left never shows that; the place below tells what is wrong.)
    const QRect leftEdge(0, 0, Screen.yesButton.left(), Screen.panel.top());
    program->Settle([&](const QImage& client) {
        return CountOtherThan(client, leftEdge, client.pixel(0, 0)) == 0 &&
               CountOtherThan(client, Screen.yesButton, client.pixel(0, 0)) > 0;
    });
    ASSERT_TRUE(program->WaitUntilManaged());
    const QRect client = program->ClientOnRoot();
    const auto frame = program->Frame();
    ASSERT_TRUE(frame.has_value()) << "openbox set no _NET_FRAME_EXTENTS";
    EXPECT_EQ(client.x() - frame->left, 0) << "the outer frame's left edge";
    EXPECT_EQ(client.y() - frame->top, 0) << "the outer frame's top edge";
}

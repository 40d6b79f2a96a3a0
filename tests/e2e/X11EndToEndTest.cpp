// The cases that only X11 has: the program places its own window, openbox frames it, another
// client may unmap, minimise, resize or destroy it, and it answers the window manager's pings.

#include "EndToEndFixture.h"
#include "FileOpens.h"
#include "WaitUntil.h"
#include "X11PingWatch.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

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

class X11Test : public EndToEndTest<XDesktop>
{
protected:
    XSession& Session() const { return desktop->Session(); }
    ProgramWindow& Window() const { return desktop->Window(); }

    std::vector<std::string> AllowedActions() const
    {
        std::vector<std::string> names;
        const auto atoms = Session().NumbersProperty(Window().Client(), "_NET_WM_ALLOWED_ACTIONS", "ATOM");
        for (const unsigned long atom : atoms.value_or(std::vector<unsigned long>{}))
            names.push_back(Session().AtomName(atom));
        return names;
    }
};

} // namespace

TEST_F(X11Test, WindowHasItsTitleFramePlaceAndProtocols)
{
    const QImage expected = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 1)), Screen().panel.size());
    desktop->Start(run);
    // The program places its window once it knows the frame, before it paints.
    ASSERT_TRUE(WaitForPicture(expected).met) << "the picture never showed";
    ASSERT_TRUE(Window().WaitUntilManaged());

    EXPECT_EQ(Session().BytesProperty(Window().Client(), "_NET_WM_NAME", "UTF8_STRING").value_or("(not set)"), Title);
    // The window manager's pings tell whether the program hangs; it answers only those it lists.
    EXPECT_TRUE(AnswersPings(Session().DisplayName(), Window().Client())) << "WM_PROTOCOLS lacks _NET_WM_PING";

    // Centred by its outer size, frame included.
    const QRect client = Window().ClientOnRoot();
    EXPECT_EQ(client.size(), Screen().clientSize);
    const auto frame = Window().Frame();
    ASSERT_TRUE(frame.has_value()) << "openbox set no _NET_FRAME_EXTENTS";
    const QRect outer(client.x() - frame->left, client.y() - frame->top,
                      client.width() + frame->left + frame->right, client.height() + frame->top + frame->bottom);
    EXPECT_NEAR(outer.x(), (Session().ScreenWidth() - outer.width()) / 2, 1)
        << "outer frame " << outer.width() << "x" << outer.height() << " at " << outer.x() << "," << outer.y();
    EXPECT_NEAR(outer.y(), (Session().ScreenHeight() - outer.height()) / 2, 1)
        << "outer frame " << outer.width() << "x" << outer.height() << " at " << outer.x() << "," << outer.y();

    // Close, but neither minimise nor maximise. openbox offers closing through
    // _NET_WM_ALLOWED_ACTIONS, but it keeps minimising and maximising for every normal window
    // that can be resized, whatever its Motif hints say; so what the window itself asks for in
    // _MOTIF_WM_HINTS is checked too, as every window manager that honours them reads it.
    const std::vector<std::string> actions = AllowedActions();
    EXPECT_TRUE(Contains(actions, "_NET_WM_ACTION_CLOSE")) << Join(actions);
    const auto motif = Session().NumbersProperty(Window().Client(), "_MOTIF_WM_HINTS", "_MOTIF_WM_HINTS");
    ASSERT_TRUE(motif && motif->size() >= 3) << "the window sets no _MOTIF_WM_HINTS";
    const MotifHints hints = MotifHints::From(*motif);
    EXPECT_TRUE(hints.limitsFunctions) << "the window does not limit its functions";
    EXPECT_TRUE(hints.functions & MotifHints::FunctionClose) << "functions " << hints.functions;
    EXPECT_FALSE(hints.functions & MotifHints::FunctionMinimize) << "functions " << hints.functions;
    EXPECT_FALSE(hints.functions & MotifHints::FunctionMaximize) << "functions " << hints.functions;
    EXPECT_FALSE(hints.decorations & MotifHints::DecorationMinimize) << "decorations " << hints.decorations;
    EXPECT_FALSE(hints.decorations & MotifHints::DecorationMaximize) << "decorations " << hints.decorations;
}

// The pings of the responsiveness cases, on a window with nothing to do: answered, and at once.
TEST_F(X11Test, AnIdleWindowAnswersPingsAtOnce)
{
    const QImage expected = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 2)), Screen().panel.size());
    desktop->Start(run);
    ASSERT_TRUE(WaitForPicture(expected).met) << "the picture never showed";
    const auto pings = desktop->WatchPings();
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [&] { return pings->Answered() >= 20; }))
        << pings->Answered() << " pings answered; the longest wait " << pings->LongestUnanswered().count() << " ms";
    EXPECT_LE(pings->LongestUnanswered(), std::chrono::milliseconds(100));
}

// Every paint reads and decodes the file; one exposure is one paint: the first show, and each
// time the window comes back, however the window system announces it.
TEST_F(X11Test, EachExposureDecodesThePictureOnce)
{
    const LayoutOnScreen screen = Screen();
    const QImage expected = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 9)), screen.panel.size());
    FileOpens opens(run / "dogs018.jpg"); // from here on only the program opens it
    desktop->Start(run);
    ASSERT_TRUE(WaitForPicture(expected).met) << "the picture never showed";
    // The pointer over a button lights it, and paints nothing else: once that shows, the
    // program has handled all that came before, the exposure's paints too.
    const QRect buttons = screen.yesButton | screen.noButton;
    auto barrier = [&]() {
        const QImage calm = desktop->GrabClient().copy(buttons);
        Session().MovePointer(Window().ClientOnRoot().topLeft() + screen.noButton.center());
        const bool lit = desktop->WaitForClient([&](const QImage& client) { return client.copy(buttons) != calm; }).met;
        Window().MovePointerAway();
        return lit && desktop->WaitForClient([&](const QImage& client) { return client.copy(buttons) == calm; }).met;
    };
    ASSERT_TRUE(barrier()) << "the pointer over NO did not light it";
    EXPECT_EQ(opens.Count(), 1) << "decodes by the first show";

    struct Exposure
    {
        const char* name;
        std::function<testing::AssertionResult()> hideAndShow;
    };
    const Exposure exposures[] = {
        {"unmapped and mapped", [&] { return desktop->HideAndShowAgain(); }},
        {"minimised and restored", [&] { return desktop->MinimiseAndRestore(); }},
    };
    for (const Exposure& exposure : exposures)
        for (int cycle = 1; cycle <= 2; ++cycle) {
            const int before = opens.Count();
            ASSERT_TRUE(exposure.hideAndShow()) << exposure.name << ", cycle " << cycle;
            ASSERT_TRUE(WaitForPicture(expected).met) << "not shown again once " << exposure.name << ", cycle " << cycle;
            ASSERT_TRUE(barrier()) << "the pointer over NO did not light it once " << exposure.name << ", cycle " << cycle;
            EXPECT_EQ(opens.Count() - before, 1) << "decodes once " << exposure.name << ", cycle " << cycle;
        }
}

TEST_F(X11Test, ResizingMovesNothing)
{
    const std::filesystem::path file = PutPicture(run, MakePattern(FirstPictureSize, 7));
    desktop->Start(run);
    const auto initial = WaitForPicture(StretchedFile(file, Screen().panel.size()));
    ASSERT_TRUE(initial.met) << "the picture never showed";

    const QSize larger = Scaled({600, 500}, desktop->Scale());
    Session().Resize(Window().Client(), larger);
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(60), [&] { return Window().ClientOnRoot().size() == larger; }))
        << "the window stays " << Window().ClientOnRoot().width() << "x" << Window().ClientOnRoot().height();
    // Painted once more: the new part of the client area shows the form too.
    const QRgb form = initial.image.pixel(1, 1);
    const auto resized = desktop->WaitForClient([&](const QImage& client) {
        return client.pixel(larger.width() - 2, larger.height() - 2) == form;
    });
    EXPECT_TRUE(resized.met) << "the enlarged window was not painted";
    for (const QRect part : {Screen().yesButton, Screen().noButton, Screen().panel})
        EXPECT_EQ(Differences(resized.image.copy(part), initial.image.copy(part)), "")
            << "the part at " << part.x() << "," << part.y() << " " << part.width() << "x" << part.height();
}

TEST_F(X11Test, DestroyedByAnotherClientTheWindowEndsTheProgramAsIfClosed)
{
    const QImage expected = StretchedFile(PutPicture(run, MakePattern(FirstPictureSize, 9)), Screen().panel.size());
    desktop->Start(run);
    ASSERT_TRUE(WaitForPicture(expected).met) << "the picture never showed";

    // XDestroyWindow from another client, with no word to the program first.
    ChildProcess::Options destroy;
    destroy.arguments = {"xdotool", "windowclose", std::to_string(Window().Client())};
    destroy.environment = {{"DISPLAY", Session().DisplayName()}};
    destroy.outputFile = folders.logs / "xdotool.log";
    ChildProcess destroyer(destroy);
    const auto destroyed = destroyer.WaitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(destroyed && destroyed->exited && destroyed->code == 0)
        << "xdotool windowclose: " << (destroyed ? destroyed->Describe() : "still running") << "\n"
        << ReadLog(folders.logs / "xdotool.log");

    const auto ending = desktop->Program().WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still running 60 s after its window was destroyed";
    EXPECT_TRUE(ending->exited && ending->code == 0) << ending->Describe();
}

// Under LANG=C Qt would write WM_NAME as the title's UTF-8 bytes typed as Latin-1 text.
TEST_F(X11Test, TheLegacyTitleIsUtf8InTheCLocaleToo)
{
    desktop->Start(run, {{"LC_ALL", "C"}, {"LANG", "C"}});
    EXPECT_EQ(Session().BytesProperty(Window().Client(), "WM_NAME", "UTF8_STRING").value_or("(not UTF8_STRING)"), Title);
    EXPECT_EQ(Session().BytesProperty(Window().Client(), "_NET_WM_NAME", "UTF8_STRING").value_or("(not set)"), Title);
}

namespace {

// A screen smaller than the window, frame included.
class X11OnASmallScreenTest : public X11Test
{
protected:
    std::unique_ptr<XDesktop> MakeDesktop() override { return std::make_unique<XDesktop>(folders, QSize(320, 240)); }
};

} // namespace

TEST_F(X11OnASmallScreenTest, WindowIsNeverPlacedAboveOrLeftOfTheScreen)
{
    desktop->Start(run);
    // Placed before the first paint: the form's plain left edge and the drawn YES button. (A
    // window placed too far up or left never shows that; the place below tells what is wrong.)
    const QRect leftEdge(0, 0, Screen().yesButton.left(), Screen().panel.top());
    desktop->WaitForClient([&](const QImage& client) {
        return CountOtherThan(client, leftEdge, client.pixel(0, 0)) == 0 &&
               CountOtherThan(client, Screen().yesButton, client.pixel(0, 0)) > 0;
    });
    ASSERT_TRUE(Window().WaitUntilManaged());
    const QRect client = Window().ClientOnRoot();
    const auto frame = Window().Frame();
    ASSERT_TRUE(frame.has_value()) << "openbox set no _NET_FRAME_EXTENTS";
    EXPECT_EQ(client.x() - frame->left, 0) << "the outer frame's left edge";
    EXPECT_EQ(client.y() - frame->top, 0) << "the outer frame's top edge";
}

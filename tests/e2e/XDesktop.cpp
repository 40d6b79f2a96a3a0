/*
 * Runs the program under test in an X session of its own and drives its window as another client
 * would. The constructor makes the session and Start the window; the focus, hide, minimise and
 * ping steps use both, so they need Start first. Each step that changes the window waits until the
 * change shows, and reports a timeout as a failed assertion.
 */
#include "XDesktop.h"

#include "WaitUntil.h"
#include "X11PingWatch.h"

#include <fstream>
#include <iostream>

#ifndef PROJECT1_EXECUTABLE
#error "PROJECT1_EXECUTABLE names the program under test"
#endif

namespace {

// Bounds each wait, not a whole step: HideAndShowAgain has three in a row. The failure messages
// spell out 60 s, so they must change with it.
constexpr auto Timeout = std::chrono::seconds(60);

} // namespace

XDesktop::XDesktop(const TestFolders& folders, QSize logicalScreen)
    : scale(ScaleFromEnvironment()), logs(folders.logs)
{
    // Checked before the session is made, since the screen's size depends on the factor.
    if (scale < 1)
        throw std::runtime_error("QT_SCALE_FACTOR is not a whole factor from 1 to 4");
    const QSize screen = Scaled(logicalScreen, scale);
    session = std::make_unique<XSession>(screen.width(), screen.height(), logs);
}

// On a second call the new window object is built before the old one is destroyed.
void XDesktop::Start(const std::filesystem::path& folder, const Environment& environment)
{
    window = std::make_unique<ProgramWindow>(*session, PROJECT1_EXECUTABLE, folder, logs / "Project1.log", environment);
}

testing::AssertionResult XDesktop::Focus() const
{
    // The 2 marks the request as coming from a pager, that is, from direct user action; the zeros
    // give no timestamp and no active window of the sender's.
    session->SendRootMessage(window->Client(), "_NET_ACTIVE_WINDOW", {2, 0, 0});
    if (WaitUntil(Timeout, [&] {
            const auto active = session->NumbersProperty(session->Root(), "_NET_ACTIVE_WINDOW", "WINDOW");
            return active && !active->empty() && active->front() == window->Client();
        }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the window never became active";
}

// Needs a picture taken before the window went. Without this wait, a test that next looks for the
// same picture could be satisfied by the old pixels still on the screen.
testing::AssertionResult XDesktop::WaitUntilOffTheScreen(const QImage& shown) const
{
    const auto gone = ReadUntil([&] { return window->GrabClient(); }, [&](const QImage& now) { return now != shown; },
                                Timeout);
    if (!gone.met)
        return testing::AssertionFailure() << "the screen still showed the window 60 s after it went";
    return testing::AssertionSuccess();
}

testing::AssertionResult XDesktop::HideAndShowAgain() const
{
    const QImage shown = window->GrabClient();
    session->Unmap(window->Client());
    if (!WaitUntil(Timeout, [&] { return session->IsNotMapped(window->Client()); }))
        return testing::AssertionFailure() << "the window was not unmapped within 60 s";
    if (auto off = WaitUntilOffTheScreen(shown); !off)
        return off;
    session->Map(window->Client());
    if (!window->WaitUntilManaged(Timeout))
        return testing::AssertionFailure() << "the window was not shown again within 60 s";
    return testing::AssertionSuccess();
}

testing::AssertionResult XDesktop::MinimiseAndRestore() const
{
    // Xutil.h defines this name as a macro, so including that header here would break the
    // declaration.
    constexpr long IconicState = 3;
    const QImage shown = window->GrabClient();
    session->SendRootMessage(window->Client(), "WM_CHANGE_STATE", {IconicState});
    if (!WaitUntil(Timeout, [&] { return session->IsNotMapped(window->Client()); }))
        return testing::AssertionFailure() << "the window was not minimised within 60 s";
    if (auto off = WaitUntilOffTheScreen(shown); !off)
        return off;
    // Activation is what brings the window back; no map request is sent.
    session->SendRootMessage(window->Client(), "_NET_ACTIVE_WINDOW", {2, 0, 0});
    if (!window->WaitUntilManaged(Timeout))
        return testing::AssertionFailure() << "the window was not restored within 60 s";
    return testing::AssertionSuccess();
}

// The window is fixed at this call: after another Start, a new watch is needed.
std::unique_ptr<PingWatch> XDesktop::WatchPings() const
{
    return std::make_unique<X11PingWatch>(session->DisplayName(), window->Client());
}

void XDesktop::KeepEvidence(const std::string& test) const
{
    // At scale 2 a test "A" gives EndToEndTest-X11-A-scale2.png; at scale 1 the suffix is left
    // out.
    SaveScreen(*session, "EndToEndTest-X11-" + test + (scale != 1 ? "-scale" + std::to_string(scale) : "") + ".png");
    // Null when the test failed before Start had made the window.
    if (window)
        std::cerr << "The program's output:\n" << window->Log() << "\n";
    for (const char* name : {"Xvfb.log", "openbox.log"}) {
        std::ifstream log(logs / name);
        std::cerr << name << ":\n" << log.rdbuf() << "\n";
    }
}

/*
 * Drives the program under test inside a sway session of its own. The constructor brings up the
 * session and Start the program; the methods that act on the window need Start first, as they find
 * it by the program's process id. Window asks sway afresh at every call, so clicks and commands
 * follow the window wherever it is now. Changes are requested by command and then polled for,
 * since sway's tree may show them later.
 */
#include "WaylandDesktop.h"

#include "WaitUntil.h"

#include <QJsonDocument>

#include <linux/input-event-codes.h>
#include <sys/stat.h>

#include <iostream>
#include <stdexcept>

#ifndef PROJECT1_EXECUTABLE
#error "PROJECT1_EXECUTABLE names the program under test"
#endif

namespace {

constexpr auto Timeout = std::chrono::seconds(60);

} // namespace

WaylandDesktop::WaylandDesktop(const TestFolders& folders)
    : scale(ScaleFromEnvironment()), logs(folders.logs), programRuntime(folders.folder / "runtime")
{
    // ScaleFromEnvironment gives 0 for a bad value; this stops it before a session is made with
    // it.
    if (scale < 1)
        throw std::runtime_error("WAYLAND_OUTPUT_SCALE is not a whole factor from 1 to 4");
    std::filesystem::create_directories(programRuntime);
    // A runtime folder must be open to its owner alone, and create_directories leaves the mode to
    // the umask.
    chmod(programRuntime.c_str(), 0700);
    session = std::make_unique<WaylandSession>(OutputSize, scale, logs);
}

// As a Wayland session's desktop starts a program: WAYLAND_DISPLAY and XDG_SESSION_TYPE set,
// no X display, no platform forced; then sway shows its window at a size that stays the same.
void WaylandDesktop::Start(const std::filesystem::path& folder, const Environment& extra)
{
    Environment environment = session->ClientEnvironment(programRuntime);
    environment.insert(environment.end(), extra.begin(), extra.end());
    program = std::make_unique<ChildProcess>(ChildProcess::Options{
        .arguments = {PROJECT1_EXECUTABLE},
        .environment = environment,
        .workingDirectory = folder,
        .outputFile = logs / "Project1.log",
        .inheritedDescriptors = {},
    });
    // Running is asked first, so a program that has already ended fails at once instead of after
    // the full wait.
    if (!program->Running() || !session->WaitUntilShown(program->Pid(), Timeout))
        throw std::runtime_error("sway showed no window of the program within 60 s; its output:\n" + ProgramLog());
}

QJsonObject WaylandDesktop::Window() const
{
    const auto window = session->WindowOf(program->Pid());
    // Focus and HideAndShowAgain poll through here, so a window that vanishes ends their wait with
    // this exception, not with a failed assertion result.
    if (!window)
        throw std::runtime_error("the program's window is not in sway's tree");
    return *window;
}

void WaylandDesktop::OnWindow(const std::string& command) const
{
    // The criterion limits the command to this window: with id 7, "kill" becomes "[con_id=7]
    // kill".
    session->Command("[con_id=" + std::to_string(Window().value("id").toInt()) + "] " + command);
}

void WaylandDesktop::Click(QPoint inClient) const
{
    // Both points are in logical pixels: a client area at (100, 50) clicked at (10, 20) gets the
    // click at (110, 70).
    session->Click(ClientOnScreen().topLeft() + inClient);
    // Parks the pointer in the output's last pixel, (1023, 767), so that it does not go on
    // hovering over what was clicked.
    session->MovePointer(QPoint(OutputSize.width() - 1, OutputSize.height() - 1));
}

testing::AssertionResult WaylandDesktop::Focus() const
{
    OnWindow("focus");
    if (WaitUntil(Timeout, [&] { return Window().value("focused").toBool(); }))
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "the window never had the focus";
}

void WaylandDesktop::PressKey(Key key) const
{
    // The key goes to whichever window has the keyboard focus, so call Focus before this.
    session->PressKey(key == Key::Tab ? KEY_TAB : KEY_SPACE);
}

// The window repaints as it loses the activation it had, on its way off the screen; so it is
// given the focus first, every time, not only the first.
testing::AssertionResult WaylandDesktop::HideAndShowAgain() const
{
    if (auto focused = Focus(); !focused)
        return focused;
    OnWindow("move container to workspace 2");
    // Without this wait the window might still count as shown from before, and the last check
    // could pass though it never left the screen.
    if (!WaitUntil(Timeout, [&] { return !Window().value("visible").toBool(); }))
        return testing::AssertionFailure() << "the window stayed visible on another workspace";
    OnWindow("move container to workspace 1");
    if (!session->WaitUntilShown(program->Pid(), Timeout))
        return testing::AssertionFailure() << "the window was not shown again within 60 s";
    return testing::AssertionSuccess();
}

void WaylandDesktop::KeepEvidence(const std::string& test) const
{
    if (SaveScreen(*session, "EndToEndTest-Wayland-" + test + "-scale" + std::to_string(scale) + ".png"))
        try {
            // The window may be gone by now, or never have come; the exception is caught here so
            // that the logs below are still printed.
            if (program)
                std::cerr << "The window in sway's tree: "
                          << QJsonDocument(Window()).toJson(QJsonDocument::Compact).toStdString() << "\n";
        } catch (const std::exception& error) {
            std::cerr << "No window in sway's tree: " << error.what() << "\n";
        }
    for (const char* name : {"Project1.log", "sway.log"})
        std::cerr << name << ":\n" << ReadLog(logs / name) << "\n";
}

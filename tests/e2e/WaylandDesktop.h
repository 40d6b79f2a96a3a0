#pragma once
// The desktop of the end-to-end cases on Wayland: sway on its headless backend (WaylandSession),
// the program started in it as a Wayland session's desktop starts it, input from virtual
// devices, the screen read back through grim. sway places the window; it sends no pings.

#include "DesktopSession.h"
#include "TestFolders.h"
#include "WaylandSession.h"

#include <QJsonObject>
#include <QRect>
#include <QSize>

#include <memory>

class WaylandDesktop : public DesktopSession
{
public:
    // The output's scale, from WAYLAND_OUTPUT_SCALE: 0 when that is not a whole factor from 1 to 4.
    static int ScaleFromEnvironment() { return WholeScaleFactor("WAYLAND_OUTPUT_SCALE"); }

    explicit WaylandDesktop(const TestFolders& folders);

    std::string Name() const override { return "Wayland"; }
    int Scale() const override { return scale; }
    void Start(const std::filesystem::path& folder, const Environment& environment = {}) override;
    ChildProcess& Program() override { return *program; }
    std::string ProgramLog() const override { return ReadLog(logs / "Project1.log"); }
    QImage GrabClient() const override { return session->Grab(ClientOnScreen()); }
    void Click(QPoint inClient) const override;
    testing::AssertionResult Focus() const override;
    void PressKey(Key key) const override;
    // Focused, then moved to a workspace nobody looks at and back.
    testing::AssertionResult HideAndShowAgain() const override;
    // sway's kill, which asks the window to close as its close button does.
    void Close() const override { OnWindow("kill"); }
    std::unique_ptr<PingWatch> WatchPings() const override { return nullptr; }
    void KeepEvidence(const std::string& test) const override;

    // For the cases that only Wayland has.
    WaylandSession& Session() const { return *session; }
    // The window in sway's tree; throws std::runtime_error when it is not there.
    QJsonObject Window() const;
    // The client area in the output's logical coordinates.
    QRect ClientOnScreen() const { return WaylandSession::ClientArea(Window()); }
    // Runs a sway command on the program's window.
    void OnWindow(const std::string& command) const;

private:
    // The output in logical pixels; the screen has Scale times as many each way.
    static constexpr QSize OutputSize{1024, 768};

    const int scale;
    const std::filesystem::path logs;
    const std::filesystem::path programRuntime;
    std::unique_ptr<WaylandSession> session;
    std::unique_ptr<ChildProcess> program; // ended before the session
};

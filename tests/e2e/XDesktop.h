#pragma once
// The desktop of the end-to-end cases under X11: Xvfb and openbox (XSession), the program in it
// (ProgramWindow), input through XTest and pings as a window manager sends them.

#include "DesktopSession.h"
#include "ProgramWindow.h"
#include "TestFolders.h"
#include "XSession.h"

#include <QSize>

#include <memory>

class XDesktop : public DesktopSession
{
public:
    // The scale factor that Qt applies to the program, which inherits QT_SCALE_FACTOR from the
    // tests: 0 when that is not a whole factor from 1 to 4.
    static int ScaleFromEnvironment() { return WholeScaleFactor("QT_SCALE_FACTOR"); }

    // A screen of `logicalScreen` logical pixels, as many screen pixels times the scale.
    explicit XDesktop(const TestFolders& folders, QSize logicalScreen = QSize(1280, 1024));

    std::string Name() const override { return "X11"; }
    int Scale() const override { return scale; }
    void Start(const std::filesystem::path& folder, const Environment& environment = {}) override;
    ChildProcess& Program() override { return window->Process(); }
    std::string ProgramLog() const override { return window ? window->Log() : std::string(); }
    QImage GrabClient() const override { return window->GrabClient(); }
    void Click(QPoint inClient) const override { window->Click(inClient * scale); }
    testing::AssertionResult Focus() const override;
    void PressKey(Key key) const override { session->PressKey(key == Key::Tab ? "Tab" : "space"); }
    testing::AssertionResult HideAndShowAgain() const override;
    // _NET_CLOSE_WINDOW to the window manager, as its close button sends it.
    void Close() const override { session->SendRootMessage(window->Client(), "_NET_CLOSE_WINDOW", {0, 2}); }
    std::unique_ptr<PingWatch> WatchPings() const override;
    void KeepEvidence(const std::string& test) const override;

    // For the cases that only X11 has.
    XSession& Session() const { return *session; }
    ProgramWindow& Window() const { return *window; }

    // Minimised as a user or a task bar asks it (ICCCM's WM_CHANGE_STATE to IconicState), then
    // brought back through _NET_ACTIVE_WINDOW.
    testing::AssertionResult MinimiseAndRestore() const;

private:
    const int scale;
    const std::filesystem::path logs;
    std::unique_ptr<XSession> session;
    std::unique_ptr<ProgramWindow> window; // ended before the session

    // Waits until the client's place on the screen no longer shows what it showed: the window
    // is off the screen, not only marked so.
    testing::AssertionResult WaitUntilOffTheScreen(const QImage& shown) const;
};

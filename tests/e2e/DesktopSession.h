#pragma once
// A desktop with the program under test in it, as the end-to-end cases that hold on every
// desktop drive it: start the program in a folder, find its window, click, press keys, read its
// client area back, hide and show it, close it, wait for it to end. XDesktop (Xvfb and openbox)
// and WaylandDesktop (sway) implement it; each case is written once against it.

#include "ChildProcess.h"
#include "Pictures.h"
#include "ProgramLayout.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPoint>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Pings the program's window over and over, as a window manager does to tell a program that
// hangs, and keeps the longest time a ping went unanswered.
class PingWatch
{
public:
    virtual ~PingWatch() = default;
    // The longest wait for an answer so far, the ping still unanswered now included.
    virtual std::chrono::milliseconds LongestUnanswered() = 0;
    // Pings sent and answered so far.
    virtual int Answered() = 0;
};

class DesktopSession
{
public:
    using Environment = std::vector<std::pair<std::string, std::string>>;
    enum class Key { Tab, Space };

    virtual ~DesktopSession() = default;

    // "X11" or "Wayland": for messages and the names of the files a failure leaves.
    virtual std::string Name() const = 0;
    // Screen pixels for each logical pixel of the program's window, and its layout in them.
    virtual int Scale() const = 0;
    LayoutOnScreen Screen() const { return LayoutOnScreen(Scale()); }

    // Starts the program with no arguments in `folder`, with `environment` added to what the
    // desktop gives it, and waits until its window is shown where it stays. Throws
    // std::runtime_error when that does not happen within 30 s.
    virtual void Start(const std::filesystem::path& folder, const Environment& environment = {}) = 0;
    virtual ChildProcess& Program() = 0;
    virtual std::string ProgramLog() const = 0;

    // The client area as the screen shows it now, in screen pixels.
    virtual QImage GrabClient() const = 0;
    // A click at a point of the client area in logical pixels; then the pointer leaves the
    // window, so that no hover highlight stays in what is read next. Returns once the display
    // server has the release.
    virtual void Click(QPoint inClient) const = 0;
    // Gives the window the keyboard focus, then presses keys into it.
    virtual testing::AssertionResult Focus() const = 0;
    virtual void PressKey(Key key) const = 0;
    // Takes the window off the screen and puts it back, as the desktop does when the user looks
    // elsewhere and back: it comes back exposed anew.
    virtual testing::AssertionResult HideAndShowAgain() const = 0;
    // Closes the window as the user does through the desktop's own controls.
    virtual void Close() const = 0;

    // The desktop's pings of the window, from now on; nothing where the desktop cannot ping a
    // client (sway sends no pings and tells nobody of them).
    virtual std::unique_ptr<PingWatch> WatchPings() const = 0;

    // Saves the screen and prints the logs, for whoever reads a failure.
    virtual void KeepEvidence(const std::string& test) const = 0;

    // The first read of the client area that `shows` holds for, or the last read when none did
    // within the timeout: a wait on the screen showing what is expected, never on its staying
    // unchanged for a while.
    AwaitedPicture WaitForClient(const std::function<bool(const QImage&)>& shows,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(60)) const
    {
        return ReadUntil([this] { return GrabClient(); }, shows, timeout);
    }
};

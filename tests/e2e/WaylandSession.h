#pragma once
// A real Wayland compositor of the tests' own: sway on its headless backend with one output,
// started as an unprivileged user (sway refuses to run as root) in a runtime folder of its own.
// Through its own client connection the session sends input from a virtual pointer and a
// virtual keyboard, and it talks to sway over its IPC socket; grim reads the screen back.

#include "ChildProcess.h"

#include <QImage>
#include <QJsonObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class WaylandSession
{
public:
    // Starts sway with one output of `logicalSize` at `scale` (so logicalSize * scale screen
    // pixels) and waits until it shows a window of a probe client. Throws std::runtime_error
    // when any of it does not happen in time. Logs go to files in logDirectory.
    WaylandSession(QSize logicalSize, double scale, const std::filesystem::path& logDirectory);
    ~WaylandSession();

    WaylandSession(const WaylandSession&) = delete;
    WaylandSession& operator=(const WaylandSession&) = delete;

    // The environment in which a Wayland session's desktop starts a program, for a client of
    // this compositor with a runtime folder of its own: WAYLAND_DISPLAY and XDG_SESSION_TYPE set,
    // no X display, no Qt platform or scale forced, no session manager or accessibility bus.
    std::vector<std::pair<std::string, std::string>> ClientEnvironment(const std::filesystem::path& runtimeFolder) const;

    // sway's tree of outputs, workspaces and windows (swaymsg -t get_tree).
    QJsonObject Tree() const;
    // The window whose client runs as process `pid`, from the tree; nothing when there is none.
    std::optional<QJsonObject> WindowOf(pid_t pid) const;
    // Where a window of the tree has its client area, in logical coordinates.
    static QRect ClientArea(const QJsonObject& window);
    // Waits until sway shows the window of process `pid` where it stays: visible, and with the
    // title bar whose coming moves a new window once after it first shows. Tells whether it did.
    bool WaitUntilShown(pid_t pid, std::chrono::milliseconds timeout) const;
    // Runs sway commands (as swaymsg does); throws std::runtime_error when one fails.
    void Command(const std::string& commands) const;

    // A rectangle of the screen, given in logical coordinates, in the screen's own pixels.
    QImage Grab(const QRect& logical) const;
    QImage GrabScreen() const { return Grab(QRect(QPoint(0, 0), logicalSize)); }

    // Input from the session's virtual devices; points in logical coordinates. Each returns once
    // sway has taken the events in.
    void MovePointer(QPoint logical) const;
    void Click(QPoint logical) const;
    void PressKey(unsigned evdevCode) const; // KEY_TAB, KEY_SPACE, ...

private:
    struct Client; // the session's own Wayland connection and its objects

    QSize logicalSize;
    double scale;
    std::filesystem::path logDirectory;
    std::filesystem::path runtime; // owned by the unprivileged user: sway's sockets
    std::filesystem::path socket; // absolute: WAYLAND_DISPLAY for clients that run as root
    std::filesystem::path ipcSocket;
    std::unique_ptr<ChildProcess> compositor;
    std::unique_ptr<Client> client;

    void StartCompositor();
    void Close(); // ends the connection and sway, and removes the runtime folder
    void ShowProbe();
    std::string Ipc(unsigned type, const std::string& payload) const;
};

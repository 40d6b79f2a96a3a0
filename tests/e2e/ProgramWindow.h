#pragma once
// One running instance of the program under test in an XSession, and its top-level window as
// the window manager has framed it.

#include "ChildProcess.h"
#include "Pictures.h"
#include "XSession.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ProgramWindow
{
public:
    // The frame the window manager put around the client: _NET_FRAME_EXTENTS.
    struct FrameExtents
    {
        int left = 0, right = 0, top = 0, bottom = 0;
    };

    // Starts the program with no arguments in workingDirectory, DISPLAY and QT_QPA_PLATFORM=xcb
    // set for it alone (and `environment` after them), and waits until openbox manages its window (WaitUntilManaged). The
    // program may still move it once it learns the frame, before its first paint: read the
    // place once the window shows what it should.
    // Throws std::runtime_error when that does not happen within 30 s.
    ProgramWindow(const XSession& session, const std::filesystem::path& executable,
                  const std::filesystem::path& workingDirectory, const std::filesystem::path& logFile,
                  const std::vector<std::pair<std::string, std::string>>& environment = {});

    XWindow Client() const { return client; }
    ChildProcess& Process() { return *process; }
    std::string Log() const;

    // Where the client area is on the screen now, and its size.
    QRect ClientOnRoot() const;
    std::optional<FrameExtents> Frame() const;

    // The client area as the screen shows it; black where it lies beyond the screen's edges.
    QImage GrabClient() const;
    // The first read of the client area that `shows` holds for (see ReadUntil).
    AwaitedPicture WaitFor(const std::function<bool(const QImage&)>& shows,
                           std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

    // A click at a point of the client area; then the pointer leaves the window, so that no
    // hover highlight stays behind in what the tests read next.
    void Click(QPoint inClient) const;
    void MovePointerAway() const;

    // Waits until the window is shown and framed, and openbox has nothing left to do with it.
    bool WaitUntilManaged(std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    const XSession& session;
    std::filesystem::path logFile;
    std::unique_ptr<ChildProcess> process;
    XWindow client = 0;

    std::string DescribeOwnWindows() const;
};

/*
 * Starts the program as a child process, finds its window through the window manager's properties,
 * and then captures and clicks it. The constructor sets process first, then client, then waits for
 * the window to settle; the capturing and clicking methods rely on client being set. Positions are
 * asked of the server at each use instead of being kept, because the window may still move. The
 * session is held by reference and must outlive the object.
 */
#include "ProgramWindow.h"

#include "WaitUntil.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace {

// Bounds the search for the window; WaitUntilManaged then has its own 30 s, so the constructor may
// take up to about twice this. The messages below spell the number out and must change with it.
constexpr auto StartTimeout = std::chrono::seconds(30);

} // namespace

ProgramWindow::ProgramWindow(const XSession& x, const std::filesystem::path& executable,
                             const std::filesystem::path& workingDirectory, const std::filesystem::path& log,
                             const std::vector<std::pair<std::string, std::string>>& extra)
    : session(x), logFile(log)
{
    std::vector<std::pair<std::string, std::string>> environment = {
        {"DISPLAY", session.DisplayName()},
        {"QT_QPA_PLATFORM", "xcb"},
        // No session manager to wait for, no accessibility bus to look for.
        {"SESSION_MANAGER", ""},
        {"NO_AT_BRIDGE", "1"}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    process = std::make_unique<ChildProcess>(ChildProcess::Options{
        .arguments = {executable.string()},
        .environment = environment,
        .workingDirectory = workingDirectory,
        .outputFile = logFile,
        .inheritedDescriptors = {},
    });

    // The window is the managed client that names our child as its process.
    const bool found = WaitUntil(StartTimeout, [&] {
        if (!process->Running())
            return false;
        // The window manager keeps this list on the root window; until it exists there is nothing
        // to search and the wait goes on.
        const auto clients = session.NumbersProperty(session.Root(), "_NET_CLIENT_LIST", "WINDOW");
        if (!clients)
            return false;
        for (const XWindow candidate : *clients) {
            const auto pid = session.NumbersProperty(candidate, "_NET_WM_PID", "CARDINAL");
            // front() needs a property that is present and not empty. A window that is listed but
            // not yet shown is passed over and looked at again in the next round.
            if (pid && !pid->empty() && static_cast<pid_t>(pid->front()) == process->Pid() &&
                session.IsShown(candidate)) {
                client = candidate;
                return true;
            }
        }
        return false;
    });
    if (!found) {
        // A wait of zero just asks whether the program has ended, so the message can tell a crash
        // from a window that did not come.
        const auto ending = process->WaitForExit(std::chrono::milliseconds(0));
        throw std::runtime_error("no window of " + executable.string() + " was managed by openbox within 30 s" +
                                 (ending ? " (the program " + ending->Describe() + ")" : "") +
                                 "; the program's windows on the screen: " + DescribeOwnWindows() +
                                 "; its output:\n" + Log());
    }
    // The search may have queried windows that went away in between, which X reports as errors;
    // they are dropped here so that they do not count against what follows.
    session.TakeErrors();
    if (!WaitUntilManaged())
        throw std::runtime_error("the program's window did not settle at one place within 30 s");
}

// Runs while client is still unset, so it goes by the process id alone. It walks the window tree
// instead of the managed list, and so also finds windows that the window manager did not take on.
std::string ProgramWindow::DescribeOwnWindows() const
{
    // Top-level windows sit on the root, or inside a frame of the window manager's on the root.
    std::string text;
    for (const XWindow top : session.ChildrenOf(session.Root())) {
        std::vector<XWindow> candidates = session.ChildrenOf(top);
        // The top-level window is a candidate as well as its children: a match on it is an
        // unframed window, a match on a child is marked as framed.
        candidates.push_back(top);
        for (const XWindow window : candidates) {
            const auto pid = session.NumbersProperty(window, "_NET_WM_PID", "CARDINAL");
            if (pid && !pid->empty() && static_cast<pid_t>(pid->front()) == process->Pid())
                text += (text.empty() ? "" : "; ") + session.Describe(window) + (window == top ? "" : " (framed)");
        }
    }
    return text.empty() ? "none" : text;
}

std::string ProgramWindow::Log() const
{
    return ReadLog(logFile);
}

bool ProgramWindow::WaitUntilManaged(std::chrono::milliseconds timeout)
{
    // Shown and framed, at a place and size that openbox, once it has caught up with every
    // request so far, leaves as they were.
    return WaitUntil(timeout, [&] {
        if (!session.IsShown(client) || !Frame())
            return false;
        // Read on both sides of the sync: without the sync, both reads could come before a move
        // that openbox has yet to make, and agree. `before` must hold a value, or two missing
        // geometries of a vanished window would compare equal.
        const auto before = session.RootGeometry(client);
        session.SyncWithWindowManager();
        return before && session.RootGeometry(client) == before && session.IsShown(client);
    });
}

QRect ProgramWindow::ClientOnRoot() const
{
    const auto geometry = session.RootGeometry(client);
    // GrabClient comes through here and ReadUntil catches nothing, so a window that disappears
    // ends a WaitFor at once with this error instead of at its timeout.
    if (!geometry)
        throw std::runtime_error("the program's window is gone");
    return *geometry;
}

std::optional<ProgramWindow::FrameExtents> ProgramWindow::Frame() const
{
    const auto extents = session.NumbersProperty(client, "_NET_FRAME_EXTENTS", "CARDINAL");
    // Without all four numbers the window counts as unframed, which keeps WaitUntilManaged
    // waiting.
    if (!extents || extents->size() != 4)
        return std::nullopt;
    // The property's order is left, right, top, bottom, the same as the fields of FrameExtents;
    // reordering those would mix up the sides.
    return FrameExtents{static_cast<int>((*extents)[0]), static_cast<int>((*extents)[1]),
                        static_cast<int>((*extents)[2]), static_cast<int>((*extents)[3])};
}

QImage ProgramWindow::GrabClient() const
{
    // The server reads nothing beyond the screen's edges: what lies there stays black.
    const QRect onRoot = ClientOnRoot();
    const QRect visible = onRoot & QRect(0, 0, session.ScreenWidth(), session.ScreenHeight());
    if (visible == onRoot)
        return session.Grab(onRoot);
    QImage whole(onRoot.size(), QImage::Format_RGB32);
    whole.fill(Qt::black);
    if (visible.isEmpty())
        return whole;
    const QImage part = session.Grab(visible);
    // Where the visible part begins within the client area: a client at (-10, 20) is visible from
    // (0, 20), so `at` is (10, 0) and the ten columns left of it stay black.
    const QPoint at = visible.topLeft() - onRoot.topLeft();
    // Copied row by row because the two images differ in size. Both are read as 32-bit pixels, so
    // the grab must come in such a format.
    for (int y = 0; y < part.height(); ++y)
        std::copy_n(reinterpret_cast<const QRgb*>(part.constScanLine(y)), part.width(),
                    reinterpret_cast<QRgb*>(whole.scanLine(at.y() + y)) + at.x());
    return whole;
}

AwaitedPicture ProgramWindow::WaitFor(const std::function<bool(const QImage&)>& shows,
                                      std::chrono::milliseconds timeout) const
{
    // Each read is a fresh grab at the window's current place, so a move during the wait is
    // followed.
    return ReadUntil([this] { return GrabClient(); }, shows, timeout);
}

void ProgramWindow::Click(QPoint inClient) const
{
    // Wherever the program last asked to be, openbox has put it.
    session.SyncWithWindowManager();
    // The position is read after the sync and added to the point: a client at (400, 300) and a
    // point (46, 15) click at (446, 315). Reading it earlier could hit the place the window has
    // just left.
    session.Click(ClientOnRoot().topLeft() + inClient);
    MovePointerAway();
}

void ProgramWindow::MovePointerAway() const
{
    // The screen's far corner: the window is centred and much smaller than the screen.
    session.MovePointer(QPoint(session.ScreenWidth() - 1, session.ScreenHeight() - 1));
}

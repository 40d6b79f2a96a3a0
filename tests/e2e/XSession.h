#pragma once
// A real X server of the tests' own (Xvfb on a free display) with openbox managing it, and the
// Xlib connection through which the tests look at windows, read the screen and send input.

#include "ChildProcess.h"

#include <QImage>
#include <QPoint>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Xlib's own names stay in the .cpp files: its macros (Status, None, Bool, ...) break Qt's headers.
struct _XDisplay;
using XWindow = unsigned long; // Xlib's Window
using XAtom = unsigned long;   // Xlib's Atom

class XSession
{
public:
    enum class WindowManager { Started, Later };

    // Starts Xvfb with one screen of the given size at depth 24, waits for it, connects, and
    // (unless told Later) starts openbox as StartWindowManager does. Throws std::runtime_error
    // when any of it does not happen in time. Logs go to files in logDirectory.
    XSession(int screenWidth, int screenHeight, const std::filesystem::path& logDirectory,
             WindowManager windowManager = WindowManager::Started);
    ~XSession();

    XSession(const XSession&) = delete;
    XSession& operator=(const XSession&) = delete;

    // Starts openbox and waits until it has announced itself and framed a window of the
    // session's own; once per session. Throws std::runtime_error when that does not happen.
    void StartWindowManager();

    const std::string& DisplayName() const { return displayName; }
    XWindow Root() const { return root; }
    int ScreenWidth() const { return screenWidth; }
    int ScreenHeight() const { return screenHeight; }

    XAtom Intern(const char* name) const;
    std::string AtomName(XAtom atom) const;

    // A window's property of the given type and format 8, as bytes; nothing when it is not set.
    std::optional<std::string> BytesProperty(XWindow window, const char* name, const char* type) const;
    // A window's property of the given type (CARDINAL, WINDOW, ATOM, ...) and format 32.
    std::optional<std::vector<unsigned long>> NumbersProperty(XWindow window, const char* name, const char* type) const;

    // Where a window's (0, 0) lies on the root window, and its own size; nothing once it is gone.
    std::optional<QRect> RootGeometry(XWindow window) const;
    // The windows whose parent `window` is, bottom to top.
    std::vector<XWindow> ChildrenOf(XWindow window) const;
    // For messages: "0x400006 332x280+474+379 viewable, WM_STATE 1, title ...".
    std::string Describe(XWindow window) const;

    // Mapped and viewable, with ICCCM's WM_STATE at NormalState: shown by the window manager.
    bool IsShown(XWindow window) const;
    bool IsNotMapped(XWindow window) const;

    // Returns once openbox has handled all that reached the server before: its moves and
    // frames are done. Throws std::runtime_error when openbox does not answer within 30 s.
    void SyncWithWindowManager() const;

    // Requests as another client makes them; the window manager has its say in what happens.
    void Map(XWindow window) const;
    void Unmap(XWindow window) const;
    void Resize(XWindow window, QSize size) const;

    // A rectangle of the screen as the X server holds it, decoded through the visual's masks.
    QImage Grab(const QRect& onRoot) const;
    QImage GrabScreen() const { return Grab(QRect(0, 0, screenWidth, screenHeight)); }

    // Input through XTest.
    void MovePointer(QPoint onRoot) const;
    void Click(QPoint onRoot) const;
    void PressKey(const char* keysymName) const; // "Tab", "space", ...

    // A client message to the root window, as EWMH asks pagers and tools to send them.
    void SendRootMessage(XWindow window, const char* type, std::vector<long> data) const;

    // Errors the server sent back since the last call (BadWindow for a window that went away and
    // the like); an X error must never end the test program.
    std::vector<std::string> TakeErrors() const;

private:
    std::filesystem::path logDirectory;
    int screenWidth;
    int screenHeight;
    std::unique_ptr<ChildProcess> server;
    std::unique_ptr<ChildProcess> windowManager;
    std::string displayName;
    _XDisplay* display = nullptr;
    XWindow root = 0;

    void StartServer();
};

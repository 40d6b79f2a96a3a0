/*
 * Runs Xvfb and, unless told to leave it for later, openbox as child processes, and works on them
 * over one Xlib connection. Start-up goes from the server through its display number, the
 * connection and the XTEST check to the window manager, since each step needs the one before; the
 * destructor takes them down in the opposite order. Queries answer with an empty value when a
 * window is gone, and the protocol error behind it lands in a list for the whole process, which
 * TakeErrors empties. XSync after a request means that the server has handled it, not that openbox
 * has.
 */
#include "XSession.h"

#include "WaitUntil.h"
#include "WindowManagerProbe.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace {

// Limits the wait for the display number, the wait for openbox's announcement and
// SyncWithWindowManager. The messages below spell out "30 s", so they have to change along with
// it.
constexpr auto StartTimeout = std::chrono::seconds(30);
// From openbox's announcement to the first window it frames; seconds on a loaded machine.
constexpr auto FramingTimeout = std::chrono::seconds(60);

// Guards `errors`. Both are global because Xlib keeps one error handler per process and passes it
// no user data, so sessions in the same process share the list.
std::mutex errorsMutex;
std::vector<std::string> errors;

// Xlib calls this while it reads from the connection, often during a later call than the one at
// fault, hence the request code and the resource in the text. It returns, whereas Xlib's default
// handler would end the process. It must send no requests itself.
int RecordError(Display* display, XErrorEvent* event)
{
    char text[256] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    const std::lock_guard lock(errorsMutex);
    errors.push_back(std::string(text) + " (request " + std::to_string(event->request_code) + ", resource " +
                     std::to_string(event->resourceid) + ")");
    return 0;
}

// The lowest set bit's position and the width of a channel mask of the visual.
struct Channel
{
    // How far a pixel is shifted right to bring the channel down to bit 0: 8 for the mask 0xff00.
    int shift = 0;
    // The channel's largest value, 255 for 0xff00, which also cuts off the higher channels after
    // the shift. 0 stands for a channel that the visual lacks.
    unsigned long maximum = 0;

    explicit Channel(unsigned long mask)
    {
        // An empty mask has no set bit to find, and the loop below would never end.
        if (mask == 0)
            return;
        while ((mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        maximum = mask;
    }
    int Value(unsigned long pixel) const
    {
        // Scales to 0..255, with half the maximum added to round to the nearest. In a channel of 5
        // bits, 16 becomes (16 * 255 + 15) / 31 = 132; in one of 8 bits the value stays as it is.
        return maximum == 0 ? 0 : static_cast<int>((((pixel >> shift) & maximum) * 255 + maximum / 2) / maximum);
    }
};

} // namespace

XSession::XSession(int width, int height, const std::filesystem::path& logs, WindowManager manager)
    : logDirectory(logs), screenWidth(width), screenHeight(height)
{
    StartServer();
    if (manager == WindowManager::Started)
        StartWindowManager();
}

XSession::~XSession()
{
    // The window manager first, so that it does not see the server go away under it.
    windowManager.reset();
    // Closed while the server still runs: Xlib ends the whole process when it finds the connection
    // broken.
    if (display != nullptr)
        XCloseDisplay(display);
    server.reset();
}

// Sets displayName, display and root, on which all the other methods rely, or throws.
void XSession::StartServer()
{
    // Xvfb picks a free display itself and writes its number to this pipe once it listens.
    int ready[2];
    // Close-on-exec keeps both ends out of other children; Xvfb gets the writing end through
    // inheritedDescriptors.
    if (pipe2(ready, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
    const std::string screen = std::to_string(screenWidth) + "x" + std::to_string(screenHeight) + "x24";
    try {
        // -noreset keeps the server's state when its last client leaves.
        server = std::make_unique<ChildProcess>(ChildProcess::Options{
            .arguments = {"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0", screen, "-nolisten", "tcp",
                          "-noreset"},
            .environment = {},
            .workingDirectory = {},
            .outputFile = logDirectory / "Xvfb.log",
            .inheritedDescriptors = {ready[1]},
        });
    } catch (...) {
        close(ready[0]);
        close(ready[1]);
        throw;
    }
    // With this copy closed, Xvfb holds the writing end. If it dies, read() returns 0 and the loop
    // below stops at once instead of waiting out the time limit.
    close(ready[1]);

    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + StartTimeout;
    // The newline shows that the number is complete: after the "1" of "12\n" the loop must go on.
    while (number.empty() || number.back() != '\n') {
        // Worked out afresh for each byte, so that the limit holds for the whole number and not
        // for each poll.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd wait{ready[0], POLLIN, 0};
        if (left.count() <= 0 || poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            break;
        char digit = 0;
        if (read(ready[0], &digit, 1) != 1)
            break;
        number += digit;
    }
    close(ready[0]);
    // Digits without the newline count as failure too, as they may be only the start of the
    // number.
    if (number.empty() || number.back() != '\n')
        throw std::runtime_error("Xvfb did not report a display within 30 s; its log:\n" +
                                 ReadLog(logDirectory / "Xvfb.log"));
    number.pop_back();
    displayName = ":" + number;

    // Set before the first request, so that no error meets Xlib's default handler.
    XSetErrorHandler(RecordError);
    display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        throw std::runtime_error("cannot connect to Xvfb on " + displayName);
    root = DefaultRootWindow(display);
    int event = 0, error = 0, major = 0, minor = 0;
    // MovePointer, Click and PressKey all depend on XTEST; without it the session fails here
    // rather than in the middle of a test.
    if (!XTestQueryExtension(display, &event, &error, &major, &minor))
        throw std::runtime_error("Xvfb on " + displayName + " has no XTEST extension");
}

void XSession::StartWindowManager()
{
    // An empty configuration home: openbox runs on its packaged defaults, whatever the user has.
    const std::filesystem::path home = logDirectory / "openbox-home";
    std::filesystem::create_directories(home);
    windowManager = std::make_unique<ChildProcess>(ChildProcess::Options{
        .arguments = {"openbox", "--sm-disable"},
        .environment = {{"DISPLAY", displayName},
                        {"HOME", home.string()},
                        {"XDG_CONFIG_HOME", (home / "config").string()},
                        {"XDG_CACHE_HOME", (home / "cache").string()},
                        {"XDG_DATA_HOME", (home / "data").string()}},
        .workingDirectory = home,
        .outputFile = logDirectory / "openbox.log",
        .inheritedDescriptors = {},
    });

    // EWMH: the window manager names a check window on the root, and that window names itself.
    const bool announced = WaitUntil(StartTimeout, [&] {
        // A property left behind by an openbox that has ended does not count as an announcement.
        if (!windowManager->Running())
            return false;
        const auto fromRoot = NumbersProperty(root, "_NET_SUPPORTING_WM_CHECK", "WINDOW");
        if (!fromRoot || fromRoot->empty())
            return false;
        const auto fromItself = NumbersProperty(fromRoot->front(), "_NET_SUPPORTING_WM_CHECK", "WINDOW");
        return fromItself && !fromItself->empty() && fromItself->front() == fromRoot->front();
    });
    if (!announced)
        throw std::runtime_error("openbox did not set _NET_SUPPORTING_WM_CHECK within 30 s" +
                                 EndingAndLog(*windowManager, logDirectory / "openbox.log"));

    // Announced is not yet managing: a window mapped before openbox frames one may be lost.
    try {
        WaitUntilWindowManagerFrames(display, FramingTimeout);
    } catch (const std::exception& error) {
        // The log and the way openbox ended are added here, where the path and the process are
        // known.
        throw std::runtime_error(std::string("openbox: ") + error.what() +
                                 EndingAndLog(*windowManager, logDirectory / "openbox.log"));
    }
}

// The leading :: picks the free function; the plain name would find this method again.
void XSession::SyncWithWindowManager() const
{
    ::SyncWithWindowManager(display, StartTimeout);
}

// False makes the server create an atom that does not exist yet, so an unknown name still gets
// one.
XAtom XSession::Intern(const char* name) const
{
    return XInternAtom(display, name, False);
}

// For an atom that the server does not know, the number stands in for the name, and the BadAtom
// error goes to the list.
std::string XSession::AtomName(XAtom atom) const
{
    char* name = XGetAtomName(display, atom);
    if (name == nullptr)
        return "(atom " + std::to_string(atom) + ")";
    std::string text = name;
    XFree(name);
    return text;
}

std::optional<std::string> XSession::BytesProperty(XWindow window, const char* name, const char* type) const
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts units of 4 bytes: at most 65536 * 4 = 262144 bytes are read. A property
    // that is not set comes back with the type None, and one of another type without data; both
    // give nothing, while one that is set but empty gives an empty string.
    const int result = XGetWindowProperty(display, window, Intern(name), 0, 1 << 16, False, Intern(type),
                                          &actualType, &actualFormat, &count, &after, &data);
    std::optional<std::string> value;
    if (result == Success && actualType == Intern(type) && actualFormat == 8)
        value = std::string(reinterpret_cast<const char*>(data), count);
    if (data != nullptr)
        XFree(data);
    return value;
}

std::optional<std::vector<unsigned long>> XSession::NumbersProperty(XWindow window, const char* name,
                                                                   const char* typeName) const
{
    return ::NumbersProperty(display, window, name, Intern(typeName));
}

// XGetGeometry measures from the parent, which for a managed window is usually openbox's frame.
// Its position is therefore dropped and the window's own corner translated to the root. The window
// can go away between the two requests, so both are checked.
std::optional<QRect> XSession::RootGeometry(XWindow window) const
{
    Window rootOfWindow = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, window, &rootOfWindow, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    int rootX = 0, rootY = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display, window, root, 0, 0, &rootX, &rootY, &child))
        return std::nullopt;
    return QRect(rootX, rootY, static_cast<int>(width), static_cast<int>(height));
}

// An empty result can mean a window without children or one that is gone.
std::vector<XWindow> XSession::ChildrenOf(XWindow window) const
{
    Window rootOfWindow = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<XWindow> result;
    if (XQueryTree(display, window, &rootOfWindow, &parent, &children, &count))
        result.assign(children, children + count);
    if (children != nullptr)
        XFree(children);
    return result;
}

std::string XSession::Describe(XWindow window) const
{
    char head[96];
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) {
        std::snprintf(head, sizeof head, "0x%lx (gone)", window);
        return head;
    }
    // The position is relative to the parent, so for a framed window it differs from RootGeometry.
    // %+d writes the sign itself, as in "+474-3".
    std::snprintf(head, sizeof head, "0x%lx %dx%d%+d%+d", window, attributes.width, attributes.height, attributes.x,
                  attributes.y);
    std::string text = head;
    // Unviewable means that the window is mapped but one of its ancestors is not.
    text += attributes.map_state == IsViewable ? " viewable" : attributes.map_state == IsUnviewable ? " unviewable" : " unmapped";
    if (attributes.override_redirect)
        text += " override-redirect";
    const auto state = NumbersProperty(window, "WM_STATE", "WM_STATE");
    text += ", WM_STATE " + (state && !state->empty() ? std::to_string(state->front()) : std::string("none"));
    const auto title = BytesProperty(window, "_NET_WM_NAME", "UTF8_STRING");
    text += ", _NET_WM_NAME ";
    if (title) {
        text += '"';
        text += *title;
        text += '"';
    } else {
        text += "none";
    }
    return text;
}

// Both conditions count: a window can be viewable without being managed, and WM_STATE alone does
// not prove that it is mapped.
bool XSession::IsShown(XWindow window) const
{
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return false;
    const auto state = NumbersProperty(window, "WM_STATE", "WM_STATE");
    return state && !state->empty() && state->front() == NormalState;
}

// Not the opposite of IsShown: a window that is gone, or mapped under an unmapped parent, gives
// false in both.
bool XSession::IsNotMapped(XWindow window) const
{
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsUnmapped;
}

// With openbox running, the server passes the request on to it, so the window may still be
// unmapped on return; SyncWithWindowManager waits for that.
void XSession::Map(XWindow window) const
{
    XMapWindow(display, window);
    XSync(display, False);
}

// Unlike mapping and resizing, unmapping is not redirected to the window manager: it has happened
// on return.
void XSession::Unmap(XWindow window) const
{
    XUnmapWindow(display, window);
    XSync(display, False);
}

// Both sides must be at least 1; the server refuses 0 with BadValue.
void XSession::Resize(XWindow window, QSize size) const
{
    XResizeWindow(display, window, static_cast<unsigned>(size.width()), static_cast<unsigned>(size.height()));
    XSync(display, False);
}

QImage XSession::Grab(const QRect& onRoot) const
{
    // Reading the root includes whatever windows lie over the rectangle. One that reaches past the
    // screen is refused with BadMatch, which ends in the exception below.
    XImage* image = XGetImage(display, root, onRoot.x(), onRoot.y(), static_cast<unsigned>(onRoot.width()),
                              static_cast<unsigned>(onRoot.height()), AllPlanes, ZPixmap);
    if (image == nullptr)
        throw std::runtime_error("XGetImage failed");
    const Visual* visual = DefaultVisual(display, DefaultScreen(display));
    const Channel red(visual->red_mask), green(visual->green_mask), blue(visual->blue_mask);
    QImage picture(onRoot.size(), QImage::Format_RGB32);
    for (int y = 0; y < onRoot.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < onRoot.width(); ++x) {
            // XGetPixel takes care of the image's byte order and row padding, so the masks apply
            // to the plain value.
            const unsigned long pixel = XGetPixel(image, x, y);
            line[x] = qRgb(red.Value(pixel), green.Value(pixel), blue.Value(pixel));
        }
    }
    XDestroyImage(image);
    return picture;
}

void XSession::MovePointer(QPoint onRoot) const
{
    // XTest's last argument is a delay in milliseconds; CurrentTime is 0, so the event happens at
    // once.
    XTestFakeMotionEvent(display, DefaultScreen(display), onRoot.x(), onRoot.y(), CurrentTime);
    XSync(display, False);
}

void XSession::Click(QPoint onRoot) const
{
    MovePointer(onRoot);
    // A pause between the steps, as a hand makes: toolkits see the pointer enter before the press.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    // Sent before the pause; otherwise the press could wait in Xlib's buffer and reach the server
    // together with the release.
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XSync(display, False);
}

// The key goes to whatever window has the keyboard focus. No modifier is held, so a name that
// needs Shift, such as "A", types the unshifted key.
void XSession::PressKey(const char* keysymName) const
{
    const KeySym keysym = XStringToKeysym(keysymName);
    // 0 is no valid key code, so it can stand for an unknown name as well as for a key that the
    // keymap lacks.
    const KeyCode code = keysym == NoSymbol ? 0 : XKeysymToKeycode(display, keysym);
    if (code == 0)
        throw std::runtime_error(std::string("the server's keymap has no key ") + keysymName);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
}

void XSession::SendRootMessage(XWindow window, const char* type, std::vector<long> data) const
{
    ::SendRootMessage(display, window, type, data);
}

std::vector<std::string> XSession::TakeErrors() const
{
    // Brings in the errors of requests still under way. It has to come before the lock:
    // RecordError runs inside this call and takes the same mutex.
    XSync(display, False);
    const std::lock_guard lock(errorsMutex);
    return std::exchange(errors, {});
}

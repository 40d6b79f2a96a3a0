/*
 * Tells from outside whether the window manager is at work, by reading the properties it sets on a
 * window made here for that purpose. Both waits take the same path: create the window, poll
 * through WaitUntil, destroy the window, and only then throw if the poll failed, so a timeout
 * leaves no window behind. All property reads end in NumbersProperty. The display belongs to the
 * caller, and it stays open.
 */
#include "WindowManagerProbe.h"

#include "WaitUntil.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// How long the probe may stay unmapped before it asks to be mapped once more. Only the pace of
// the retries: the wait itself ends on the frame, or at the caller's timeout.
constexpr auto MapAgainAfter = std::chrono::seconds(1);

// A missing property and an empty one both come back as an empty vector, so callers need only test
// the size or the first item.
std::vector<unsigned long> Numbers(Display* display, Window window, const char* name, Atom type)
{
    return NumbersProperty(display, window, name, type).value_or(std::vector<unsigned long>{});
}

// One poll's view of the probe window. The defaults are the least advanced state, so whatever
// cannot be read counts as not there yet.
struct ProbeState
{
    int mapState = IsUnmapped;
    bool normalState = false;
    bool extents = false;

    bool Framed() const { return mapState == IsViewable && normalState && extents; }
    std::string Describe() const
    {
        return std::string(mapState == IsViewable ? "viewable" : mapState == IsUnviewable ? "unviewable" : "unmapped") +
               (normalState ? ", WM_STATE NormalState" : ", no WM_STATE NormalState") +
               (extents ? ", _NET_FRAME_EXTENTS set" : ", no _NET_FRAME_EXTENTS");
    }
};

// Reads everything afresh in separate requests, so the window may advance between them; the next
// poll then catches up.
ProbeState StateOf(Display* display, Window probe)
{
    ProbeState state;
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, probe, &attributes))
        state.mapState = attributes.map_state;
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // The property's type is the WM_STATE atom itself, hence the same name twice. Its first item
    // is the state.
    const std::vector<unsigned long> wm = Numbers(display, probe, "WM_STATE", wmState);
    state.normalState = !wm.empty() && wm.front() == NormalState;
    // Left, right, top and bottom: any other number of items is no valid answer.
    state.extents = Numbers(display, probe, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4;
    return state;
}

// Looks only at the root window's list, so it may be asked about a window that no longer exists.
// No list at all counts as not listed.
bool Listed(Display* display, Window window)
{
    const std::vector<unsigned long> clients =
        Numbers(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
    return std::find(clients.begin(), clients.end(), window) != clients.end();
}

std::string Seconds(std::chrono::milliseconds timeout)
{
    char text[32];
    // Rounds to whole seconds: 2000 ms gives "2 s", 2600 ms gives "3 s".
    std::snprintf(text, sizeof text, "%.0f s", static_cast<double>(timeout.count()) / 1000);
    return text;
}

} // namespace

std::optional<std::vector<unsigned long>> NumbersProperty(Display* display, Window window, const char* name, Atom type)
{
    Atom actualType = None;
    int actualFormat = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 65536 items are read, from the start of the
    // property.
    const int result = XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1 << 16, False, type,
                                          &actualType, &actualFormat, &count, &after, &data);
    std::optional<std::vector<unsigned long>> value;
    // Success alone is not enough: Xlib also returns it for a missing property, with type None,
    // and for one of another type, with no items.
    if (result == Success && actualType == type && actualFormat == 32) {
        // Xlib hands format-32 items over as longs, whatever the size of a long.
        const auto* items = reinterpret_cast<const unsigned long*>(data);
        // Copied, as the buffer is freed below. A property with no items gives an empty vector,
        // not nullopt.
        value = std::vector<unsigned long>(items, items + count);
    }
    if (data != nullptr)
        XFree(data);
    return value;
}

void SendRootMessage(Display* display, Window window, const char* type, const std::vector<long>& data)
{
    // Zeroed, so the data items the caller leaves out go as 0.
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = display;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, type, False);
    event.xclient.format = 32;
    // A format-32 message has room for five longs; further ones are dropped.
    for (size_t i = 0; i < data.size() && i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    // Sent to the root, while the event's window field names the window it is about. The window
    // manager receives it because it selects substructure redirection there.
    XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display, False);
}

void WaitUntilWindowManagerFrames(Display* display, std::chrono::milliseconds timeout)
{
    // One deadline for both waits below: if framing takes 10 s of 60, the delisting has 50 s left.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    const int screen = DefaultScreen(display);
    const Window probe = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, 64, 48, 0,
                                             BlackPixel(display, screen), WhitePixel(display, screen));
    XStoreName(display, probe, "window manager probe");
    XMapWindow(display, probe);
    XSync(display, False);

    auto lastMap = std::chrono::steady_clock::now();
    // Kept outside the lambda so that the error can describe the last poll.
    ProbeState state;
    const bool framed = WaitUntil(left(), [&] {
        state = StateOf(display, probe);
        if (state.Framed())
            return true;
        // A map request that came before the window manager handled any was lost: ask again.
        if (state.mapState == IsUnmapped && std::chrono::steady_clock::now() - lastMap >= MapAgainAfter) {
            XMapWindow(display, probe);
            XSync(display, False);
            lastMap = std::chrono::steady_clock::now();
        }
        return false;
    });
    // From here on the probe is only a number to look for in the root's list; asking for its
    // attributes would be an X error.
    XDestroyWindow(display, probe);
    XSync(display, False);
    if (!framed)
        throw std::runtime_error("the window manager framed no window within " + Seconds(timeout) +
                                 ": its probe window stayed " + state.Describe());
    if (!WaitUntil(left(), [&] { return !Listed(display, probe); }))
        throw std::runtime_error("the window manager still listed its probe window in _NET_CLIENT_LIST " +
                                 Seconds(timeout) + " after it was mapped, though it had been destroyed");
}

void SyncWithWindowManager(Display* display, std::chrono::milliseconds timeout)
{
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    // Never mapped: the window manager only works out the frame it would give it.
    const Window asking = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, BlackPixel(display, screen),
                                              WhitePixel(display, screen));
    SendRootMessage(display, asking, "_NET_REQUEST_FRAME_EXTENTS", {});
    // The window is new and has no such property, so its appearance is the answer to this very
    // request.
    const bool answered =
        WaitUntil(timeout, [&] { return Numbers(display, asking, "_NET_FRAME_EXTENTS", XA_CARDINAL).size() == 4; });
    XDestroyWindow(display, asking);
    XSync(display, False);
    if (!answered)
        throw std::runtime_error("the window manager answered no _NET_REQUEST_FRAME_EXTENTS within " +
                                 Seconds(timeout));
}

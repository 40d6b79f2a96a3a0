#include "X11PingWatch.h"

#include <poll.h>

#include <algorithm>
#include <deque>
#include <stdexcept>
#include <utility>

// Last: Xlib's macros clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

X11PingWatch::X11PingWatch(const std::string& displayName, unsigned long window, std::chrono::milliseconds interval)
{
    // Connected here, so that a failure is the caller's to see; used only by the thread.
    Display* probe = XOpenDisplay(displayName.c_str());
    if (probe == nullptr)
        throw std::runtime_error("the ping watch cannot connect to " + displayName);
    XCloseDisplay(probe);
    pinger = std::thread(&X11PingWatch::Run, this, displayName, window, interval);
}

X11PingWatch::~X11PingWatch()
{
    stopping = true;
    pinger.join();
}

std::chrono::milliseconds X11PingWatch::LongestUnanswered()
{
    const std::lock_guard lock(mutex);
    Clock::duration longestNow = longest;
    if (anyUnanswered)
        longestNow = std::max(longestNow, Clock::now() - oldestUnanswered);
    return std::chrono::duration_cast<std::chrono::milliseconds>(longestNow);
}

int X11PingWatch::Answered()
{
    const std::lock_guard lock(mutex);
    return answered;
}

void X11PingWatch::Run(std::string displayName, unsigned long window, std::chrono::milliseconds interval)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        return;
    const Window root = DefaultRootWindow(display);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    // The answers go to the root window, with the masks of substructure redirection (the window
    // manager's) and of structure or substructure notification (Qt names the first, others the
    // second): any client selecting one of those there has them.
    XSelectInput(display, root, StructureNotifyMask | SubstructureNotifyMask);

    // The pings in flight, oldest first; each carries its number where the timestamp goes.
    std::deque<std::pair<long, Clock::time_point>> inFlight;
    long next = 1;
    auto due = Clock::now();
    while (!stopping) {
        const auto now = Clock::now();
        if (now >= due) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            event.xclient.data.l[1] = next;
            event.xclient.data.l[2] = static_cast<long>(window);
            XSendEvent(display, window, False, NoEventMask, &event);
            XFlush(display);
            inFlight.emplace_back(next++, Clock::now());
            due = now + interval;
            const std::lock_guard lock(mutex);
            if (!anyUnanswered) {
                anyUnanswered = true;
                oldestUnanswered = inFlight.front().second;
            }
        }
        pollfd wait{ConnectionNumber(display), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now());
        poll(&wait, 1, static_cast<int>(std::clamp<long>(left.count(), 0, interval.count())));
        while (XPending(display) > 0) {
            XEvent event{};
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.message_type != protocols ||
                static_cast<Atom>(event.xclient.data.l[0]) != ping || event.xclient.window != root)
                continue;
            const long number = event.xclient.data.l[1];
            const auto answeredAt = Clock::now();
            // The program answers in order; an answer answers every ping sent before it too.
            const std::lock_guard lock(mutex);
            while (!inFlight.empty() && inFlight.front().first <= number) {
                longest = std::max(longest, answeredAt - inFlight.front().second);
                inFlight.pop_front();
                ++answered;
            }
            anyUnanswered = !inFlight.empty();
            if (anyUnanswered)
                oldestUnanswered = inFlight.front().second;
        }
    }
    XCloseDisplay(display);
}

bool AnswersPings(const std::string& displayName, unsigned long window)
{
    Display* display = XOpenDisplay(displayName.c_str());
    if (display == nullptr)
        return false;
    Atom* listed = nullptr;
    int count = 0;
    bool found = false;
    if (XGetWMProtocols(display, window, &listed, &count)) {
        const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
        found = std::find(listed, listed + count, ping) != listed + count;
        XFree(listed);
    }
    XCloseDisplay(display);
    return found;
}

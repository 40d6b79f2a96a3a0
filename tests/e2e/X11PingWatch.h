#pragma once
// _NET_WM_PING, as a window manager sends it to tell a program that hangs: a client message to
// the window, which the program's event loop answers by sending it back to the root window. A
// thread of its own, on a connection of its own, pings every few milliseconds and times the
// answers; a program whose event loop is held up (by a decode on its user-interface thread,
// say) answers late by as long.

#include "DesktopSession.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

class X11PingWatch final : public PingWatch
{
public:
    // Starts pinging `window` (an Xlib Window) on the X display `displayName`, one ping every
    // `interval`. Throws std::runtime_error when it cannot connect.
    X11PingWatch(const std::string& displayName, unsigned long window,
                 std::chrono::milliseconds interval = std::chrono::milliseconds(5));
    ~X11PingWatch() override;

    std::chrono::milliseconds LongestUnanswered() override;
    int Answered() override;

private:
    using Clock = std::chrono::steady_clock;

    std::mutex mutex;
    Clock::time_point oldestUnanswered{}; // when the oldest ping still unanswered was sent
    bool anyUnanswered = false;
    Clock::duration longest{};
    int answered = 0;
    std::atomic<bool> stopping{false};
    std::thread pinger;

    void Run(std::string displayName, unsigned long window, std::chrono::milliseconds interval);
};

// Whether `window` lists _NET_WM_PING in its WM_PROTOCOLS, so that it answers pings at all.
bool AnswersPings(const std::string& displayName, unsigned long window);

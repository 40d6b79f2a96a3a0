// wait_for_window_manager [SECONDS]: returns once the window manager on $DISPLAY frames new
// windows, proven on a throw-away window of its own; fails with one line on standard error when
// it does not within SECONDS (60 unless told). For the scripts that start an X session of their
// own before they start a program in it.

#include "WindowManagerProbe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <X11/Xlib.h>

int main(int argc, char** argv)
{
    long seconds = 60;
    if (argc > 2 || (argc == 2 && ((seconds = std::strtol(argv[1], nullptr, 10)) <= 0))) {
        std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
        return 2;
    }
    const char* name = std::getenv("DISPLAY");
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "%s: cannot open the display %s\n", argv[0], name != nullptr ? name : "(DISPLAY unset)");
        return 1;
    }
    int status = 0;
    try {
        WaitUntilWindowManagerFrames(display, std::chrono::seconds(seconds));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: on %s, %s\n", argv[0], name != nullptr ? name : "", error.what());
        status = 1;
    }
    XCloseDisplay(display);
    return status;
}

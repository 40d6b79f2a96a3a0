#pragma once
// What the application session makes sure of before it lets Qt start: that a display server
// answers where Qt will open the windows, and that Qt's scale factor leaves them a size. Without
// these checks Qt aborts with advice about reinstalling, or hangs on a server that never
// answers, or runs with no window anyone can see.

#include <chrono>
#include <string>
#include <vector>

// The variables by which Qt chooses where to open windows; each null when unset.
struct TDisplayEnvironment
{
    const char* Platform = nullptr;       // QT_QPA_PLATFORM
    const char* Display = nullptr;        // DISPLAY
    const char* WaylandDisplay = nullptr; // WAYLAND_DISPLAY
    const char* SessionType = nullptr;    // XDG_SESSION_TYPE

    static TDisplayEnvironment OfThisProcess();
};

// The Qt platforms that Qt tries, first to last, by name in lower case without their options:
// those that QT_QPA_PLATFORM lists; without it Wayland where WAYLAND_DISPLAY is set or the
// session is a Wayland one, then X11.
std::vector<std::string> PlatformsToTry(const TDisplayEnvironment& Environment);

// How long a display server may take to answer before the program gives up on it.
inline constexpr std::chrono::seconds DisplayAnswerLimit{5};

// Why no platform that Qt tries can open windows: each display server that does not answer, in
// one line, such as "no display server answers at DISPLAY=:59". Empty as soon as one answers, or
// when a platform comes first that needs no server of ours to ask (offscreen, or one that Qt
// itself has to find). Asks the servers as Qt's X11 and Wayland platforms do, giving each at most
// DisplayAnswerLimit.
std::string MissingDisplayReason(const TDisplayEnvironment& Environment);

// Why QT_SCALE_FACTOR (null when unset) would leave the windows without a size that a screen can
// show: zero, negative, not finite, or so large that a window outgrows what the window system
// can place. Empty when it is fine. Qt ignores a value that is not a number at all, and so does
// this.
std::string ScaleFactorProblem(const char* Value);

// Why QT_SCREEN_SCALE_FACTORS (null when unset) would leave the windows without a size that a
// screen can show: one of its factors, each alone or after a screen's name and '=', apart at ';',
// is a number that QT_SCALE_FACTOR may not be. Empty when they are all fine; entries that are
// not numbers are ignored, as Qt ignores them.
std::string ScreenScaleFactorsProblem(const char* Value);

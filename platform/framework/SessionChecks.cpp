#include "framework/SessionChecks.h"

#include "process/CaughtStandardError.h"

#include <QString>
#include <QStringList>

#include <wayland-client.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

TDisplayEnvironment TDisplayEnvironment::OfThisProcess()
{
    return {std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
            std::getenv("XDG_SESSION_TYPE")};
}

std::vector<std::string> PlatformsToTry(const TDisplayEnvironment& Environment)
{
    std::vector<std::string> platforms;
    if (Environment.Platform && *Environment.Platform) {
        // A list split at ';', each entry a name with options after ':'.
        const std::string_view list = Environment.Platform;
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t end = std::min(list.find(';', start), list.size());
            const std::string_view entry = list.substr(start, end - start);
            std::string name(entry.substr(0, entry.find(':')));
            std::transform(name.begin(), name.end(), name.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (!name.empty())
                platforms.push_back(std::move(name));
            start = end + 1;
        }
        return platforms;
    }
    // Wayland first where the session is one (Qt counts WAYLAND_DISPLAY set to nothing as set),
    // then X11 in any case.
    if (Environment.WaylandDisplay || std::string_view(Environment.SessionType ? Environment.SessionType : "") == "wayland")
        platforms.push_back("wayland");
    platforms.push_back("xcb");
    return platforms;
}

namespace {

// What a library said on standard error while a probe ran, on one line.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r' || c == '\t')
            c = ' ';
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    text = text.substr(first, text.find_last_not_of(' ') - first + 1);
    if (text.rfind("error: ", 0) == 0)
        text.erase(0, 7);
    while (!text.empty() && text.back() == '.')
        text.pop_back();
    return text;
}

struct TProbeOutcome
{
    std::optional<int> Result; // none: no answer within DisplayAnswerLimit
    std::string Said;          // what the library wrote to standard error meanwhile
};

// Runs Probe on a thread of its own and waits for it at most DisplayAnswerLimit: a server that
// has taken the connection but never answers would hold the program for good. The libraries
// write their complaints (a refused authorisation, a missing runtime folder) straight to
// standard error; those are caught here to go into the program's own line. A probe that does not
// come back is left behind, blocked; the program then ends anyway.
TProbeOutcome RunProbe(std::function<int()> Probe)
{
    struct Shared
    {
        std::mutex Lock;
        std::condition_variable Done;
        std::optional<int> Result;
    };
    const auto shared = std::make_shared<Shared>();

    CaughtStandardError caught;
    std::thread([shared, Probe = std::move(Probe)] {
        const int result = Probe();
        const std::lock_guard lock(shared->Lock);
        shared->Result = result;
        shared->Done.notify_one();
    }).detach();
    TProbeOutcome outcome;
    {
        std::unique_lock lock(shared->Lock);
        shared->Done.wait_for(lock, DisplayAnswerLimit, [&] { return shared->Result.has_value(); });
        outcome.Result = shared->Result;
    }
    outcome.Said = OneLine(caught.Text().substr(0, 4096));
    return outcome;
}

// Connects to the display as Qt's X11 platform does, which waits for the server's greeting; xcb's
// error code, 0 when the server took the program.
int ProbeX11(const std::string& Display)
{
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(Display.c_str(), &screen);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return error;
}

// Connects to the Wayland compositor as Qt's Wayland platform does and waits for one round trip;
// 0 when the compositor answered. The socket's name is looked up in XDG_RUNTIME_DIR, unless it
// is a path.
int ProbeWayland(const std::string& Socket)
{
    wl_display* display = wl_display_connect(Socket.c_str());
    if (!display)
        return -1;
    const int done = wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return done < 0 ? -1 : 0;
}

const std::string WithinLimit = " within " + std::to_string(DisplayAnswerLimit.count()) + " s";

// Why X11 cannot be used; empty when its server answers. Unset: nothing to ask.
std::string X11Failure(const char* Display, bool& Asked)
{
    Asked = Display && *Display;
    if (!Asked)
        return "DISPLAY is not set";
    const std::string at = std::string("DISPLAY=") + Display;
    const TProbeOutcome outcome = RunProbe([display = std::string(Display)] { return ProbeX11(display); });
    if (!outcome.Result)
        return "no display server answers at " + at + WithinLimit;
    switch (*outcome.Result) {
    case 0: return {};
    case XCB_CONN_CLOSED_PARSE_ERR: return at + " is not a display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "the display server at " + at + " has no such screen";
    default:
        // The server writes why it refused the program (an authorisation, mostly).
        if (!outcome.Said.empty())
            return "the display server at " + at + " refuses the program: " + outcome.Said;
        return "no display server answers at " + at;
    }
}

// Why Wayland cannot be used; empty when its compositor answers. Without WAYLAND_DISPLAY the
// compositor is looked for at wayland-0, as Qt's platform does in a Wayland session.
std::string WaylandFailure(const char* WaylandDisplay, bool& Asked)
{
    Asked = true;
    // A socket handed down by the compositor can be taken only once: Qt's own.
    if (std::getenv("WAYLAND_SOCKET"))
        return {};
    const std::string at =
        WaylandDisplay ? std::string("WAYLAND_DISPLAY=") + WaylandDisplay : "wayland-0 (WAYLAND_DISPLAY is not set)";
    const TProbeOutcome outcome =
        RunProbe([socket = std::string(WaylandDisplay ? WaylandDisplay : "wayland-0")] { return ProbeWayland(socket); });
    if (!outcome.Result)
        return "no Wayland compositor answers at " + at + WithinLimit;
    if (*outcome.Result == 0)
        return {};
    return "no Wayland compositor answers at " + at + (outcome.Said.empty() ? "" : " (" + outcome.Said + ")");
}

} // namespace

std::string MissingDisplayReason(const TDisplayEnvironment& Environment)
{
    std::string reasons;
    bool askedAny = false;
    for (const std::string& platform : PlatformsToTry(Environment)) {
        bool asked = false;
        std::string failure;
        if (platform == "xcb")
            failure = X11Failure(Environment.Display, asked);
        else if (platform.rfind("wayland", 0) == 0) // wayland, wayland-egl, ...
            failure = WaylandFailure(Environment.WaylandDisplay, asked);
        else
            return {};
        if (failure.empty())
            return {};
        askedAny = askedAny || asked;
        reasons += (reasons.empty() ? "" : ", and ") + failure;
    }
    if (reasons.empty())
        return "this program needs a graphical display (QT_QPA_PLATFORM names no platform)";
    return askedAny ? reasons : "this program needs a graphical display (" + reasons + ")";
}

namespace {

// Whether Text, read as Qt reads a scale factor, is a number that leaves the windows without a
// size a screen can show: zero, negative, not finite, or above 16. X11 places windows within
// 32767 pixels: a window up to 2048 logical pixels wide still fits at 16.
bool UnshowableFactor(const QString& Text)
{
    bool isNumber = false;
    const double factor = Text.toDouble(&isNumber);
    constexpr double largest = 16;
    return isNumber && !(std::isfinite(factor) && factor > 0 && factor <= largest);
}

} // namespace

std::string ScaleFactorProblem(const char* Value)
{
    if (!Value || !UnshowableFactor(QString::fromLocal8Bit(Value)))
        return {};
    return std::string("QT_SCALE_FACTOR=") + Value + " is not a scale factor (a number above 0, at most 16)";
}

std::string ScreenScaleFactorsProblem(const char* Value)
{
    if (!Value)
        return {};
    // Factors apart at ';', each alone or after a screen's name and '='.
    const QStringList entries = QString::fromLocal8Bit(Value).split(QLatin1Char(';'));
    for (const QString& entry : entries)
        if (UnshowableFactor(entry.mid(entry.lastIndexOf(QLatin1Char('=')) + 1)))
            return std::string("QT_SCREEN_SCALE_FACTORS=") + Value +
                   " is not a list of scale factors (each a number above 0, at most 16)";
    return {};
}

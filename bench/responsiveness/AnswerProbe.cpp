// Shows each given picture in the real program under an Xvfb and openbox of its own, pings the
// window every 5 ms all along (_NET_WM_PING, as a window manager does), and prints a markdown row
// for each: the longest time a ping went unanswered, when the panel showed the picture (or when
// the program fell idle with the panel still white: refused), and how long closing took.
//   answer_probe [--timeout SECONDS] PROGRAM NAME=FILE=LOOK...
// Each FILE is linked into a folder of its own as dogs018.jpg, where the program starts. LOOK is
// what the panel shows once it shows the picture: RRGGBB, a picture of that one colour, or
// "grid", the slow picture of the end-to-end tests.

#include "ChildProcess.h"
#include "Pictures.h"
#include "ProgramLayout.h"
#include "ProgramWindow.h"
#include "SlowPicture.h"
#include "WaitUntil.h"
#include "X11PingWatch.h"
#include "XSession.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

// The most processor time, in clock ticks, a program that only answers pings uses in a second.
constexpr long IdleTicksPerSecond = 5;

// The processor time the process has used so far, in clock ticks; -1 once it is gone.
long ProcessorTime(pid_t pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long user = 0, system = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14)
            user = std::atol(field.c_str());
        if (index == 15) {
            system = std::atol(field.c_str());
            break;
        }
    }
    return user + system;
}

// The panel as it shows the picture.
QImage PanelLook(const std::string& look)
{
    if (look == "grid")
        return SlowPictureAt(Layout::Panel.size());
    QImage panel(Layout::Panel.size(), QImage::Format_RGB32);
    panel.fill(static_cast<QRgb>(0xff000000u | std::stoul(look, nullptr, 16)));
    return panel;
}

std::string Row(const std::string& name, const std::filesystem::path& file, const QImage& look, XSession& session,
                const std::string& program, std::chrono::seconds timeout)
{
    const TemporaryFolder folder("project1-responsiveness");
    const std::filesystem::path run = folder.path / "run";
    std::filesystem::create_directories(run);
    std::error_code linked;
    std::filesystem::create_hard_link(file, run / "dogs018.jpg", linked);
    if (linked)
        std::filesystem::copy_file(file, run / "dogs018.jpg");
    const double megabytes = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);

    const auto start = Clock::now();
    ProgramWindow window(session, program, run, folder.path / "Project1.log");
    X11PingWatch pings(session.DisplayName(), window.Client());

    std::string shown;
    long lastProcessorTime = -1;
    auto idleSince = Clock::now();
    for (;;) {
        const auto now = Clock::now();
        // The form painted (its light face, not the black of a window never painted) and the
        // panel showing the picture.
        const QImage client = window.GrabClient();
        if (qGray(client.pixel(1, 1)) > 128 && MeanAbsoluteDifference(client.copy(Layout::Panel), look) < PictureTolerance) {
            shown = "picture at " + std::to_string(Seconds(now - start)).substr(0, 5) + " s";
            break;
        }
        // White, and the program has used almost no processor time for a second (answering the
        // pings costs a little): it has nothing more to do, so the white is its answer.
        const long processorTime = ProcessorTime(window.Process().Pid());
        if (lastProcessorTime < 0 || processorTime - lastProcessorTime > IdleTicksPerSecond) {
            lastProcessorTime = processorTime;
            idleSince = now;
        } else if (now - idleSince >= std::chrono::seconds(1)) {
            shown = "white (refused) at " + std::to_string(Seconds(idleSince - start)).substr(0, 5) + " s";
            break;
        }
        if (now - start >= timeout) {
            shown = "still white after " + std::to_string(timeout.count()) + " s";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto longest = pings.LongestUnanswered();

    session.SendRootMessage(window.Client(), "_NET_CLOSE_WINDOW", {0, 2});
    const auto closing = Clock::now();
    const auto ending = window.Process().WaitForExit(timeout);
    std::string closed = ending ? std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - closing).count()) +
                                      " ms, " + ending->Describe()
                                : "still running after " + std::to_string(timeout.count()) + " s";
    char text[512];
    std::snprintf(text, sizeof text, "| %s | %.1f | %lld | %s | %s |", name.c_str(), megabytes,
                  static_cast<long long>(longest.count()), shown.c_str(), closed.c_str());
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> arguments(argv + 1, argv + argc);
    std::chrono::seconds timeout(120);
    if (arguments.size() >= 2 && arguments[0] == "--timeout") {
        timeout = std::chrono::seconds(std::atoi(arguments[1].c_str()));
        arguments.erase(arguments.begin(), arguments.begin() + 2);
    }
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: answer_probe [--timeout SECONDS] PROGRAM NAME=FILE=LOOK...\n");
        return 2;
    }
    try {
        const TemporaryFolder logs("project1-responsiveness-session");
        XSession session(1024, 768, logs.path);
        const std::string program = std::filesystem::absolute(arguments[0]).string();
        std::printf("| picture | file (MiB) | longest unanswered ping (ms) | panel | closing took |\n");
        std::printf("|---|---:|---:|---|---|\n");
        std::fflush(stdout);
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            const std::string& argument = arguments[i];
            const auto first = argument.find('='), last = argument.rfind('=');
            if (first == std::string::npos || first == last) {
                std::fprintf(stderr, "answer_probe: %s is not NAME=FILE=LOOK\n", argument.c_str());
                return 2;
            }
            std::printf("%s\n", Row(argument.substr(0, first), argument.substr(first + 1, last - first - 1),
                                    PanelLook(argument.substr(last + 1)), session, program, timeout)
                                    .c_str());
            std::fflush(stdout);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "answer_probe: %s\n", error.what());
        return 1;
    }
    return 0;
}

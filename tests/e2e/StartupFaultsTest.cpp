// The real program started where it cannot run: with no display, a display that does not answer,
// a Qt platform that is not there or a scale factor that leaves no window, it must say so in one
// line on standard error and end with status 1, rather than crash, hang, leave a core file or
// print Qt's own advice about platform plugins. The display servers that do not answer are made
// here, on loopback addresses and in a folder of the test's own.

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// Long enough for a sanitizer build to start and stop; the program should take a fraction of it.
constexpr auto GiveUpAfter = std::chrono::seconds(60);

struct Outcome
{
    bool finished = false; // false: it was still running when the test gave up, and was killed
    bool exited = false;   // true: it returned or called exit; false: a signal ended it
    int code = 0;          // the exit status or the signal
    std::string out, err;
};

using Variables = std::vector<std::pair<std::string, std::string>>;

// Runs Program in WorkingDirectory (empty: this process's) with this process's environment less
// the variables in Unset and with those in Set.
Outcome RunProgram(const std::string& Program, const std::vector<std::string>& Unset, const Variables& Set = {},
                   const std::filesystem::path& WorkingDirectory = {})
{
    std::vector<std::string> kept;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry(*variable);
        bool drop = false;
        for (const std::string& name : Unset)
            drop = drop || entry.rfind(name + "=", 0) == 0;
        for (const auto& [name, value] : Set)
            drop = drop || entry.rfind(name + "=", 0) == 0;
        if (!drop)
            kept.push_back(entry);
    }
    for (const auto& [name, value] : Set)
        kept.push_back(name + "=" + value);
    std::vector<char*> environment;
    for (std::string& entry : kept)
        environment.push_back(entry.data());
    environment.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    if (!WorkingDirectory.empty())
        posix_spawn_file_actions_addchdir_np(&actions, WorkingDirectory.c_str());
    std::string program = Program;
    char* arguments[] = {program.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + Program + ": " + std::strerror(spawned));

    Outcome run;
    const auto deadline = std::chrono::steady_clock::now() + GiveUpAfter;
    pollfd streams[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&run.out, &run.err};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        if (::poll(streams, 2, 100) <= 0)
            continue;
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0 || !(streams[i].revents & (POLLIN | POLLHUP)))
                continue;
            char buffer[4096];
            const ssize_t got = ::read(streams[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(got));
            } else {
                ::close(streams[i].fd);
                streams[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.finished = true;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const pollfd& stream : streams)
        if (stream.fd >= 0)
            ::close(stream.fd);
    run.exited = WIFEXITED(status);
    run.code = run.exited ? WEXITSTATUS(status) : WTERMSIG(status);
    return run;
}

TEST(StartupFaults, WithoutADisplayItSaysSoInOneLineAndFails)
{
    const Outcome run = RunProgram(PROJECT1_EXECUTABLE, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_TRUE(run.finished) << "the program still ran without a display";
    ASSERT_TRUE(run.exited) << "a signal ended it: " << run.code << "\nstandard error:\n" << run.err;
    EXPECT_NE(run.code, 0);

    std::string line = run.err;
    if (!line.empty() && line.back() == '\n')
        line.pop_back();
    EXPECT_FALSE(line.empty()) << "nothing on standard error";
    EXPECT_EQ(line.find('\n'), std::string::npos) << "more than one line on standard error:\n" << run.err;
    EXPECT_NE(line.find("graphical display"), std::string::npos)
        << "the line does not say that a graphical display is needed: " << run.err;
}

// A descriptor that closes itself.
class Descriptor
{
public:
    explicit Descriptor(int Fd) : fd(Fd)
    {
        if (fd < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
    }
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd; }

private:
    int fd;
};

// A TCP port of 127.0.0.1 that the kernel picks, as X display number port - 6000. Listening, it
// takes connections that nobody ever answers; only bound, it refuses them.
struct LoopbackDisplay
{
    explicit LoopbackDisplay(bool Listen) : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
            (Listen && ::listen(socket.Get(), 8) != 0))
            throw std::runtime_error(std::string("loopback port: ") + std::strerror(errno));
        const int port = ntohs(address.sin_port);
        if (port <= 6000)
            throw std::runtime_error("the kernel picked port " + std::to_string(port) + ", below the X ports");
        name = "127.0.0.1:" + std::to_string(port - 6000);
    }
    Descriptor socket;
    std::string name; // for DISPLAY
};

// An X server that greets every client with a refusal, as one does that wants an authorisation
// the client does not have.
class RefusingDisplay
{
public:
    RefusingDisplay() : display(true), answering([this] { Answer(); }) {}
    ~RefusingDisplay()
    {
        stop = true;
        answering.join();
    }
    const std::string& Name() const { return display.name; }
    static constexpr const char* Reason = "No protocol specified";

private:
    void Answer()
    {
        while (!stop) {
            pollfd incoming{display.socket.Get(), POLLIN, 0};
            if (::poll(&incoming, 1, 50) <= 0)
                continue;
            const Descriptor client(::accept4(display.socket.Get(), nullptr, nullptr, SOCK_CLOEXEC));
            char request[64];
            pollfd asked{client.Get(), POLLIN, 0};
            if (::poll(&asked, 1, 10000) <= 0 || ::read(client.Get(), request, sizeof request) <= 0)
                continue;
            // Failed (0), the reason's length, protocol 11.0, then the reason in 4-byte units.
            const std::string reason = Reason;
            const std::size_t padded = (reason.size() + 3) / 4 * 4;
            std::string reply = {0, static_cast<char>(reason.size()), 11, 0, 0, 0,
                                 static_cast<char>(padded / 4), 0};
            reply += reason + std::string(padded - reason.size(), '\0');
            if (::write(client.Get(), reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                continue;
        }
    }

    LoopbackDisplay display;
    std::atomic<bool> stop = false;
    std::thread answering;
};

// A Unix socket at Path: listening, it takes connections that nobody ever answers; only bound, as
// a compositor that died leaves it, it refuses them.
struct UnixSocket
{
    UnixSocket(const std::filesystem::path& Path, bool Listen) : socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, Path.c_str(), sizeof address.sun_path - 1);
        if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (Listen && ::listen(socket.Get(), 8) != 0))
            throw std::runtime_error("unix socket " + Path.string() + ": " + std::strerror(errno));
    }
    Descriptor socket;
};

// An X display number that no server here has: Xvfb -displayfd takes the lowest free number, so
// one far above those stays free.
std::string UnusedDisplay()
{
    for (int number = 3000 + ::getpid() % 3000;; ++number) {
        const std::string n = std::to_string(number);
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + n) && !std::filesystem::exists("/tmp/.X" + n + "-lock"))
            return ":" + n;
    }
}

// What a crash would leave in the working folder, with core files allowed as far as they may be.
std::vector<std::string> CoreFilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> cores;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("core", 0) == 0)
            cores.push_back(entry.path().filename().string());
    return cores;
}

TEST(StartupFaults, EveryDisplayThatCannotBeUsedIsNamedInOneLineAndTheProgramEndsWithStatusOne)
{
    rlimit cores{};
    ASSERT_EQ(::getrlimit(RLIMIT_CORE, &cores), 0);
    cores.rlim_cur = cores.rlim_max;
    ASSERT_EQ(::setrlimit(RLIMIT_CORE, &cores), 0);

    const TemporaryFolder folder("project1-startup"); // removed on every way out, an ASSERT's too
    const std::filesystem::path runtime = folder.path / "runtime", work = folder.path / "work";
    std::filesystem::create_directories(work);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);

    const std::string absent = UnusedDisplay();
    const LoopbackDisplay refusingConnections(false), silent(true);
    const RefusingDisplay refusing;
    const UnixSocket staleCompositor(runtime / "wayland-stale", false);
    const UnixSocket silentCompositor(runtime / "wayland-silent", true);
    const std::string within = " within 5 s";

    const struct
    {
        const char* what;
        Variables set;
        std::string line; // after "Project1: cannot start: "
    } cases[] = {
        {"DISPLAY naming no server", {{"DISPLAY", absent}}, "no display server answers at DISPLAY=" + absent},
        {"WAYLAND_DISPLAY naming no socket", {{"WAYLAND_DISPLAY", "wayland-absent"}},
         "no Wayland compositor answers at WAYLAND_DISPLAY=wayland-absent, and DISPLAY is not set"},
        {"both, neither answering",
         {{"DISPLAY", absent}, {"WAYLAND_DISPLAY", "wayland-absent"}},
         "no Wayland compositor answers at WAYLAND_DISPLAY=wayland-absent, and no display server answers at DISPLAY=" +
             absent},
        {"a Wayland session without WAYLAND_DISPLAY or DISPLAY",
         {{"XDG_SESSION_TYPE", "wayland"}},
         "no Wayland compositor answers at wayland-0 (WAYLAND_DISPLAY is not set), and DISPLAY is not set"},
        {"the socket of a compositor that died", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-stale"}},
         "no Wayland compositor answers at WAYLAND_DISPLAY=wayland-stale"},
        {"a compositor that never answers", {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-silent"}},
         "no Wayland compositor answers at WAYLAND_DISPLAY=wayland-silent" + within},
        {"no runtime folder for the Wayland socket",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "wayland-absent"}, {"XDG_RUNTIME_DIR", "(unset)"}},
         "no Wayland compositor answers at WAYLAND_DISPLAY=wayland-absent (XDG_RUNTIME_DIR is invalid or not set in "
         "the environment)"},
        {"QT_QPA_PLATFORM naming a platform that is not installed", {{"QT_QPA_PLATFORM", "nosuch"}},
         "Qt could not start the platform nosuch (QT_QPA_PLATFORM)"},
        {"a malformed DISPLAY", {{"DISPLAY", "nonsense::x"}}, "DISPLAY=nonsense::x is not a display name"},
        {"a TCP display that refuses the connection", {{"DISPLAY", refusingConnections.name}},
         "no display server answers at DISPLAY=" + refusingConnections.name},
        {"a TCP display that does not answer", {{"DISPLAY", silent.name}},
         "no display server answers at DISPLAY=" + silent.name + within},
        {"an X server that refuses the program", {{"DISPLAY", refusing.Name()}},
         "the display server at DISPLAY=" + refusing.Name() + " refuses the program: " + RefusingDisplay::Reason},
        {"QT_SCALE_FACTOR=0", {{"QT_SCALE_FACTOR", "0"}},
         "QT_SCALE_FACTOR=0 is not a scale factor (a number above 0, at most 16)"},
        {"QT_SCALE_FACTOR=-1", {{"QT_SCALE_FACTOR", "-1"}},
         "QT_SCALE_FACTOR=-1 is not a scale factor (a number above 0, at most 16)"},
        {"QT_SCALE_FACTOR=nan", {{"QT_SCALE_FACTOR", "nan"}},
         "QT_SCALE_FACTOR=nan is not a scale factor (a number above 0, at most 16)"},
        {"QT_SCALE_FACTOR=1e300", {{"QT_SCALE_FACTOR", "1e300"}},
         "QT_SCALE_FACTOR=1e300 is not a scale factor (a number above 0, at most 16)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case has the runtime folder of its own, unless it unsets it (sets it to nothing).
        std::vector<std::string> unset = {"DISPLAY",         "WAYLAND_DISPLAY",  "WAYLAND_SOCKET",
                                          "QT_QPA_PLATFORM", "XDG_SESSION_TYPE", "QT_SCALE_FACTOR"};
        Variables set = {{"XDG_RUNTIME_DIR", runtime.string()}};
        for (const auto& [name, value] : c.set) {
            if (name == "XDG_RUNTIME_DIR") {
                set.erase(set.begin());
                unset.push_back(name);
            } else {
                set.emplace_back(name, value);
            }
        }

        const Outcome run = RunProgram(PROJECT1_EXECUTABLE, unset, set, work);
        ASSERT_TRUE(run.finished) << "still running after " << GiveUpAfter.count() << " s";
        EXPECT_TRUE(run.exited) << "a signal ended it: " << run.code << "\nstandard error:\n" << run.err;
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_EQ(run.err, "Project1: cannot start: " + c.line + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(CoreFilesIn(work), std::vector<std::string>{});
    }
}

} // namespace

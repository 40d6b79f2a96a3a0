// The real program started where it cannot run: with no display at all it must say so in one
// line on standard error and end with a non-zero status, rather than crash or print Qt's own
// advice about platform plugins.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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

// Runs Program with this process's environment less the variables in Unset.
Outcome RunWithout(const std::string& Program, const std::vector<std::string>& Unset)
{
    std::vector<std::string> kept;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry(*variable);
        bool drop = false;
        for (const std::string& name : Unset)
            drop = drop || entry.rfind(name + "=", 0) == 0;
        if (!drop)
            kept.push_back(entry);
    }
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
    const Outcome run = RunWithout(PROJECT1_EXECUTABLE, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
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

} // namespace

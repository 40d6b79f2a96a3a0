#include "ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>
#include <thread>

extern char** environ;

namespace {

std::vector<std::string> MergedEnvironment(const std::vector<std::pair<std::string, std::string>>& overrides)
{
    std::vector<std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        bool replaced = false;
        for (const auto& [overrideName, value] : overrides)
            replaced = replaced || overrideName == name;
        if (!replaced)
            merged.push_back(text);
    }
    // Of one name given twice, the later one counts.
    for (auto override = overrides.begin(); override != overrides.end(); ++override)
        if (std::none_of(std::next(override), overrides.end(), [&](const auto& later) { return later.first == override->first; }))
            merged.push_back(override->first + "=" + override->second);
    return merged;
}

std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (std::string& text : strings)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

ChildProcess::ChildProcess(const Options& options)
{
    if (options.arguments.empty())
        throw std::runtime_error("ChildProcess: no program given");

    // Everything the child needs is made before fork: after it, only async-signal-safe calls.
    std::vector<std::string> arguments = options.arguments;
    std::vector<std::string> environment = MergedEnvironment(options.environment);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    const std::string directory = options.workingDirectory.string();
    const std::string output = options.outputFile.empty() ? "/dev/null" : options.outputFile.string();

    int errorPipe[2];
    if (pipe2(errorPipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));

    pid = fork();
    if (pid < 0) {
        const int error = errno;
        close(errorPipe[0]);
        close(errorPipe[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(error));
    }
    if (pid == 0) {
        setpgid(0, 0);
        // Should the tests themselves crash, the kernel ends what they started.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        auto fail = [&](int step) {
            const int report[2] = {step, errno};
            [[maybe_unused]] const ssize_t written = write(errorPipe[1], report, sizeof report);
            _exit(127);
        };
        const int input = open("/dev/null", O_RDONLY);
        const int log = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (input < 0 || log < 0)
            fail(1);
        dup2(input, 0);
        dup2(log, 1);
        dup2(log, 2);
        for (const int descriptor : options.inheritedDescriptors)
            fcntl(descriptor, F_SETFD, 0);
        if (!directory.empty() && chdir(directory.c_str()) != 0)
            fail(2);
        execvpe(argv[0], argv.data(), envp.data());
        fail(3);
    }
    // Set it from this side too, so that the group exists before anyone signals it.
    setpgid(pid, pid);

    close(errorPipe[1]);
    int report[2] = {0, 0};
    const ssize_t got = read(errorPipe[0], report, sizeof report);
    close(errorPipe[0]);
    if (got == static_cast<ssize_t>(sizeof report)) {
        int ignored = 0;
        waitpid(pid, &ignored, 0);
        pid = -1;
        static const char* const steps[] = {"", "opening its output", "entering its working directory", "executing"};
        throw std::runtime_error("cannot start " + options.arguments[0] + ": " + steps[report[0]] + ": " +
                                 std::strerror(report[1]));
    }
}

ChildProcess::~ChildProcess()
{
    Stop(std::chrono::milliseconds(500));
}

bool ChildProcess::Running()
{
    if (pid <= 0 || ending)
        return false;
    siginfo_t info{};
    // WNOWAIT leaves the child a zombie, which keeps its pid, and so its group id, reserved.
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
        return false;
    if (info.si_pid == 0)
        return true;
    ending = Ending{info.si_code == CLD_EXITED, info.si_status};
    return false;
}

std::optional<ChildProcess::Ending> ChildProcess::WaitForExit(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (Running()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return ending;
}

void ChildProcess::Stop(std::chrono::milliseconds grace)
{
    if (pid <= 0)
        return;
    // The group may outlive its leader (something it started), so it is signalled either way.
    kill(-pid, SIGTERM);
    if (!WaitForExit(grace)) {
        kill(-pid, SIGKILL);
        WaitForExit(std::chrono::milliseconds(5000));
    }
    kill(-pid, SIGKILL);
    int ignored = 0;
    waitpid(pid, &ignored, 0);
    pid = -1;
}

std::string ChildProcess::Ending::Describe() const
{
    if (exited)
        return "exited with status " + std::to_string(code);
    return "killed by signal " + std::to_string(code) + " (" + strsignal(code) + ")";
}

std::string ReadLog(const std::filesystem::path& path)
{
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

std::string EndingAndLog(ChildProcess& process, const std::filesystem::path& log)
{
    return std::string(process.Running() ? "" : " (it has ended)") + "; its log:\n" + ReadLog(log);
}

std::filesystem::path MakeTemporaryFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    return pattern;
}

TemporaryFolder::~TemporaryFolder()
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

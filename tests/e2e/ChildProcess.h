#pragma once
// A program the end-to-end tests start: it runs in a process group of its own, so that ending it
// ends whatever it started too, and the owner ends it on every path out of a test.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class ChildProcess
{
public:
    struct Options
    {
        std::vector<std::string> arguments;                              // arguments[0] is looked up on PATH
        std::vector<std::pair<std::string, std::string>> environment;    // set or replaced for the child only; of a name given twice, the later
        std::filesystem::path workingDirectory;                          // empty: the test's own
        std::filesystem::path outputFile;                                // stdout and stderr; empty: /dev/null
        std::vector<int> inheritedDescriptors;                           // kept open across exec
    };

    // Throws std::runtime_error when the program cannot be started.
    explicit ChildProcess(const Options& options);
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid; }
    bool Running();

    // How the child ended.
    struct Ending
    {
        bool exited = false; // true: returned or called exit; false: killed by a signal
        int code = 0;        // the exit status or the signal
        std::string Describe() const; // "exited with status 0", "killed by signal 11 (...)"
    };

    // How the child ended once it has, or nothing after the timeout.
    std::optional<Ending> WaitForExit(std::chrono::milliseconds timeout);

    // SIGTERM to the whole group, SIGKILL after a grace period; then reaps the child. The child is
    // reaped only here: until then its pid stays reserved, so signalling its group reaches
    // nothing but what it started.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    pid_t pid = -1;
    std::optional<Ending> ending;
};

// The whole of a log file that a child process wrote; empty when there is none.
std::string ReadLog(const std::filesystem::path& path);

// The end of a message saying that `process` failed: " (it has ended)" when it has, then
// "; its log:", a line break and the whole of `log`.
std::string EndingAndLog(ChildProcess& process, const std::filesystem::path& log);

// A new, empty folder of the tests' own in the system's temporary folder, named prefix-XXXXXX;
// throws std::runtime_error when it cannot be made.
std::filesystem::path MakeTemporaryFolder(const std::string& prefix);

// A folder from MakeTemporaryFolder, removed with all that is in it when this goes, on every way
// out of whatever holds it.
struct TemporaryFolder
{
    explicit TemporaryFolder(const std::string& prefix) : path(MakeTemporaryFolder(prefix)) {}
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path path;
};

#include "process/CaughtStandardError.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

// In a build with the sanitizers, what they report while standard error is caught (a crash in a
// library, an undefined operation) goes to standard error as it was, not into the pipe, where it
// would be lost with the process; unless they were told to write their reports to files.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define REPORTS_OF_SANITIZERS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer) || __has_feature(thread_sanitizer)
#define REPORTS_OF_SANITIZERS 1
#endif
#endif

#ifdef REPORTS_OF_SANITIZERS
#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <vector>

namespace {

// A sanitizer runtime's calls for where its reports go.
struct SanitizerRuntime
{
    void (*SetReportFd)(void*);
    const char* (*ReportPath)();
};

// Every sanitizer runtime in the process. With clang that is one for all sanitizers. With GCC,
// AddressSanitizer and UndefinedBehaviorSanitizer are libraries of their own, each with where
// its reports go; and the second sets itself up only at its first report, closing then the
// descriptor the first reports to (not its own).
const std::vector<SanitizerRuntime>& SanitizerRuntimes()
{
    static const std::vector<SanitizerRuntime> runtimes = [] {
        std::vector<std::string> names;
        dl_iterate_phdr(
            [](dl_phdr_info* Object, std::size_t, void* Names) {
                static_cast<std::vector<std::string>*>(Names)->emplace_back(Object->dlpi_name ? Object->dlpi_name : "");
                return 0;
            },
            &names);
        std::vector<SanitizerRuntime> found;
        for (const std::string& name : names) {
            // The program itself by no name; each library as the one it is, with what it needs.
            void* object = ::dlopen(name.empty() ? nullptr : name.c_str(), RTLD_LAZY | RTLD_NOLOAD);
            if (!object)
                continue;
            const SanitizerRuntime runtime{
                reinterpret_cast<void (*)(void*)>(::dlsym(object, "__sanitizer_set_report_fd")),
                reinterpret_cast<const char* (*)()>(::dlsym(object, "__sanitizer_get_report_path"))};
            ::dlclose(object);
            if (runtime.SetReportFd && runtime.ReportPath &&
                std::none_of(found.begin(), found.end(),
                             [&](const SanitizerRuntime& Known) { return Known.SetReportFd == runtime.SetReportFd; }))
                found.push_back(runtime);
        }
        return found;
    }();
    return runtimes;
}

void ReportTo(const SanitizerRuntime& Runtime, int Descriptor)
{
    Runtime.SetReportFd(reinterpret_cast<void*>(static_cast<std::intptr_t>(Descriptor)));
}

} // namespace
#endif

namespace {

// The one catch of standard error at a time, in the whole process.
std::recursive_mutex& StandardErrorHeld()
{
    static std::recursive_mutex held;
    return held;
}

} // namespace

CaughtStandardError::CaughtStandardError() : FHeld(StandardErrorHeld())
{
    std::fflush(stderr);
    FStandardError = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (FStandardError < 0 || ::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FCatching = ::dup2(FPipe[1], STDERR_FILENO) >= 0;
    ::close(FPipe[1]);
    FPipe[1] = -1;
#ifdef REPORTS_OF_SANITIZERS
    // Each runtime that reports to standard error reports to a copy of its own of it as it was.
    const std::vector<SanitizerRuntime>& runtimes = SanitizerRuntimes();
    for (std::size_t i = 0; FCatching && i < runtimes.size() && i < std::size(FReports); ++i) {
        const char* path = runtimes[i].ReportPath();
        if ((!path || !*path) && (FReports[i] = ::fcntl(FStandardError, F_DUPFD_CLOEXEC, 0)) >= 0)
            ReportTo(runtimes[i], FReports[i]);
    }
#endif
}

CaughtStandardError::~CaughtStandardError()
{
    Restore();
    if (FPipe[0] >= 0)
        ::close(FPipe[0]);
}

std::string CaughtStandardError::Text()
{
    Restore();
    std::string said;
    char buffer[4096];
    ssize_t got = 0;
    while (FPipe[0] >= 0 && ((got = ::read(FPipe[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0)
            said.append(buffer, static_cast<std::size_t>(got));
    return said;
}

std::string CaughtStandardError::LastLine(std::string Text)
{
    while (!Text.empty() && Text.back() == '\n')
        Text.pop_back();
    const std::size_t start = Text.rfind('\n');
    return start == std::string::npos ? Text : Text.substr(start + 1);
}

void CaughtStandardError::Restore()
{
    if (FStandardError < 0)
        return;
    std::fflush(stderr);
    if (FCatching)
        ::dup2(FStandardError, STDERR_FILENO);
#ifdef REPORTS_OF_SANITIZERS
    const std::vector<SanitizerRuntime>& runtimes = SanitizerRuntimes();
    for (std::size_t i = 0; i < runtimes.size() && i < std::size(FReports); ++i)
        if (FReports[i] >= 0) {
            ReportTo(runtimes[i], STDERR_FILENO);
            ::close(FReports[i]);
            FReports[i] = -1;
        }
#endif
    ::close(FStandardError);
    FStandardError = -1;
    FCatching = false;
    FHeld.unlock();
}

#pragma once
// Standard error caught while a library runs, for the libraries that write there what the program
// must keep to itself: a display library's complaint as the program starts, a decoder library's
// words about a damaged file. Meanwhile standard error goes into a pipe of its own, which nothing
// blocks on (what does not fit is dropped). Standard error is one for the whole process, so one
// catch holds it at a time: a catch on another thread waits for it, and a catch within a catch on
// the same thread catches into its own pipe and gives standard error back to the outer one. In a
// build with the sanitizers, their reports still reach standard error as it was.

#include <mutex>
#include <string>

class CaughtStandardError
{
public:
    CaughtStandardError();
    ~CaughtStandardError();
    CaughtStandardError(const CaughtStandardError&) = delete;
    CaughtStandardError& operator=(const CaughtStandardError&) = delete;

    // Standard error back where it was; all that was written to it meanwhile.
    std::string Text();

    // The last line of Text that holds anything, without its line end.
    static std::string LastLine(std::string Text);

private:
    void Restore();

    std::unique_lock<std::recursive_mutex> FHeld;
    int FStandardError = -1;
    int FPipe[2] = {-1, -1};
    bool FCatching = false;
    // In a build with the sanitizers, the copy of standard error each of their runtimes reports
    // to meanwhile; -1 for those that report elsewhere.
    int FReports[4] = {-1, -1, -1, -1};
};

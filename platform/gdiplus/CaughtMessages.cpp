#include "gdiplus/CaughtMessages.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

CaughtMessages::CaughtMessages()
{
    std::fflush(stderr);
    FStandardError = ::dup(STDERR_FILENO);
    if (FStandardError < 0 || ::pipe2(FPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    FCatching = ::dup2(FPipe[1], STDERR_FILENO) >= 0;
    ::close(FPipe[1]);
    FPipe[1] = -1;
}

CaughtMessages::~CaughtMessages()
{
    Restore();
    if (FPipe[0] >= 0)
        ::close(FPipe[0]);
}

QString CaughtMessages::LastLine()
{
    Restore();
    std::string said;
    char buffer[4096];
    ssize_t got = 0;
    while (FPipe[0] >= 0 && ((got = ::read(FPipe[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)))
        if (got > 0)
            said.append(buffer, static_cast<std::size_t>(got));
    while (!said.empty() && said.back() == '\n')
        said.pop_back();
    const std::size_t start = said.rfind('\n');
    return QString::fromStdString(start == std::string::npos ? said : said.substr(start + 1));
}

void CaughtMessages::Restore()
{
    if (FStandardError < 0)
        return;
    std::fflush(stderr);
    if (FCatching)
        ::dup2(FStandardError, STDERR_FILENO);
    ::close(FStandardError);
    FStandardError = -1;
    FCatching = false;
}

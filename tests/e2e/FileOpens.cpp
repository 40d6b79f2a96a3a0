#include "FileOpens.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

FileOpens::FileOpens(const std::filesystem::path& file) : name(file.filename().string())
{
    descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0)
        throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    // Closes are watched too: the kernel merges an event into an identical one still unread, so
    // two opens in a row would count once, but never two with a close between them.
    if (inotify_add_watch(descriptor, file.parent_path().c_str(), IN_OPEN | IN_CLOSE) < 0) {
        const int error = errno;
        ::close(descriptor);
        throw std::runtime_error("cannot watch " + file.parent_path().string() + ": " + std::strerror(error));
    }
}

FileOpens::~FileOpens()
{
    ::close(descriptor);
}

int FileOpens::Count()
{
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // EAGAIN: nothing more is queued
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if ((event->mask & IN_OPEN) && event->len > 0 && name == event->name)
                ++count;
            if (event->mask & IN_Q_OVERFLOW)
                throw std::runtime_error("inotify lost events");
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    return count;
}

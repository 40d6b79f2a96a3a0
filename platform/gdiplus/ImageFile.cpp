#include "gdiplus/ImageFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

GpStatus StatusOfErrno(int Error)
{
    switch (Error) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
    case ENAMETOOLONG: return FileNotFound;
    case EACCES:
    case EPERM: return AccessDenied;
    case ENOMEM: return OutOfMemory;
    default: return Win32Error;
    }
}

// Closes the descriptor on every way out.
class FileDescriptor
{
public:
    explicit FileDescriptor(int Descriptor) : FDescriptor(Descriptor) {}
    ~FileDescriptor()
    {
        if (FDescriptor >= 0)
            ::close(FDescriptor);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return FDescriptor; }

private:
    int FDescriptor;
};

} // namespace

GpStatus ReadImageFile(const QString& Path, QByteArray& Bytes, QString& Explanation)
{
    const QByteArray name = QFile::encodeName(Path);
    // O_NONBLOCK: opening a FIFO that nobody writes to would otherwise wait for a writer.
    const FileDescriptor file(::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.Get() < 0) {
        const int error = errno;
        Explanation = QStringLiteral("cannot open %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(error)));
        return StatusOfErrno(error);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        const int error = errno;
        Explanation = QStringLiteral("cannot examine %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(error)));
        return StatusOfErrno(error);
    }
    if (!S_ISREG(status.st_mode)) {
        Explanation = QStringLiteral("%1 is not a regular file").arg(Path);
        return AccessDenied;
    }
    if (status.st_size > MaximumImageFileBytes) {
        Explanation = QStringLiteral("%1 holds %2 bytes, more than an image file may").arg(Path).arg(status.st_size);
        return OutOfMemory;
    }

    QByteArray content(static_cast<qsizetype>(status.st_size), Qt::Uninitialized);
    qsizetype filled = 0;
    // Reads what fstat promised and no more; a file that shrinks meanwhile ends where it ends.
    while (filled < content.size()) {
        const ssize_t got = ::read(file.Get(), content.data() + filled, static_cast<size_t>(content.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            Explanation = QStringLiteral("cannot read %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(error)));
            return StatusOfErrno(error);
        }
        if (got == 0)
            break;
        filled += got;
    }
    content.truncate(filled);
    Bytes = std::move(content);
    return Ok;
}

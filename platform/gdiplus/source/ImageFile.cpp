#include "gdiplus/source/ImageFile.h"

#include <QFile>

#include <algorithm>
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

// What tells the file as it was at the load from the same file at any other time, or any other
// file: its device, inode, size and modification time. The descriptor opened at the load keeps to
// the same inode whatever is renamed over its name, so its size and modification time tell a file
// rewritten in place since.
struct FileState
{
    dev_t Device;
    ino_t Inode;
    std::int64_t Size;
    timespec Modified;

    static FileState Of(const struct stat& Status)
    {
        return {Status.st_dev, Status.st_ino, static_cast<std::int64_t>(Status.st_size), Status.st_mtim};
    }
    bool operator==(const FileState& Other) const
    {
        return Device == Other.Device && Inode == Other.Inode && Size == Other.Size &&
               Modified.tv_sec == Other.Modified.tv_sec && Modified.tv_nsec == Other.Modified.tv_nsec;
    }
    QByteArray Identity() const
    {
        return QByteArrayLiteral("file ") + QByteArray::number(static_cast<qulonglong>(Device)) + ' ' +
               QByteArray::number(static_cast<qulonglong>(Inode)) + ' ' + QByteArray::number(static_cast<qlonglong>(Size)) +
               ' ' + QByteArray::number(static_cast<qlonglong>(Modified.tv_sec)) + '.' +
               QByteArray::number(static_cast<qlonglong>(Modified.tv_nsec));
    }
};

// A file's bytes through the descriptor opened at the load: each read is a pread at its offset,
// so readers never share a position.
class FileImageSource final : public ImageSource
{
public:
    FileImageSource(int Descriptor, FileState Opened)
        : FDescriptor(Descriptor), FOpened(Opened), FIdentity(Opened.Identity())
    {
    }
    ~FileImageSource() override { ::close(FDescriptor); }
    FileImageSource(const FileImageSource&) = delete;
    FileImageSource& operator=(const FileImageSource&) = delete;

    std::int64_t Size() const override { return FOpened.Size; }

    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const override
    {
        if (Offset < 0 || Count < 0)
            return -1;
        // Reads what fstat promised at the load and no more; a file that shrinks meanwhile ends
        // where it ends.
        if (Offset >= FOpened.Size)
            return 0;
        Count = std::min(Count, FOpened.Size - Offset);
        std::int64_t filled = 0;
        while (filled < Count) {
            const ssize_t got = ::pread(FDescriptor, static_cast<char*>(Buffer) + filled,
                                        static_cast<size_t>(Count - filled), static_cast<off_t>(Offset + filled));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return -1;
            if (got == 0)
                break;
            filled += got;
        }
        return filled;
    }

    bool Changed() const override
    {
        struct stat status {};
        return ::fstat(FDescriptor, &status) != 0 || !(FileState::Of(status) == FOpened);
    }

    QByteArray Identity() const override { return FIdentity; }

private:
    int FDescriptor;
    FileState FOpened;
    QByteArray FIdentity;
};

} // namespace

GpStatus OpenImageFile(const QString& Path, std::shared_ptr<const ImageSource>& Source, QString& Explanation)
{
    const QByteArray name = QFile::encodeName(Path);
    // O_NONBLOCK: opening a FIFO that nobody writes to would otherwise wait for a writer.
    const int descriptor = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (descriptor < 0) {
        const int error = errno;
        Explanation = QStringLiteral("cannot open %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(error)));
        return StatusOfErrno(error);
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0) {
        const int error = errno;
        ::close(descriptor);
        Explanation = QStringLiteral("cannot examine %1: %2").arg(Path, QString::fromLocal8Bit(std::strerror(error)));
        return StatusOfErrno(error);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(descriptor);
        Explanation = QStringLiteral("%1 is not a regular file").arg(Path);
        return AccessDenied;
    }
    try {
        Source = std::make_shared<FileImageSource>(descriptor, FileState::Of(status));
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    return Ok;
}

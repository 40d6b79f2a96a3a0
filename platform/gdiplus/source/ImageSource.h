#pragma once
// The bytes of an image file, read on demand by the decoders: from the descriptor the file was
// opened with at load, so that a paint decodes the file as it was then and a file's size costs
// nothing beyond what is decoded; or from memory, for pictures made in code.

#include "gdiplus/GdiStatus.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <cstring>

class ImageSource
{
public:
    virtual ~ImageSource() = default;

    // The number of bytes the file had when it was opened.
    virtual std::int64_t Size() const = 0;

    // Copies up to Count bytes from Offset into Buffer. Returns the number copied, 0 at or past the
    // end, or -1 when the bytes cannot be read.
    virtual std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const = 0;

    // Whether the file is no longer as it was when it was opened (bytes in memory never change).
    virtual bool Changed() const { return false; }

    // What tells the file as it was at the load from the same file at any other time, or any
    // other file: its device, inode, size and modification time then. Empty for bytes in memory.
    virtual QByteArray Identity() const { return {}; }
};

// What every decoder reports when the file's bytes cannot be read: one status and one reason.
inline GpStatus CannotRead(QString& Explanation)
{
    Explanation = QStringLiteral("the file cannot be read");
    return Win32Error;
}

// What every format reports when its file changed between the load and the end of a decode: what
// was decoded may mix the file's old bytes with its new ones, or no longer match the size the
// load read, so it is not drawn.
inline GpStatus FileChanged(QString& Explanation)
{
    Explanation = QStringLiteral("the file changed since it was loaded");
    return UnknownImageFormat;
}

// A file's bytes held in memory.
class MemoryImageSource final : public ImageSource
{
public:
    explicit MemoryImageSource(QByteArray Bytes) : FBytes(std::move(Bytes)) {}

    std::int64_t Size() const override { return FBytes.size(); }

    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const override
    {
        if (Offset < 0 || Count < 0)
            return -1;
        if (Offset >= FBytes.size())
            return 0;
        const std::int64_t copied = std::min<std::int64_t>(Count, FBytes.size() - Offset);
        std::memcpy(Buffer, FBytes.constData() + Offset, static_cast<std::size_t>(copied));
        return copied;
    }

private:
    QByteArray FBytes;
};

// Reads a sequence of bytes from a source, for decoders that pull their input in order.
class SourceReader
{
public:
    explicit SourceReader(const ImageSource& Source, std::int64_t Start = 0) : FSource(Source), FOffset(Start) {}

    // Up to Count bytes; the number read, 0 at the end, -1 on a read error.
    std::int64_t Read(void* Buffer, std::int64_t Count)
    {
        const std::int64_t got = FSource.ReadAt(FOffset, Buffer, Count);
        if (got > 0)
            FOffset += got;
        return got;
    }

    std::int64_t Offset() const { return FOffset; }
    void Seek(std::int64_t Offset) { FOffset = Offset; }
    const ImageSource& Source() const { return FSource; }

private:
    const ImageSource& FSource;
    std::int64_t FOffset;
};

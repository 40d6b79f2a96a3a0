#include "gdiplus/TurboJpegDecoder.h"

#include "gdiplus/ImageDecoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <bit>
#include <memory>
#include <vector>

namespace {

static_assert(std::endian::native == std::endian::little,
              "TurboJPEG's BGRA bytes are QImage::Format_RGB32 pixels only on a little-endian machine");

struct TurboJpegCloser
{
    void operator()(void* Handle) const { tjDestroy(Handle); }
};
using TurboJpegHandle = std::unique_ptr<void, TurboJpegCloser>;

// The file's first Count bytes, within the budget.
GpStatus ReadJpeg(const ImageSource& Source, std::int64_t Count, std::int64_t Beside, QByteArray& Bytes,
                  QString& Explanation)
{
    Count = std::min(Count, Source.Size());
    if (!WithinDecodeBudget(Count + Beside, QStringLiteral("the JPEG file"), Explanation))
        return OutOfMemory;
    Bytes = QByteArray(static_cast<qsizetype>(Count), Qt::Uninitialized);
    const std::int64_t got = Source.ReadAt(0, Bytes.data(), Bytes.size());
    if (got < 0) {
        Explanation = QStringLiteral("cannot read the file");
        return Win32Error;
    }
    Bytes.truncate(static_cast<qsizetype>(got));
    return Ok;
}

const unsigned char* JpegData(const QByteArray& Bytes)
{
    return reinterpret_cast<const unsigned char*>(Bytes.constData());
}

struct JpegHeader
{
    int Width = 0, Height = 0, Subsampling = 0, ColourSpace = 0;
};

GpStatus ReadHeader(tjhandle Handle, const QByteArray& Bytes, JpegHeader& Header, QString& Explanation)
{
    if (tjDecompressHeader3(Handle, JpegData(Bytes), static_cast<unsigned long>(Bytes.size()), &Header.Width,
                            &Header.Height, &Header.Subsampling, &Header.ColourSpace) != 0) {
        Explanation = QString::fromLocal8Bit(tjGetErrorStr2(Handle));
        return UnknownImageFormat;
    }
    return Ok;
}

} // namespace

GpStatus InspectJpeg(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    QByteArray bytes;
    // The header comes before the picture's data, after at most a few metadata blocks.
    if (const GpStatus status = ReadJpeg(Source, std::int64_t{16} << 20, 0, bytes, Explanation); status != Ok)
        return status;
    const TurboJpegHandle handle(tjInitDecompress());
    if (!handle) {
        Explanation = QString::fromLocal8Bit(tjGetErrorStr2(nullptr));
        return OutOfMemory;
    }
    JpegHeader header;
    if (const GpStatus status = ReadHeader(handle.get(), bytes, header, Explanation); status != Ok)
        return status;
    Size = QSize(header.Width, header.Height);
    return Ok;
}

GpStatus DecodeJpeg(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    const TurboJpegHandle handle(tjInitDecompress());
    if (!handle) {
        Explanation = QString::fromLocal8Bit(tjGetErrorStr2(nullptr));
        return OutOfMemory;
    }
    const tjscalingfactor factor{1, Request.ShrinkOnLoad ? JpegScaleDenominator(Request.Source.size(), Request.Target)
                                                         : 1};
    const int width = TJSCALED(Request.Stored.width(), factor);
    const int height = TJSCALED(Request.Stored.height(), factor);
    const std::int64_t decodedBytes = PictureBytes(width, height);
    QByteArray bytes;
    if (const GpStatus status = ReadJpeg(Source, Source.Size(), decodedBytes, bytes, Explanation); status != Ok)
        return status;
    JpegHeader header;
    if (const GpStatus status = ReadHeader(handle.get(), bytes, header, Explanation); status != Ok)
        return status;
    // CMYK comes out of TurboJPEG only as CMYK, Adobe's inverted kind (255 is no ink) as print
    // workflows write it; it is brought to RGB here a row at a time.
    const bool cmyk = header.ColourSpace == TJCS_CMYK || header.ColourSpace == TJCS_YCCK;
    if (const GpStatus status = Sink.Begin(QSize(width, height), false, Source.Size() + decodedBytes, Explanation);
        status != Ok)
        return status;
    std::vector<std::uint32_t> decoded;
    try {
        decoded.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for a %1 x %2 picture").arg(width).arg(height);
        return OutOfMemory;
    }
    // BGRA is the BGRX layout with the fourth byte set to 0xFF, as Format_RGB32 wants it. A
    // warning stops the decode: a truncated or damaged file must not show half a picture.
    // LIMITSCANS refuses progressive files with absurdly many scans, which take forever.
    if (tjDecompress2(handle.get(), JpegData(bytes), static_cast<unsigned long>(bytes.size()),
                      reinterpret_cast<unsigned char*>(decoded.data()), width, width * 4, height,
                      cmyk ? TJPF_CMYK : TJPF_BGRA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        Explanation = QString::fromLocal8Bit(tjGetErrorStr2(handle.get()));
        return UnknownImageFormat;
    }
    for (int y = 0; y < height; ++y) {
        std::uint32_t* row = decoded.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
        if (cmyk)
            for (int x = 0; x < width; ++x) {
                const std::uint32_t ink = row[x];
                const std::uint32_t c = ink & 0xFF, m = (ink >> 8) & 0xFF, ye = (ink >> 16) & 0xFF, k = ink >> 24;
                row[x] = 0xFF000000u | ((c * k + 127) / 255) << 16 | ((m * k + 127) / 255) << 8 | (ye * k + 127) / 255;
            }
        Sink.Row(y, row);
    }
    return Ok;
}

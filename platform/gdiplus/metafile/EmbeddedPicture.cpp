#include "gdiplus/metafile/EmbeddedPicture.h"

#include "gdiplus/formats/ImageDecoder.h"
#include "gdiplus/decoding/PictureSink.h"

#include <cstring>
#include <limits>
#include <memory>

QImage DecodeEmbeddedPicture(const QByteArray& File, QString& Explanation)
{
    EncodedImage image;
    if (InspectImage(std::make_shared<MemoryImageSource>(File), image, Explanation) != Ok)
        return {};
    const DecodeRequest request{image.Size, QRect(QPoint(0, 0), image.Size), image.Size, false};
    PictureCollector collector;
    if (DecodeImage(image, request, collector, Explanation) != Ok)
        return {};
    return collector.Picture;
}

QByteArray BmpFileOfDib(const std::uint8_t* Info, std::size_t InfoSize, const std::uint8_t* Bits,
                        std::size_t BitsSize)
{
    constexpr std::size_t fileHeader = 14;
    // The smallest header a DIB has: BITMAPCOREHEADER.
    if (!Info || InfoSize < 12 || (BitsSize > 0 && !Bits))
        return {};
    if (InfoSize > std::numeric_limits<std::uint32_t>::max() - fileHeader ||
        BitsSize > std::numeric_limits<std::uint32_t>::max() - fileHeader - InfoSize ||
        fileHeader + InfoSize + BitsSize > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {};
    const auto put32 = [](char* At, std::uint32_t Value) {
        for (int i = 0; i < 4; ++i)
            At[i] = static_cast<char>(Value >> (8 * i));
    };
    QByteArray file(static_cast<qsizetype>(fileHeader + InfoSize + BitsSize), '\0');
    char* data = file.data();
    data[0] = 'B';
    data[1] = 'M';
    put32(data + 2, static_cast<std::uint32_t>(file.size()));
    put32(data + 10, static_cast<std::uint32_t>(fileHeader + InfoSize));
    std::memcpy(data + fileHeader, Info, InfoSize);
    if (BitsSize > 0)
        std::memcpy(data + fileHeader + InfoSize, Bits, BitsSize);
    return file;
}

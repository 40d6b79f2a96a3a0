#pragma once
// The large pictures the imaging benchmarks decode: 6000 x 4000, quality 90, with detail at
// several scales and some noise, as a camera's photograph has, so that the entropy decoder does
// real work.

#include <QByteArray>
#include <QFile>
#include <QImage>

#include <turbojpeg.h>

#include <cstdint>
#include <memory>
#include <string>

inline constexpr int BenchWidth = 6000;
inline constexpr int BenchHeight = 4000;

inline QImage BenchPicture()
{
    QImage picture(BenchWidth, BenchHeight, QImage::Format_RGB32);
    std::uint32_t noise = 12345;
    for (int y = 0; y < BenchHeight; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < BenchWidth; ++x) {
            noise = noise * 1664525u + 1013904223u; // a linear congruential generator: cheap
            const int grain = static_cast<int>(noise >> 28) - 8;
            const int stripe = ((x + y) / 6) % 2 ? 40 : 0;
            const int checker = ((x / 40) + (y / 40)) % 2 ? 50 : 0;
            row[x] = qRgb(std::int64_t{x} * 180 / BenchWidth + stripe + grain + 10,
                          std::int64_t{y} * 170 / BenchHeight + checker + grain + 10, 100 + checker - stripe + grain);
        }
    }
    return picture;
}

// The picture as a 4:2:0 JPEG of quality 90, baseline or progressive; empty on failure.
inline QByteArray BenchJpeg(const QImage& Picture, bool Progressive)
{
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitCompress(), tjDestroy);
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    if (!handle || tjCompress2(handle.get(), Picture.constBits(), Picture.width(),
                               static_cast<int>(Picture.bytesPerLine()), Picture.height(), TJPF_BGRX, &jpeg, &size,
                               TJSAMP_420, 90, Progressive ? TJFLAG_PROGRESSIVE : 0) != 0)
        return {};
    const QByteArray bytes(reinterpret_cast<const char*>(jpeg), static_cast<qsizetype>(size));
    tjFree(jpeg);
    return bytes;
}

inline bool WriteBenchFile(const std::string& Path, const QByteArray& Bytes)
{
    QFile file(QString::fromStdString(Path));
    return !Bytes.isEmpty() && file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(Bytes) == Bytes.size();
}

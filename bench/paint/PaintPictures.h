#pragma once
// The pictures one paint of the picture panel is measured on: the sample picture as it is, and
// the sample picture enlarged to 6000 x 4000 with the grain and fine detail of a camera's
// photograph laid over it (an enlargement alone is smooth and leaves the entropy decoder little
// to do), as a baseline JPEG, a progressive JPEG (both 4:2:0, quality 90) and a PNG. They are
// made when asked for, into a folder, and never kept in the tree.

#include "BenchPictures.h"

#include <QImage>
#include <QImageWriter>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#ifndef PROJECT1_SAMPLE_PICTURE
#error "PROJECT1_SAMPLE_PICTURE names res/dogs018.jpg"
#endif

struct PaintPicture
{
    std::string Name; // for the rows of a table
    std::string Path;
    bool Jpeg = false;
};

inline std::string SamplePicturePath()
{
    return PROJECT1_SAMPLE_PICTURE;
}

// The sample picture enlarged smoothly to 6000 x 4000, then grain of +-8 levels (a linear
// congruential generator: cheap and the same every time) and diagonal stripes of 6 pixels at
// +-10 levels on every channel.
inline QImage EnlargedSamplePicture()
{
    const QImage sample(QString::fromStdString(SamplePicturePath()));
    if (sample.isNull())
        return {};
    QImage picture = sample.convertToFormat(QImage::Format_RGB32)
                         .scaled(BenchWidth, BenchHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    std::uint32_t noise = 12345;
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int detail = static_cast<int>(noise >> 28) - 8 + (((x + y) / 6) % 2 ? 10 : -10);
            const auto channel = [&](int Value) { return std::clamp(Value + detail, 0, 255); };
            row[x] = qRgb(channel(qRed(row[x])), channel(qGreen(row[x])), channel(qBlue(row[x])));
        }
    }
    return picture;
}

// Writes the large pictures into Folder and returns every picture, the sample first; empty when
// something could not be written.
inline std::vector<PaintPicture> WritePaintPictures(const std::string& Folder)
{
    const QImage picture = EnlargedSamplePicture();
    if (picture.isNull())
        return {};
    std::vector<PaintPicture> pictures{{"sample_600x400_jpeg", SamplePicturePath(), true},
                                       {"baseline_6000x4000_jpeg", Folder + "/baseline.jpg", true},
                                       {"progressive_6000x4000_jpeg", Folder + "/progressive.jpg", true},
                                       {"6000x4000_png", Folder + "/picture.png", false}};
    if (!WriteBenchFile(pictures[1].Path, BenchJpeg(picture, false)) ||
        !WriteBenchFile(pictures[2].Path, BenchJpeg(picture, true)))
        return {};
    QImageWriter png(QString::fromStdString(pictures[3].Path), "png");
    if (!png.write(picture))
        return {};
    return pictures;
}

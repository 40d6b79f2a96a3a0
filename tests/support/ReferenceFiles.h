#pragma once
// Test files written by the reference encoders at test time: a photo-like source picture made in
// code, the chains of tool runs that turn source pictures into the files under test, and the
// plain area average that a reference decoder's picture is brought to a drawn size by.

#include "ReferenceTools.h"

#include <QImage>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Smooth colour gradients, a soft disc, sharp-edged bars, fine lines and a little grain: what a
// photograph asks of an encoder (flat and busy areas, edges in every component), made the same
// on every run.
inline QImage PhotoLikePicture(int Width, int Height)
{
    QImage picture(Width, Height, QImage::Format_RGB32);
    std::uint32_t noise = 1234567u;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28) - 8;
            const double dx = x - Width * 0.6, dy = y - Height * 0.45;
            const double disc = std::exp(-(dx * dx + dy * dy) / (0.02 * Width * Height));
            int r = 40 + 180 * x / Width + static_cast<int>(60 * disc);
            int g = 30 + 150 * y / Height + static_cast<int>(90 * disc);
            int b = 200 - 150 * (x + y) / (Width + Height);
            if (x > Width / 8 && x < Width / 4 && (y / 12) % 3 != 0) // bars with sharp edges
                r = 250, g = 240, b = 20;
            if (y > Height * 3 / 4 && x % 5 < 2) // fine vertical lines
                r /= 3, g /= 3, b /= 3;
            const auto channel = [grain](int Value) { return std::clamp(Value + grain, 0, 255); };
            picture.setPixel(x, y, qRgb(channel(r), channel(g), channel(b)));
        }
    return picture;
}

// One run of a tool. In its arguments "{out}" stands for the file it writes, "{previous}" for the
// file the run before wrote, and "{NAME}" for the source file of that name.
struct ToolRun
{
    QString Program;
    QStringList Arguments;
};

// Runs Runs in order, the last one writing Out; true when every one succeeded. What a failing run
// printed goes to Output.
inline bool RunChain(const std::vector<ToolRun>& Runs, const std::map<QString, QString>& Sources, const QString& Out,
                     QString* Output)
{
    QString previous;
    for (std::size_t i = 0; i < Runs.size(); ++i) {
        const QString written = i + 1 == Runs.size() ? Out : Out + QStringLiteral(".step%1").arg(i);
        QStringList arguments = Runs[i].Arguments;
        for (QString& argument : arguments) {
            argument.replace(QStringLiteral("{out}"), written).replace(QStringLiteral("{previous}"), previous);
            for (const auto& [name, path] : Sources)
                argument.replace(QLatin1Char('{') + name + QLatin1Char('}'), path);
        }
        if (!RunTool(Runs[i].Program, arguments, Output)) {
            if (Output)
                *Output = Runs[i].Program + QLatin1Char(' ') + arguments.join(QLatin1Char(' ')) + QStringLiteral(": ") +
                          *Output;
            return false;
        }
        previous = written;
    }
    return true;
}

// Picture (opaque) averaged down to Target over areas, each picture pixel weighted by how much of
// it lies under the target pixel, rounded to the nearest level: the model the drawing's averager
// is held to.
inline QImage AreaAveraged(const QImage& Picture, QSize Target)
{
    // The weight of picture column (row) s in target column (row) t, for the s that t covers.
    struct Weight
    {
        int Source;
        double Share;
    };
    const auto weights = [](int From, int To) {
        std::vector<std::vector<Weight>> table(static_cast<std::size_t>(To));
        const double ratio = static_cast<double>(From) / To;
        for (int t = 0; t < To; ++t)
            for (int s = static_cast<int>(t * ratio); s < From && s < (t + 1) * ratio; ++s) {
                const double overlap = std::min(s + 1.0, (t + 1) * ratio) - std::max(double(s), t * ratio);
                if (overlap > 0)
                    table[std::size_t(t)].push_back({s, overlap / ratio});
            }
        return table;
    };
    const auto across = weights(Picture.width(), Target.width()), down = weights(Picture.height(), Target.height());
    // Every picture row averaged across first, three channels a column.
    std::vector<double> rows(std::size_t(Picture.height()) * std::size_t(Target.width()) * 3);
    for (int y = 0; y < Picture.height(); ++y)
        for (int tx = 0; tx < Target.width(); ++tx)
            for (const Weight& w : across[std::size_t(tx)]) {
                const QRgb pixel = Picture.pixel(w.Source, y);
                double* sum = &rows[(std::size_t(y) * std::size_t(Target.width()) + std::size_t(tx)) * 3];
                sum[0] += w.Share * qRed(pixel), sum[1] += w.Share * qGreen(pixel), sum[2] += w.Share * qBlue(pixel);
            }
    QImage result(Target, QImage::Format_RGB32);
    for (int ty = 0; ty < Target.height(); ++ty)
        for (int tx = 0; tx < Target.width(); ++tx) {
            double sum[3] = {};
            for (const Weight& w : down[std::size_t(ty)])
                for (int c = 0; c < 3; ++c)
                    sum[c] += w.Share * rows[(std::size_t(w.Source) * std::size_t(Target.width()) + std::size_t(tx)) * 3 +
                                             std::size_t(c)];
            const auto level = [](double Value) { return std::clamp(static_cast<int>(std::lround(Value)), 0, 255); };
            result.setPixel(tx, ty, qRgb(level(sum[0]), level(sum[1]), level(sum[2])));
        }
    return result;
}

// A reason as the table shows it: without the file's path that a load failure begins with.
inline std::string WithoutPath(const std::string& Reason)
{
    const std::size_t colon = Reason.find(": ");
    return !Reason.empty() && Reason.front() == '/' && colon != std::string::npos ? Reason.substr(colon + 2) : Reason;
}

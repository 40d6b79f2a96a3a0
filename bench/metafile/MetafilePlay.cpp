// Metafiles drawn through the imaging calls into a white 320 x 240 surface, one line each:
//   metafile_play [--size W H] [--png FOLDER] FILE...
//                                           name, outcome (drawn, damaged: white with a failed
//                                           call, blank: drawn without ink), milliseconds of load
//                                           and draw (the second: the first loads the fonts),
//                                           peak resident KiB of the process so far,
//                                           and why a damaged one failed
//   metafile_play --sheet OUT.png FILE...   a contact sheet of the files at 160 x 120
// conformance.sh runs it over the shared corpus and prints the table.

#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The outcome of one load and draw into Surface.
const char* Draw(const char* Path, QImage& Surface)
{
    Surface.fill(Qt::white);
    const std::u16string path = QString::fromLocal8Bit(Path).toStdU16String();
    GpImage* image = nullptr;
    if (GdipLoadImageFromFile(reinterpret_cast<const WCHAR*>(path.c_str()), &image) != Ok)
        return "damaged";
    UINT width = 0, height = 0;
    GdipGetImageWidth(image, &width);
    GdipGetImageHeight(image, &height);
    DeviceContext context{&Surface, nullptr};
    GpGraphics* graphics = nullptr;
    GdipCreateFromHDC(&context, &graphics);
    const GpStatus status =
        GdipDrawImageRectRectI(graphics, image, 0, 0, Surface.width(), Surface.height(), 0, 0, static_cast<INT>(width),
                               static_cast<INT>(height), UnitPixel, nullptr, nullptr, nullptr);
    GdipDeleteGraphics(graphics);
    GdipDisposeImage(image);
    if (status != Ok)
        return "damaged";
    for (int y = 0; y < Surface.height(); ++y)
        for (int x = 0; x < Surface.width(); ++x)
            if ((Surface.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                return "drawn";
    return "blank";
}

long PeakKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv)
{
    QGuiApplication application(argc, argv);
    ULONG_PTR token = 0;
    const GdiplusStartupInput input;
    GdiplusStartup(&token, &input, nullptr);
    int first = 1;
    QSize size(320, 240);
    if (argc > 3 && std::strcmp(argv[1], "--size") == 0) {
        size = QSize(std::atoi(argv[2]), std::atoi(argv[3]));
        first = 4;
    }
    QString pngs, sheet;
    if (argc > first + 1 && std::strcmp(argv[first], "--png") == 0) {
        pngs = QString::fromLocal8Bit(argv[first + 1]);
        first += 2;
    } else if (argc > first + 1 && std::strcmp(argv[first], "--sheet") == 0) {
        sheet = QString::fromLocal8Bit(argv[first + 1]);
        first += 2;
    }
    if (!sheet.isEmpty()) {
        const int count = argc - first, columns = 6, cell = 170;
        QImage contact(columns * cell, ((count + columns - 1) / columns) * (cell - 10 + 24), QImage::Format_RGB32);
        contact.fill(QColor(200, 200, 200));
        QPainter painter(&contact);
        QImage surface(160, 120, QImage::Format_RGB32);
        for (int i = 0; i < count; ++i) {
            Draw(argv[first + i], surface);
            const QPoint at(5 + (i % columns) * cell, 5 + (i / columns) * (cell - 10 + 24));
            painter.drawImage(at, surface);
            QFont font = painter.font();
            font.setPixelSize(10);
            painter.setFont(font);
            painter.drawText(QRect(at.x(), at.y() + 121, 160, 14), Qt::AlignLeft,
                             QFileInfo(QString::fromLocal8Bit(argv[first + i])).fileName().left(30));
        }
        painter.end();
        contact.save(sheet);
    } else {
        QImage surface(size.isEmpty() ? QSize(320, 240) : size, QImage::Format_RGB32);
        for (int i = first; i < argc; ++i) {
            // The program loads its fonts once, at the first text: a first play does that, as the
            // panel's first paint would, and the second is timed.
            Draw(argv[i], surface);
            const auto start = std::chrono::steady_clock::now();
            const char* outcome = Draw(argv[i], surface);
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            const QString name = QFileInfo(QString::fromLocal8Bit(argv[i])).fileName();
            std::printf("%s\t%s\t%.2f\t%ld\t%s\n", name.toLocal8Bit().constData(), outcome, ms, PeakKiB(),
                        std::strcmp(outcome, "damaged") == 0 ? GdiplusDiagnostics::LastError().c_str() : "");
            if (!pngs.isEmpty())
                surface.save(QDir(pngs).filePath(name + QStringLiteral(".png")));
        }
    }
    GdiplusShutdown(token);
    return 0;
}

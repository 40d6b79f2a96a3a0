// One load and draw of a picture file into a 320 x 240 surface, as one repaint of the picture
// panel does, for measuring what it costs from outside (time, peak memory):
//   gdiplus_paint_once <file> [--no-shrink]   decode at full size before scaling down
//   gdiplus_paint_once --write <folder>       writes the benchmark's baseline.jpg and
//                                             progressive.jpg there

#include "BenchPictures.h"
#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "PanelDraw.h"

#include <QString>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        const QImage picture = BenchPicture();
        const std::string folder = argv[2];
        const bool written = WriteBenchFile(folder + "/baseline.jpg", BenchJpeg(picture, false)) &&
                             WriteBenchFile(folder + "/progressive.jpg", BenchJpeg(picture, true));
        if (!written)
            std::fprintf(stderr, "could not write the pictures into %s\n", argv[2]);
        return written ? 0 : 1;
    }
    const bool noShrink = argc == 3 && std::strcmp(argv[2], "--no-shrink") == 0;
    if (argc < 2 || argc > 3 || (argc == 3 && !noShrink)) {
        std::fprintf(stderr, "usage: %s <file> [--no-shrink] | --write <folder>\n", argv[0]);
        return 2;
    }

    const GdiplusSession session;
    GdiplusDecodeOptions::SetShrinkOnLoad(!noShrink);
    QImage surface(320, 240, QImage::Format_RGB32);
    surface.fill(Qt::white);
    QSize stored;
    const GpStatus status = LoadAndDrawOver(QString::fromLocal8Bit(argv[1]).toStdU16String(), surface, &stored);
    if (status != Ok) {
        std::fprintf(stderr, "status %d: %s\n", status, GdiplusDiagnostics::LastError().c_str());
        return 1;
    }
    std::printf("%d x %d drawn into 320 x 240\n", stored.width(), stored.height());
    return 0;
}

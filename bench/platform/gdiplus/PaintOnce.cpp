// One load and draw of a picture file into a 320 x 240 surface, as one repaint of the picture
// panel does, for measuring what it costs from outside (time, peak memory):
//   gdiplus_paint_once <file> [--no-shrink]   decode at full size before scaling down
//   gdiplus_paint_once --write <folder>       writes the benchmark's baseline.jpg and
//                                             progressive.jpg there

#include "BenchPictures.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"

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
    GdiplusDiagnostics::SetShrinkOnLoad(!noShrink);
    QImage surface(320, 240, QImage::Format_RGB32);
    surface.fill(Qt::white);
    DeviceContext context{&surface, nullptr};

    const std::u16string path = QString::fromLocal8Bit(argv[1]).toStdU16String();
    GpImage* loaded = nullptr;
    GpStatus status = GdipLoadImageFromFile(path.c_str(), &loaded);
    const GpImagePtr image(loaded);
    UINT width = 0, height = 0;
    GpGraphics* created = nullptr;
    if (status == Ok)
        status = GdipCreateFromHDC(&context, &created);
    const GpGraphicsPtr graphics(created);
    if (status == Ok && (status = GdipGetImageWidth(image.get(), &width)) == Ok &&
        (status = GdipGetImageHeight(image.get(), &height)) == Ok)
        status = GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, 320, 240, 0, 0, static_cast<INT>(width),
                                        static_cast<INT>(height), UnitPixel, nullptr, nullptr, nullptr);
    if (status != Ok) {
        std::fprintf(stderr, "status %d: %s\n", status, GdiplusDiagnostics::LastError().c_str());
        return 1;
    }
    std::printf("%u x %u drawn into 320 x 240\n", width, height);
    return 0;
}

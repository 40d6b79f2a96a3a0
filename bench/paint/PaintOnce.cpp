// One paint of the picture panel, or of a peer, in a process of its own, for measuring what it
// costs from outside (peak memory under /usr/bin/time -v; peak_memory.sh prints the table):
//   paint_once <file>               one paint of a 320 x 240 TMyPanel with its mosaic on, rendered
//                                   into a 320 x 240 image as PaintBench does
//   paint_once --no-paint <file>    the same process, panel and all, without the paint
//   paint_once --vips <file>        vips_thumbnail to 320 x 240 on one worker thread
//   paint_once --turbojpeg <file>   the file read whole, then tjDecompress2 into BGRX at the
//                                   scale the paint picks
//   paint_once --write <folder>     writes the large pictures of PaintBench there

// libvips first: its GLib headers name members "signals", which Qt defines as a keyword.
#include <vips/vips.h>

#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "gdiplus/formats/ImageDecoder.h"
#include "gdiplus/formats/JpegDecoder.h"
#include "PaintPictures.h"
#include "Unit1.h"

#include <QApplication>
#include <QFile>

#include <turbojpeg.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

int PaintPanel(const char* Path, bool Paint)
{
    const GdiplusSession gdiplus;
    // Each paint waits for its picture, however long its decode takes: that is what is measured.
    GdiplusDecodeOptions::SetPaintPatience(std::chrono::hours(1));
    TMyPanel panel(nullptr);
    panel.SetBounds(0, 0, 320, 240);
    panel.SetColor(clWhite);
    panel.SetImageFilePath(QString::fromLocal8Bit(Path));
    panel.SetMosaicSize(10);
    panel.SetMosaicRect(TRect{40, 60, 160, 150});
    QImage window(320, 240, QImage::Format_RGB32);
    if (!Paint)
        return 0;
    window.fill(Qt::white);
    panel.Widget()->render(&window);
    // The sample and its enlargements have no white in the middle of the panel.
    if (!GdiplusDiagnostics::LastError().empty() || (window.pixel(160, 30) & 0xFFFFFF) == 0xFFFFFF) {
        std::fprintf(stderr, "the panel painted no picture: %s\n", GdiplusDiagnostics::LastError().c_str());
        return 1;
    }
    return 0;
}

int VipsThumbnail(const char* Program, const char* Path)
{
    if (VIPS_INIT(Program) != 0)
        return 1;
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    VipsImage* thumbnail = nullptr;
    if (vips_thumbnail(Path, &thumbnail, 320, "height", 240, "size", VIPS_SIZE_FORCE, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", vips_error_buffer());
        return 1;
    }
    std::size_t size = 0;
    void* pixels = vips_image_write_to_memory(thumbnail, &size);
    const bool written = pixels && size > 0;
    g_free(pixels);
    g_object_unref(thumbnail);
    vips_shutdown();
    return written ? 0 : 1;
}

int TurboJpegDecode(const char* Path)
{
    QFile file(QString::fromLocal8Bit(Path));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray jpeg = file.readAll();
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    if (!handle || tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colourSpace) != 0)
        return 1;
    const tjscalingfactor factor{1, JpegScaleDenominator(QSize(width, height), QSize(320, 240))};
    QImage decoded(TJSCALED(width, factor), TJSCALED(height, factor), QImage::Format_RGB32);
    return tjDecompress2(handle.get(), bytes, size, decoded.bits(), decoded.width(),
                         static_cast<int>(decoded.bytesPerLine()), decoded.height(), TJPF_BGRX, 0) == 0
               ? 0
               : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write") == 0) {
        if (WritePaintPictures(argv[2]).empty()) {
            std::fprintf(stderr, "could not write the pictures into %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--vips") == 0)
        return VipsThumbnail(argv[0], argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "--turbojpeg") == 0)
        return TurboJpegDecode(argv[2]);
    const bool paint = argc == 2;
    if (!paint && !(argc == 3 && std::strcmp(argv[1], "--no-paint") == 0)) {
        std::fprintf(stderr, "usage: %s [--no-paint | --vips | --turbojpeg] <file> | --write <folder>\n", argv[0]);
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    return PaintPanel(argv[argc - 1], paint);
}

// One draw into the panel's 320 x 240 of each file made to cost (tests/support/CostlyFiles.h):
// load and draw, timed. Each must take its picture's work, well under a millisecond here, or be
// refused before it is decoded, whatever the file goes on to contain.

#include "CostlyFiles.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

// Writes the file into the folder; its path, or "" when it could not be made.
using CostlyWriter = std::function<std::string(const std::string& Folder)>;

struct Costly
{
    const char* name;
    CostlyWriter write;
};

CostlyWriter Bytes(std::function<QByteArray()> Make)
{
    return [Make](const std::string& Folder) {
        const std::string path = Folder + "/costly";
        return WriteBytes(path, Make()) ? path : std::string();
    };
}

const Costly costlyFiles[] = {
    {"png_stream_running_on_with_a_gibibyte_of_zeros",
     Bytes([] { return PngWithSurplus(std::int64_t{1} << 30, false, qRgb(200, 40, 40)); })},
    {"png_with_4_MiB_of_idat_after_its_stream", Bytes([] { return PngWithSurplus(0, true, qRgb(200, 40, 40)); })},
    {"gif_coding_4096x4096_pixels_in_a_320x240_frame",
     Bytes([] { return GifCodingPastItsFrame(4096, qRgb(200, 40, 40)); })},
    {"interlaced_gif_of_30000x30000", Bytes([] { return InterlacedGifOverBudget(30000); })},
    {"jpeg_with_junk_after_its_start",
     [](const std::string& Folder) { return WriteBadFile(Folder, BadFile::JpegJunkAfterStart); }},
    {"lossless_webp_of_16383x16383", Bytes([] { return LosslessWebpOverBudget(); })},
};

void BM_CostlyFileDraw(benchmark::State& state, const Costly& File)
{
    const GdiplusSession session;
    QTemporaryDir folder;
    const std::string path = File.write(folder.path().toStdString());
    if (path.empty()) {
        state.SkipWithError("could not make the file");
        return;
    }
    GpStatus status = Ok;
    for (auto _ : state) {
        QImage surface(320, 240, QImage::Format_RGB32);
        surface.fill(Qt::white);
        GpImage* image = nullptr;
        status = GdipLoadImageFromFile(QString::fromStdString(path).toStdU16String().c_str(), &image);
        const GpImagePtr owned(image);
        if (status == Ok) {
            DeviceContext context{&surface, nullptr};
            GpGraphics* created = nullptr;
            GdipCreateFromHDC(&context, &created);
            const GpGraphicsPtr graphics(created);
            UINT width = 0, height = 0;
            GdipGetImageWidth(image, &width);
            GdipGetImageHeight(image, &height);
            status = GdipDrawImageRectRectI(graphics.get(), image, 0, 0, 320, 240, 0, 0, static_cast<INT>(width),
                                            static_cast<INT>(height), UnitPixel, nullptr, nullptr, nullptr);
        }
        benchmark::DoNotOptimize(surface.constBits());
    }
    state.SetLabel(status == Ok ? "picture" : "white: " + GdiplusDiagnostics::LastError());
}

} // namespace

int main(int argc, char** argv)
{
    for (const Costly& file : costlyFiles)
        benchmark::RegisterBenchmark(file.name, BM_CostlyFileDraw, file)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

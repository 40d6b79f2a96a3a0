// What one repaint of the picture panel costs: load a 6000 x 4000 JPEG and draw it into a
// 320 x 240 surface. With the scaled decode the JPEG decodes at 1/8 (750 x 500, still twice the
// panel); without it, at full size, then scales down. The progressive file must decode every
// coefficient whatever the scale, so it shows what the scaled decode cannot save.

#include "BenchPictures.h"
#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "PanelDraw.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

struct BenchFiles
{
    QTemporaryDir folder;
    std::string baseline;
    std::string progressive;
};

// Made once, on first use, so that listing the benchmarks costs nothing.
const BenchFiles& Files()
{
    static const BenchFiles* files = [] {
        auto* made = new BenchFiles;
        const QImage picture = BenchPicture();
        made->baseline = made->folder.path().toStdString() + "/baseline.jpg";
        made->progressive = made->folder.path().toStdString() + "/progressive.jpg";
        if (!WriteBenchFile(made->baseline, BenchJpeg(picture, false)) ||
            !WriteBenchFile(made->progressive, BenchJpeg(picture, true)))
            made->baseline.clear();
        return made;
    }();
    return *files;
}

enum class Picture { Baseline, Progressive };

void BM_LoadAndDrawIntoPanel(benchmark::State& state, Picture Which, bool ShrinkOnLoad)
{
    const BenchFiles& files = Files();
    if (files.baseline.empty()) {
        state.SkipWithError("could not write the pictures");
        return;
    }
    const std::u16string path =
        QString::fromStdString(Which == Picture::Baseline ? files.baseline : files.progressive).toStdU16String();
    const GdiplusSession session;
    GdiplusDecodeOptions::SetShrinkOnLoad(ShrinkOnLoad);
    QImage surface(320, 240, QImage::Format_RGB32);
    surface.fill(Qt::white);

    for (auto _ : state) {
        const GpStatus status = LoadAndDrawOver(path, surface);
        if (status != Ok) {
            state.SkipWithError(GdiplusDiagnostics::LastError().c_str());
            break;
        }
        benchmark::ClobberMemory();
    }
    GdiplusDecodeOptions::SetShrinkOnLoad(true);
    state.counters["megapixels/s"] = benchmark::Counter(
        static_cast<double>(state.iterations()) * BenchWidth * BenchHeight / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_LoadAndDrawIntoPanel, baseline_scaled_decode, Picture::Baseline, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadAndDrawIntoPanel, baseline_full_decode, Picture::Baseline, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadAndDrawIntoPanel, progressive_scaled_decode, Picture::Progressive, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LoadAndDrawIntoPanel, progressive_full_decode, Picture::Progressive, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();

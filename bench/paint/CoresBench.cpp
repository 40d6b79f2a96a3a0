// One paint of the picture panel for a JPEG with restart markers, which the decoder cuts into
// pieces decoded on as many cores as the process may use: a phone's photo (4032 x 3024) and a
// 100-megapixel one (11552 x 8672), both 4:2:0 at quality 90 with a restart marker every 4 MCUs,
// as cameras write them, and the phone's photo without restart markers, which stays on one core;
// and pictures of 2 and 3 megapixels, the smallest the decoder gives two threads.
// The decoder takes its threads from the process's affinity, so cores_table.sh runs this under
// taskset on 1, 2, 4 and 7 cores:
//   taskset -c 8-11 CoresBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "JpegFixtures.h"
#include "MyPanelTestPeer.h"
#include "PictureChecks.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int PanelWidth = 320;
constexpr int PanelHeight = 240;

struct CoresPicture
{
    const char* Name;
    int Width, Height;
    unsigned RestartInterval;
};

constexpr CoresPicture Pictures[] = {
    {"phone_4032x3024_restart_4", 4032, 3024, 4},
    {"phone_4032x3024_no_restarts", 4032, 3024, 0},
    {"100mp_11552x8672_restart_4", 11552, 8672, 4},
    // Around the size from which the decoder takes a second thread.
    {"2mp_1632x1224_restart_4", 1632, 1224, 4},
    {"3mp_2048x1536_restart_4", 2048, 1536, 4},
};

// Gradients, grain, stripes and a checkerboard, a row at a time, so that the entropy decoder has
// a photograph's work and the 100-megapixel picture is never whole in memory.
bool WritePicture(const std::string& Path, const CoresPicture& Picture)
{
    JpegRecipe recipe;
    recipe.RestartInterval = Picture.RestartInterval;
    std::uint32_t noise = 12345;
    return WriteJpegRows(Path, Picture.Width, Picture.Height, recipe, [&](int Y, unsigned char* Row) {
        for (int x = 0; x < Picture.Width; ++x, Row += 3) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 28) - 8;
            const int stripe = ((x + Y) / 6) % 2 ? 40 : 0;
            const int checker = ((x / 40) + (Y / 40)) % 2 ? 50 : 0;
            const auto level = [](std::int64_t Value) { return static_cast<unsigned char>(std::clamp<std::int64_t>(Value, 0, 255)); };
            Row[0] = level(std::int64_t{x} * 180 / Picture.Width + stripe + grain + 10);
            Row[1] = level(std::int64_t{Y} * 170 / Picture.Height + checker + grain + 10);
            Row[2] = level(100 + checker - stripe + grain);
        }
    });
}

void BM_Paint(benchmark::State& State, const std::string& Path)
{
    TMyPanel panel(nullptr);
    panel.SetBounds(0, 0, PanelWidth, PanelHeight);
    panel.SetColor(clWhite);
    panel.SetImageFilePath(QString::fromStdString(Path));
    panel.SetMosaicSize(10);
    panel.SetMosaicRect(TRect{40, 60, 160, 150});
    QImage window(PanelWidth, PanelHeight, QImage::Format_RGB32);
    for (auto _ : State) {
        panel.Widget()->render(&window);
        benchmark::DoNotOptimize(window.constBits());
        benchmark::ClobberMemory();
    }
    if (!GdiplusDiagnostics::LastError().empty() || AllWhite(window))
        State.SkipWithError(("the panel painted no picture: " + GdiplusDiagnostics::LastError()).c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const GdiplusSession gdiplus;
    // Each paint waits for its picture, however long its decode takes: that is what is measured.
    GdiplusDecodeOptions::SetPaintPatience(std::chrono::hours(1));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    QTemporaryDir folder;
    for (const CoresPicture& picture : Pictures) {
        const std::string path = folder.filePath(QString::fromLatin1(picture.Name) + ".jpg").toStdString();
        if (!WritePicture(path, picture)) {
            std::fprintf(stderr, "%s could not be written\n", path.c_str());
            return 1;
        }
        benchmark::RegisterBenchmark((std::string("paint/") + picture.Name).c_str(),
                                     [path](benchmark::State& State) { BM_Paint(State, path); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

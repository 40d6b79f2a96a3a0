// One draw into the panel's 320 x 240 of each file made to cost (tests/support/CostlyFiles.h):
// load and draw, timed. Each must take its picture's work, well under a millisecond here, or be
// refused before it is decoded, whatever the file goes on to contain.

#include "CostlyFiles.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "PanelDraw.h"

#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <functional>
#include <string>

namespace {

// Writes the file into the folder; its path, or "" when it could not be made.
using CostlyWriter = std::function<std::string(const std::string& Folder)>;

CostlyWriter Bytes(QByteArray (*Make)())
{
    return [Make](const std::string& Folder) {
        const std::string path = Folder + "/costly";
        return WriteBytes(path, Make()) ? path : std::string();
    };
}

void BM_CostlyFileDraw(benchmark::State& state, const CostlyWriter& Write)
{
    const GdiplusSession session;
    QTemporaryDir folder;
    const std::string path = Write(folder.path().toStdString());
    if (path.empty()) {
        state.SkipWithError("could not make the file");
        return;
    }
    GpStatus status = Ok;
    for (auto _ : state) {
        QImage surface(320, 240, QImage::Format_RGB32);
        surface.fill(Qt::white);
        status = LoadAndDrawOver(QString::fromStdString(path).toStdU16String(), surface);
        benchmark::DoNotOptimize(surface.constBits());
    }
    state.SetLabel(status == Ok ? "picture" : "white: " + GdiplusDiagnostics::LastError());
}

} // namespace

int main(int argc, char** argv)
{
    for (const CostlyFile& file : AllCostlyFiles)
        benchmark::RegisterBenchmark(file.Name, BM_CostlyFileDraw, Bytes(file.Make))->Unit(benchmark::kMicrosecond);
    // The JPEG with junk after its start marker is one of the bad files.
    benchmark::RegisterBenchmark("jpeg_with_junk_after_its_start", BM_CostlyFileDraw,
                                 CostlyWriter([](const std::string& Folder) {
                                     return WriteBadFile(Folder, BadFile::JpegJunkAfterStart);
                                 }))
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

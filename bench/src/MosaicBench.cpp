// The mosaic filter over a whole 4K surface, beside a plain copy of the same bytes: the copy is
// the floor, since the filter must read and write every pixel once.

#include "MyPanelTestPeer.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int Width = 3840;
constexpr int Height = 2160;

void FillWithNoise(TBitmap& surface)
{
    std::mt19937 random(7);
    for (int y = 0; y < surface.Height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(surface.ScanLine(y));
        for (int x = 0; x < surface.Width(); ++x)
            row[x] = static_cast<std::uint32_t>(random());
    }
}

void BM_ApplyMosaic(benchmark::State& state)
{
    TBitmap surface;
    surface.SetPixelFormat(pf32bit);
    surface.SetSize(Width, Height);
    FillWithNoise(surface);
    const int blockSize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TMyPanelTestPeer::ApplyMosaic(&surface, TRect{0, 0, Width, Height}, blockSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Width * Height * 4);
}
BENCHMARK(BM_ApplyMosaic)->Arg(2)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_CopySurface(benchmark::State& state)
{
    std::vector<std::uint8_t> from(static_cast<std::size_t>(Width) * Height * 4, 1);
    std::vector<std::uint8_t> to(from.size());
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), from.size());
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Width * Height * 4);
}
BENCHMARK(BM_CopySurface)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

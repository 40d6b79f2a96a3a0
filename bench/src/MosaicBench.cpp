// The mosaic filter over a whole 4K surface, beside:
// - a plain copy of the same bytes: the floor, since the filter must read and write every pixel;
// - the filter written the plain way, block by block and pixel by pixel, for the ratio;
// - the usual pixelation with OpenCV (area-averaging down to the block grid, nearest back up),
//   on one thread.

#include "MyPanelTestPeer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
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

struct NoisySurface
{
    TBitmap surface;
    NoisySurface()
    {
        surface.SetPixelFormat(pf32bit);
        surface.SetSize(Width, Height);
        FillWithNoise(surface);
    }
};

// Block by block; within a block row by row and pixel by pixel, summing then writing.
void PlainMosaic(TBitmap& surface, const TRect& area, int blockSize)
{
    for (int y0 = area.Top; y0 < area.Bottom; y0 += blockSize)
        for (int x0 = area.Left; x0 < area.Right; x0 += blockSize) {
            const int y1 = std::min(y0 + blockSize, area.Bottom), x1 = std::min(x0 + blockSize, area.Right);
            std::uint32_t sums[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y) {
                const std::uint8_t* row = surface.ScanLine(y);
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        sums[c] += row[4 * x + c];
            }
            const std::uint32_t count = static_cast<std::uint32_t>((y1 - y0) * (x1 - x0));
            for (int y = y0; y < y1; ++y) {
                std::uint8_t* row = surface.ScanLine(y);
                for (int x = x0; x < x1; ++x)
                    for (int c = 0; c < 3; ++c)
                        row[4 * x + c] = static_cast<std::uint8_t>(sums[c] / count);
            }
        }
}

void BM_ApplyMosaic(benchmark::State& state)
{
    NoisySurface fixture;
    const int blockSize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TMyPanelTestPeer::ApplyMosaic(&fixture.surface, TRect{0, 0, Width, Height}, blockSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Width * Height * 4);
}
BENCHMARK(BM_ApplyMosaic)->Arg(2)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_PlainMosaic(benchmark::State& state)
{
    NoisySurface fixture;
    const int blockSize = static_cast<int>(state.range(0));
    for (auto _ : state) {
        PlainMosaic(fixture.surface, TRect{0, 0, Width, Height}, blockSize);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Width * Height * 4);
}
BENCHMARK(BM_PlainMosaic)->Arg(2)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

void BM_OpenCvPixelate(benchmark::State& state)
{
    cv::setNumThreads(1);
    NoisySurface fixture;
    cv::Mat image(Height, Width, CV_8UC4, fixture.surface.ScanLine(0),
                  static_cast<std::size_t>(fixture.surface.ScanLine(1) - fixture.surface.ScanLine(0)));
    const int blockSize = static_cast<int>(state.range(0));
    const cv::Size grid((Width + blockSize - 1) / blockSize, (Height + blockSize - 1) / blockSize);
    cv::Mat small;
    for (auto _ : state) {
        cv::resize(image, small, grid, 0, 0, cv::INTER_AREA);
        cv::resize(small, image, image.size(), 0, 0, cv::INTER_NEAREST);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * Width * Height * 4);
}
BENCHMARK(BM_OpenCvPixelate)->Arg(2)->Arg(10)->Arg(64)->Unit(benchmark::kMillisecond);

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

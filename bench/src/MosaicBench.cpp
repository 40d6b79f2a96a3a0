// The mosaic filter over a whole 4K surface beside what it is measured against:
// - a plain copy of the same bytes into another buffer: the floor, since the filter must read
//   and write every pixel;
// - the filter as anyone writes it first: a pass that sums each block's channels, a division per
//   block channel, a pass that writes the means; no calls inside its loops;
// - the usual pixelation with OpenCV (area-averaging down to the block grid, nearest back up),
//   on one thread.
//
// The four run interleaved, round by round: each round runs every one of them once, in an order
// that turns from round to round, on a fresh copy of the same noise, so that all of them meet
// the same load on a shared machine. A row reports each one's median time over the rounds and
// the medians of the ratios taken within each round.

#include "MyPanelTestPeer.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int Width = 3840;
constexpr int Height = 2160;
constexpr std::size_t SurfaceBytes = std::size_t{Width} * Height * 4;
constexpr int Rounds = 21;

void FillWithNoise(TBitmap& surface)
{
    std::mt19937 random(7);
    for (int y = 0; y < surface.Height(); ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(surface.ScanLine(y));
        for (int x = 0; x < surface.Width(); ++x)
            row[x] = static_cast<std::uint32_t>(random());
    }
}

void MakeSurface(TBitmap& surface)
{
    surface.SetPixelFormat(pf32bit);
    surface.SetSize(Width, Height);
}

// The bytes of a 32-bit surface, with the distance from one row to the next.
struct Pixels
{
    std::uint8_t* First;
    std::ptrdiff_t Stride;
};

Pixels PixelsOf(TBitmap& surface)
{
    std::uint8_t* first = surface.ScanLine(0);
    return {first, surface.ScanLine(1) - first};
}

// Blocks of Block x Block from the top-left corner, cut by the right and bottom edges. Sum
// pass: every block's blue, green and red bytes, row by row, into one sum each; then one
// division per block channel; write pass: those means into every pixel's first three bytes,
// its fourth kept.
void PlainMosaic(Pixels surface, int width, int height, int block)
{
    const int columns = (width + block - 1) / block;
    const int rows = (height + block - 1) / block;
    std::vector<std::uint32_t> sums(static_cast<std::size_t>(columns) * rows * 3, 0);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = surface.First + y * surface.Stride;
        std::uint32_t* sum = &sums[static_cast<std::size_t>(y / block) * columns * 3];
        for (int x0 = 0; x0 < width; x0 += block, sum += 3) {
            const int x1 = std::min(x0 + block, width);
            for (int x = x0; x < x1; ++x) {
                sum[0] += row[4 * x];
                sum[1] += row[4 * x + 1];
                sum[2] += row[4 * x + 2];
            }
        }
    }
    for (int by = 0; by < rows; ++by)
        for (int bx = 0; bx < columns; ++bx) {
            const std::uint32_t count = static_cast<std::uint32_t>((std::min(block, height - by * block)) *
                                                                   (std::min(block, width - bx * block)));
            std::uint32_t* sum = &sums[(static_cast<std::size_t>(by) * columns + bx) * 3];
            for (int c = 0; c < 3; ++c)
                sum[c] /= count;
        }
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = surface.First + y * surface.Stride;
        const std::uint32_t* mean = &sums[static_cast<std::size_t>(y / block) * columns * 3];
        for (int x0 = 0; x0 < width; x0 += block, mean += 3) {
            const int x1 = std::min(x0 + block, width);
            for (int x = x0; x < x1; ++x) {
                row[4 * x] = static_cast<std::uint8_t>(mean[0]);
                row[4 * x + 1] = static_cast<std::uint8_t>(mean[1]);
                row[4 * x + 2] = static_cast<std::uint8_t>(mean[2]);
            }
        }
    }
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

enum Variant { Filter, Plain, OpenCv, Copy, VariantCount };
constexpr std::array<const char*, VariantCount> VariantNames{"filter_ms", "plain_ms", "opencv_ms", "copy_ms"};

void BM_MosaicInterleaved(benchmark::State& state)
{
    cv::setNumThreads(1);
    const int blockSize = static_cast<int>(state.range(0));

    TBitmap pristine, work;
    MakeSurface(pristine);
    FillWithNoise(pristine);
    MakeSurface(work);
    const Pixels from = PixelsOf(pristine), to = PixelsOf(work);
    auto reset = [&] { std::memcpy(to.First, from.First, static_cast<std::size_t>(to.Stride) * Height); };
    std::vector<std::uint8_t> copied(SurfaceBytes);
    cv::Mat image(Height, Width, CV_8UC4, to.First, static_cast<std::size_t>(to.Stride));
    const cv::Size grid((Width + blockSize - 1) / blockSize, (Height + blockSize - 1) / blockSize);
    cv::Mat small;

    const std::array<std::function<void()>, VariantCount> run{
        [&] { TMyPanelTestPeer::ApplyMosaic(&work, TRect{0, 0, Width, Height}, blockSize); },
        [&] { PlainMosaic(to, Width, Height, blockSize); },
        [&] {
            cv::resize(image, small, grid, 0, 0, cv::INTER_AREA);
            cv::resize(small, image, image.size(), 0, 0, cv::INTER_NEAREST);
        },
        [&] { std::memcpy(copied.data(), from.First, SurfaceBytes); },
    };

    // The plain kernel is the reference: the filter must give the same bytes.
    reset();
    run[Filter]();
    const std::vector<std::uint8_t> filtered(to.First, to.First + SurfaceBytes);
    reset();
    run[Plain]();
    if (std::memcmp(filtered.data(), to.First, SurfaceBytes) != 0) {
        state.SkipWithError("the filter and the plain kernel differ");
        return;
    }

    std::array<std::vector<double>, VariantCount> times;
    std::vector<double> openCvOverFilter, plainOverFilter, filterOverCopy, openCvOverCopy;
    int round = 0;
    for (auto _ : state) {
        std::array<double, VariantCount> now{};
        for (int k = 0; k < VariantCount; ++k) {
            const int variant = (round + k) % VariantCount;
            reset();
            benchmark::ClobberMemory();
            const auto start = std::chrono::steady_clock::now();
            run[static_cast<std::size_t>(variant)]();
            benchmark::ClobberMemory();
            now[static_cast<std::size_t>(variant)] =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        for (int v = 0; v < VariantCount; ++v)
            times[static_cast<std::size_t>(v)].push_back(now[static_cast<std::size_t>(v)]);
        openCvOverFilter.push_back(now[OpenCv] / now[Filter]);
        plainOverFilter.push_back(now[Plain] / now[Filter]);
        filterOverCopy.push_back(now[Filter] / now[Copy]);
        openCvOverCopy.push_back(now[OpenCv] / now[Copy]);
        state.SetIterationTime(now[Filter] / 1000);
        ++round;
    }
    benchmark::DoNotOptimize(copied.data());

    for (int v = 0; v < VariantCount; ++v)
        state.counters[VariantNames[static_cast<std::size_t>(v)]] = Median(times[static_cast<std::size_t>(v)]);
    state.counters["opencv/filter"] = Median(openCvOverFilter);
    state.counters["plain/filter"] = Median(plainOverFilter);
    state.counters["filter/copy"] = Median(filterOverCopy);
    state.counters["opencv/copy"] = Median(openCvOverCopy);
    // What the copy moves: every byte read once and written once.
    state.counters["copy_GBps"] = 2.0 * SurfaceBytes / (Median(times[Copy]) * 1e6);
}
BENCHMARK(BM_MosaicInterleaved)
    ->Arg(2)
    ->Arg(10)
    ->Arg(64)
    ->Iterations(Rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

#pragma once
// The mosaic written as plainly as it can be said, for comparing the real filter against:
// every pixel of the area that lies on the surface belongs to the block (x - Left) / BlockSize,
// (y - Top) / BlockSize; each block's blue, green and red bytes become their truncated means.

#include "windows/Rect.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

// A 32-bit picture as plain bytes: blue, green, red, fourth byte; rows from the top, no padding.
struct PlainPicture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bytes;

    std::uint8_t* At(int x, int y) { return &bytes[(static_cast<std::size_t>(y) * width + x) * 4]; }
    bool operator==(const PlainPicture&) const = default;
};

inline void ReferenceMosaic(PlainPicture& picture, const TRect& area, int blockSize)
{
    if (blockSize < 2)
        return;
    struct Sums
    {
        std::uint64_t channel[3] = {0, 0, 0};
        std::uint64_t count = 0;
    };
    std::map<std::pair<std::int64_t, std::int64_t>, Sums> blocks;
    const int left = std::max(area.Left, 0), right = std::min(area.Right, picture.width);
    const int top = std::max(area.Top, 0), bottom = std::min(area.Bottom, picture.height);
    auto blockOf = [&](int x, int y) {
        return std::make_pair((std::int64_t{y} - area.Top) / blockSize, (std::int64_t{x} - area.Left) / blockSize);
    };
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            Sums& sums = blocks[blockOf(x, y)];
            for (int c = 0; c < 3; ++c)
                sums.channel[c] += picture.At(x, y)[c];
            ++sums.count;
        }
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) {
            const Sums& sums = blocks[blockOf(x, y)];
            for (int c = 0; c < 3; ++c)
                picture.At(x, y)[c] = static_cast<std::uint8_t>(sums.channel[c] / sums.count);
        }
}

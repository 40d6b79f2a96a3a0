#pragma once
// The mosaic written as plainly as it can be said, for comparing the real filter against: every
// pixel of the mosaic that lies on the surface belongs to one block; each block's blue, green and
// red bytes become their truncated means. The blocks are either a grid of BlockSize anchored at
// the area's top-left corner, pixel (x, y) in block ((x - Left) / BlockSize, (y - Top) / BlockSize),
// or the rectangles between consecutive edges of two lists, pixel (x, y) in the block whose
// column edges hold x and whose row edges hold y.

#include "windows/Rect.h"

#include <algorithm>
#include <cmath>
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

// The mosaic over the pixels of [left, right) x [top, bottom), already within the picture;
// blockOf(x, y) names the block of a pixel.
template <typename BlockOf>
void ReferenceMosaicOf(PlainPicture& picture, int left, int top, int right, int bottom, BlockOf blockOf)
{
    struct Sums
    {
        std::uint64_t channel[3] = {0, 0, 0};
        std::uint64_t count = 0;
    };
    std::map<std::pair<std::int64_t, std::int64_t>, Sums> blocks;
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

inline void ReferenceMosaic(PlainPicture& picture, const TRect& area, int blockSize)
{
    if (blockSize < 2)
        return;
    ReferenceMosaicOf(picture, std::max(area.Left, 0), std::max(area.Top, 0), std::min(area.Right, picture.width),
                      std::min(area.Bottom, picture.height), [&](int x, int y) {
                          return std::make_pair((std::int64_t{y} - area.Top) / blockSize,
                                                (std::int64_t{x} - area.Left) / blockSize);
                      });
}

inline void ReferenceMosaic(PlainPicture& picture, const std::vector<int>& columns, const std::vector<int>& rows)
{
    if (columns.empty() || rows.empty())
        return;
    auto indexOf = [](const std::vector<int>& edges, int at) {
        return std::upper_bound(edges.begin(), edges.end(), at) - edges.begin();
    };
    ReferenceMosaicOf(picture, std::max(columns.front(), 0), std::max(rows.front(), 0),
                      std::min(columns.back(), picture.width), std::min(rows.back(), picture.height),
                      [&](int x, int y) { return std::make_pair(indexOf(rows, y), indexOf(columns, x)); });
}

// The block edges along one axis of a mosaic from First to Last in blocks of Side, as a screen of
// Ratio shows it: the logical edges First, First + Side, ... (those below Last) and Last, each
// times Ratio and rounded to the nearest, halves up.
inline std::vector<int> MappedEdges(int first, int last, int side, double ratio)
{
    std::vector<int> edges;
    for (std::int64_t edge = first; edge < last; edge += side)
        edges.push_back(static_cast<int>(std::floor(static_cast<double>(edge) * ratio + 0.5)));
    edges.push_back(static_cast<int>(std::floor(last * ratio + 0.5)));
    return edges;
}

// The one scale policy of the decoders that can decode smaller (JPEG's 1/n, WebP's scaled decode,
// HEIF's thumbnail): about twice the drawn size. Each keeps the choices it made before the
// policy was written once, checked against those former rules on a grid of cases, partial source
// rectangles included; and each choice covers the drawn part twice where one smaller would not.

#include "gdiplus/decoding/DecodeScale.h"
#include "gdiplus/formats/JpegDecoder.h"

#include <gtest/gtest.h>

#include <QSize>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace {

// The rules as each decoder wrote them before they shared one: JPEG's scale denominator over the
// source rectangle, WebP's decoded length over the whole picture, HEIF's thumbnail test.
int FormerJpegDenominator(QSize Source, QSize Target)
{
    for (const int denominator : {8, 4, 2}) {
        const std::int64_t width = (std::int64_t{Source.width()} + denominator - 1) / denominator;
        const std::int64_t height = (std::int64_t{Source.height()} + denominator - 1) / denominator;
        if (width >= 2 * std::int64_t{Target.width()} && height >= 2 * std::int64_t{Target.height()})
            return denominator;
    }
    return 1;
}

int FormerWebpLength(int Stored, int Source, int Target)
{
    const std::int64_t wanted = (2 * std::int64_t{Target} * Stored + Source - 1) / Source;
    return static_cast<int>(std::clamp<std::int64_t>(wanted, 1, Stored));
}

bool FormerHeifCovers(std::int64_t Length, std::int64_t Stored, std::int64_t Source, std::int64_t Target)
{
    return Length * Source >= 2 * Target * Stored;
}

// Lengths along one side: small ones exhaustively, and a few of real pictures and panels.
std::vector<int> Lengths()
{
    std::vector<int> lengths;
    for (int length = 1; length <= 40; ++length)
        lengths.push_back(length);
    for (const int length : {63, 64, 65, 239, 240, 241, 319, 320, 321, 479, 480, 481, 639, 640, 641, 1277, 1279,
                             1280, 4000, 6000, 65500, 65535})
        lengths.push_back(length);
    return lengths;
}

// Runs Check for every stored length, source length within it and target length of the grid.
void ForEveryCase(const std::function<void(int Stored, int Source, int Target)>& Check)
{
    const std::vector<int> lengths = Lengths();
    for (const int stored : lengths)
        for (const int source : lengths)
            for (const int target : lengths) {
                if (source > stored)
                    continue;
                SCOPED_TRACE(testing::Message() << "stored " << stored << ", source " << source << ", target " << target);
                Check(stored, source, target);
                if (testing::Test::HasFatalFailure())
                    return;
            }
}

} // namespace

TEST(DecodeScale, EachDecoderChoosesAsBefore)
{
    ForEveryCase([](int stored, int source, int target) {
        // JPEG: the source rectangle alone decides, in both directions.
        const QSize jpegSource(source, stored), jpegTarget(target, std::max(1, target / 2));
        ASSERT_EQ(JpegScaleDenominator(jpegSource, jpegTarget), FormerJpegDenominator(jpegSource, jpegTarget));
        // WebP: the whole picture's length.
        ASSERT_EQ(TwiceCoveringLength(stored, source, target), FormerWebpLength(stored, source, target));
        // HEIF: each thumbnail length from 1 to the stored one.
        for (const int length : {1, std::max(1, stored / 8), std::max(1, stored / 2), stored - 1, stored})
            ASSERT_EQ(CoversTwice(std::int64_t{length} * source, stored, target),
                      FormerHeifCovers(length, stored, source, target))
                << "thumbnail " << length;
    });
}

// What the choices are for: the drawn part has two decoded pixels for each drawn one, and one
// pixel (or one JPEG scale) less would leave it short, unless the picture cannot give more.
TEST(DecodeScale, TheChoiceCoversTwiceAndNoSmallerOneDoes)
{
    ForEveryCase([](int stored, int source, int target) {
        const int length = TwiceCoveringLength(stored, source, target);
        if (length < stored) {
            ASSERT_TRUE(CoversTwice(std::int64_t{length} * source, stored, target));
        }
        if (length > 1) {
            ASSERT_FALSE(CoversTwice(std::int64_t{length - 1} * source, stored, target));
        }
        const int denominator = JpegScaleDenominator(QSize(source, source), QSize(target, target));
        const auto decodedPart = [&](int Denominator) { return (source + Denominator - 1) / Denominator; };
        if (denominator > 1) {
            ASSERT_TRUE(CoversTwice(decodedPart(denominator), 1, target));
        }
        if (denominator < 8) {
            ASSERT_FALSE(CoversTwice(decodedPart(2 * denominator), 1, target));
        }
    });
}

#include "framework/Bitmap.h"
#include "framework/Exception.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Blue, green, red bytes of pixel X of row Y, whatever the format's pixel size.
struct Bgr
{
    int blue, green, red;
    bool operator==(const Bgr&) const = default;
};

Bgr PixelAt(TBitmap& bitmap, int x, int y)
{
    const int size = bitmap.PixelFormat() == pf24bit ? 3 : 4;
    const std::uint8_t* p = bitmap.ScanLine(y) + size * x;
    return {p[0], p[1], p[2]};
}

void SetPixel(TBitmap& bitmap, int x, int y, Bgr colour)
{
    const int size = bitmap.PixelFormat() == pf24bit ? 3 : 4;
    std::uint8_t* p = bitmap.ScanLine(y) + size * x;
    p[0] = static_cast<std::uint8_t>(colour.blue);
    p[1] = static_cast<std::uint8_t>(colour.green);
    p[2] = static_cast<std::uint8_t>(colour.red);
}

} // namespace

TEST(Bitmap, NewSurfaceIsWhiteAndRowsRunFromTheTop)
{
    TBitmap bitmap;
    EXPECT_TRUE(bitmap.Empty());
    bitmap.SetSize(7, 5);
    ASSERT_EQ(bitmap.Width(), 7);
    ASSERT_EQ(bitmap.Height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x)
            ASSERT_EQ(PixelAt(bitmap, x, y), (Bgr{255, 255, 255}));

    // Row 0 is the top row of the picture, and pixel x sits at byte 4 x of its row.
    bitmap.SetPixelFormat(pf32bit);
    SetPixel(bitmap, 3, 0, {1, 2, 3});
    EXPECT_EQ(bitmap.Image().pixel(3, 0) & 0xFFFFFF, 0x030201u);
    EXPECT_EQ(bitmap.ScanLine(1) - bitmap.ScanLine(0), bitmap.Image().bytesPerLine());
}

TEST(Bitmap, ResizingKeepsTheSharedPartAndWhitensTheRest)
{
    TBitmap bitmap;
    bitmap.SetSize(2, 2);
    SetPixel(bitmap, 1, 1, {10, 20, 30});
    bitmap.SetSize(4, 3);
    EXPECT_EQ(PixelAt(bitmap, 1, 1), (Bgr{10, 20, 30}));
    EXPECT_EQ(PixelAt(bitmap, 3, 2), (Bgr{255, 255, 255}));
    EXPECT_EQ(PixelAt(bitmap, 2, 0), (Bgr{255, 255, 255}));
}

TEST(Bitmap, PixelFormatConversionKeepsThePicture)
{
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(3, 2);
    SetPixel(bitmap, 2, 1, {10, 20, 30});
    SetPixel(bitmap, 0, 0, {200, 100, 50});

    bitmap.SetPixelFormat(pf32bit);
    EXPECT_EQ(bitmap.PixelFormat(), pf32bit);
    EXPECT_EQ(PixelAt(bitmap, 2, 1), (Bgr{10, 20, 30}));
    EXPECT_EQ(PixelAt(bitmap, 0, 0), (Bgr{200, 100, 50}));
    EXPECT_EQ(PixelAt(bitmap, 1, 0), (Bgr{255, 255, 255}));

    bitmap.SetPixelFormat(pf24bit);
    EXPECT_EQ(bitmap.ScanLine(0)[3 * 2], 255); // three bytes a pixel again
    EXPECT_EQ(PixelAt(bitmap, 2, 1), (Bgr{10, 20, 30}));
}

TEST(Bitmap, RowOutsideTheSurfaceIsRefused)
{
    TBitmap bitmap;
    EXPECT_THROW(bitmap.ScanLine(0), EInvalidGraphicOperation);
    bitmap.SetSize(4, 4);
    EXPECT_NO_THROW(bitmap.ScanLine(3));
    EXPECT_THROW(bitmap.ScanLine(4), EInvalidGraphicOperation);
    EXPECT_THROW(bitmap.ScanLine(-1), EInvalidGraphicOperation);
}

TEST(Bitmap, SurfaceTooLargeForMemoryThrows)
{
    TBitmap bitmap;
    EXPECT_THROW(bitmap.SetSize(1 << 30, 1 << 30), EOutOfResources);
    EXPECT_TRUE(bitmap.Empty());
}

TEST(Bitmap, CanvasLockIsReentrantAndExcludesOtherThreads)
{
    TBitmap bitmap;
    TCanvas& canvas = *bitmap.Canvas();
    canvas.Lock();
    canvas.Lock(); // the same thread may take it again
    canvas.Unlock();

    // The other thread says it has started, then takes the lock and notes whether this thread
    // had let it go by then: were the lock not to exclude it, it would take it at once, while
    // this thread is still being woken to let it go.
    std::mutex startedLock;
    std::condition_variable startedSignal;
    bool started = false;
    std::atomic<bool> released{false};
    bool acquiredAfterRelease = false;
    std::thread other([&] {
        {
            const std::lock_guard guard(startedLock);
            started = true;
        }
        startedSignal.notify_one();
        TCanvasLock lock(canvas);
        acquiredAfterRelease = released.load();
    });
    {
        std::unique_lock wait(startedLock);
        startedSignal.wait(wait, [&] { return started; });
    }
    released = true;
    canvas.Unlock();
    other.join();
    EXPECT_TRUE(acquiredAfterRelease) << "another thread took a held canvas lock";
}

// Each target pixel of the rectangle takes the source pixel under its centre; with whole
// enlargement factors that is source pixel ((x - Left) / factor, (y - Top) / factor). Outside
// the rectangle the target keeps its white.
TEST(Bitmap, StretchDrawFillsTheRectangleWithTheNearestSourcePixels)
{
    TBitmap source;
    source.SetPixelFormat(pf32bit);
    source.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            SetPixel(source, x, y, {40 * x + 10, 100 * y + 20, 30 * x + 60 * y + 5});

    const TRect cases[] = {
        {0, 0, 3, 2},  // as large as the source: a copy
        {1, 1, 10, 7}, // three times across and down, away from the corner
        {2, 0, 8, 8},  // twice across, four times down
    };
    for (const TRect& rect : cases) {
        SCOPED_TRACE(testing::Message() << "into " << rect.Left << "," << rect.Top << "-" << rect.Right << ","
                                        << rect.Bottom);
        TBitmap target;
        target.SetPixelFormat(pf32bit);
        target.SetSize(12, 9);
        target.Canvas()->StretchDraw(rect, &source);
        const int across = (rect.Right - rect.Left) / 3, down = (rect.Bottom - rect.Top) / 2;
        for (int y = 0; y < target.Height(); ++y)
            for (int x = 0; x < target.Width(); ++x) {
                const bool inside = x >= rect.Left && x < rect.Right && y >= rect.Top && y < rect.Bottom;
                const Bgr expected =
                    inside ? PixelAt(source, (x - rect.Left) / across, (y - rect.Top) / down) : Bgr{255, 255, 255};
                ASSERT_EQ(PixelAt(target, x, y), expected) << "at " << x << ", " << y;
            }
    }

    // Nothing to draw and nowhere to draw it: the target stays as it is.
    TBitmap target;
    target.SetSize(4, 4);
    TBitmap empty;
    target.Canvas()->StretchDraw({0, 0, 4, 4}, &empty);
    target.Canvas()->StretchDraw({2, 2, 2, 4}, &source);
    target.Canvas()->StretchDraw({0, 0, 4, 4}, nullptr);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(PixelAt(target, x, y), (Bgr{255, 255, 255}));
}

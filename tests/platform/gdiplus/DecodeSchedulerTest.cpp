// The decodes of the windows' paints: a paint waits a little and otherwise shows what it showed
// before; the same picture joins the running decode, anything else cancels it; a window asks to
// be painted again when its decode ends; stopping cancels everything. The work here is made of
// gates the test opens, so that every order of events is the one the test means.

#include "gdiplus/drawing/DecodeScheduler.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

namespace {

using namespace std::chrono_literals;

// A gate a piece of work waits at until the test opens it, and that tells whether the work has
// reached it.
class Gate
{
public:
    void Open()
    {
        const std::lock_guard lock(FLock);
        FOpen = true;
        FChanged.notify_all();
    }
    // Waits until the gate opens or, when Cancelled is given, until that is set; whether it opened.
    bool Pass(const std::atomic<bool>* Cancelled = nullptr)
    {
        std::unique_lock lock(FLock);
        FReached = true;
        FChanged.notify_all();
        while (!FOpen) {
            if (Cancelled && Cancelled->load())
                return false;
            FChanged.wait_for(lock, 1ms);
        }
        return true;
    }
    void WaitUntilReached()
    {
        std::unique_lock lock(FLock);
        FChanged.wait(lock, [&] { return FReached; });
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    bool FOpen = false;
    bool FReached = false;
};

// A picture that says which work made it.
ComposedPicture PictureOf(int Tag)
{
    QImage image(1, 1, QImage::Format_RGB32);
    image.fill(QColor::fromRgb(static_cast<QRgb>(0xFF000000u | static_cast<unsigned>(Tag))));
    return ComposedPicture{image, QPoint(0, 0), false};
}

int TagOf(const ComposedPicture& Picture)
{
    return Picture.Picture.isNull() ? -1 : static_cast<int>(Picture.Picture.pixel(0, 0) & 0xFFFFFF);
}

// Work that waits at Wait (if any), counts its runs and makes the picture Tag.
CompositionWork Work(int Tag, Gate* Wait, std::atomic<int>& Runs, bool StopsWhenCancelled = true)
{
    return [=, &Runs](const std::atomic<bool>& Cancelled) {
        ++Runs;
        if (Wait && !Wait->Pass(StopsWhenCancelled ? &Cancelled : nullptr))
            return Composition{Aborted, QStringLiteral("cancelled"), {}};
        return Composition{Ok, {}, PictureOf(Tag)};
    };
}

CompositionKey Key(const char* Picture, const char* Place = "the panel")
{
    return CompositionKey{QByteArray(Picture), QByteArray(Place)};
}

// Runs the event loop until Condition holds; false after a minute without.
template <typename Condition> bool ProcessEventsUntil(Condition Holds)
{
    const auto deadline = std::chrono::steady_clock::now() + 1min;
    while (!Holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class DecodeSchedulerTest : public testing::Test
{
protected:
    // The paints a test's decodes asked for reach its own counter, not the next test's.
    void TearDown() override { QCoreApplication::sendPostedEvents(); }

    const int window = 0; // its address names the window
    std::atomic<int> repaints{0};
    const std::function<void()> repaint = [this] { ++repaints; };
};

TEST_F(DecodeSchedulerTest, PictureReadyWithinThePatienceIsThePaintsOwn)
{
    DecodeScheduler scheduler(1min);
    std::atomic<int> runs{0};
    const DecodeScheduler::Answer answer = scheduler.Compose(&window, repaint, Key("a"), Work(7, nullptr, runs));
    ASSERT_TRUE(answer.Ready);
    EXPECT_EQ(answer.Result.Status, Ok);
    EXPECT_EQ(TagOf(answer.Result.Picture), 7);
    EXPECT_EQ(runs, 1);
    // Taken by the paint that waited: the next paint decodes anew, and nobody is asked to repaint.
    EXPECT_TRUE(scheduler.Compose(&window, repaint, Key("a"), Work(8, nullptr, runs)).Ready);
    EXPECT_EQ(runs, 2);
    QCoreApplication::processEvents();
    EXPECT_EQ(repaints, 0);
}

TEST_F(DecodeSchedulerTest, SlowPictureShowsWhatWasThereThenAsksForAPaintThatTakesIt)
{
    DecodeScheduler scheduler(0ms);
    std::atomic<int> runs{0};
    Gate first, second;
    DecodeScheduler::Answer answer = scheduler.Compose(&window, repaint, Key("a"), Work(1, &first, runs));
    EXPECT_FALSE(answer.Ready);
    EXPECT_TRUE(answer.StandIn.Picture.isNull()) << "nothing was composed in this place before";
    first.Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return repaints == 1; }));
    answer = scheduler.Compose(&window, repaint, Key("a"), Work(99, nullptr, runs));
    ASSERT_TRUE(answer.Ready) << "the paint asked for takes the decode's picture";
    EXPECT_EQ(TagOf(answer.Result.Picture), 1);
    EXPECT_EQ(runs, 1);

    // The file changed: while the new decode runs, the place shows the earlier picture.
    answer = scheduler.Compose(&window, repaint, Key("b"), Work(2, &second, runs));
    EXPECT_FALSE(answer.Ready);
    EXPECT_EQ(TagOf(answer.StandIn), 1);
    // Another place has nothing of it.
    std::atomic<int> elsewhere{0};
    Gate never;
    EXPECT_TRUE(scheduler.Compose(&window, repaint, Key("c", "another place"), Work(3, &never, elsewhere))
                    .StandIn.Picture.isNull());
    never.Open();
    second.Open();
    EXPECT_TRUE(scheduler.Stop(1min));
}

TEST_F(DecodeSchedulerTest, PaintsOfThePictureBeingDecodedJoinIt)
{
    DecodeScheduler scheduler(0ms);
    std::atomic<int> runs{0};
    Gate gate;
    EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("a"), Work(1, &gate, runs)).Ready);
    gate.WaitUntilReached();
    for (int paint = 0; paint < 20; ++paint)
        EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("a"), Work(2, nullptr, runs)).Ready);
    EXPECT_EQ(scheduler.Pending(), 1);
    gate.Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return repaints >= 1; }));
    const DecodeScheduler::Answer answer = scheduler.Compose(&window, repaint, Key("a"), Work(3, nullptr, runs));
    ASSERT_TRUE(answer.Ready);
    EXPECT_EQ(TagOf(answer.Result.Picture), 1);
    EXPECT_EQ(runs, 1) << "one decode for all the paints";
    EXPECT_EQ(repaints, 1) << "one paint asked for";
}

TEST_F(DecodeSchedulerTest, AnotherPictureCancelsTheRunningDecodeAndOnlyTheLastWaits)
{
    DecodeScheduler scheduler(0ms);
    std::atomic<int> runsA{0}, runsB{0}, runsC{0};
    Gate a, b, c;
    // A library that cannot stop mid-picture: it ends only when its gate opens.
    EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("a"), Work(1, &a, runsA, false)).Ready);
    a.WaitUntilReached();
    EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("b"), Work(2, &b, runsB)).Ready);
    EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("c"), Work(3, &c, runsC)).Ready);
    EXPECT_EQ(scheduler.Pending(), 2) << "one running, one waiting";
    a.Open();
    c.WaitUntilReached();
    EXPECT_EQ(runsB, 0) << "a decode superseded before it started never runs";
    c.Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return repaints >= 1; }));
    // The cancelled decode's picture is never shown, not even as what was there before.
    const DecodeScheduler::Answer answer = scheduler.Compose(&window, repaint, Key("d"), Work(5, &b, runsA));
    EXPECT_FALSE(answer.Ready);
    EXPECT_EQ(TagOf(answer.StandIn), 3);
    b.Open();
    EXPECT_TRUE(scheduler.Stop(1min));
}

TEST_F(DecodeSchedulerTest, CancelledDecodeThatStopsLetsTheNextStartAtOnce)
{
    DecodeScheduler scheduler(0ms);
    std::atomic<int> runs{0};
    Gate never;
    EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("a"), Work(1, &never, runs)).Ready);
    never.WaitUntilReached();
    // The new picture's decode starts once the cancelled one gave up at its gate, and the paint
    // that asked for it (waiting as long as it takes here) gets it.
    scheduler.SetPatience(1min);
    const DecodeScheduler::Answer answer = scheduler.Compose(&window, repaint, Key("b"), Work(2, nullptr, runs));
    ASSERT_TRUE(answer.Ready);
    EXPECT_EQ(TagOf(answer.Result.Picture), 2);
}

TEST_F(DecodeSchedulerTest, EachWindowHasItsOwnDecodes)
{
    DecodeScheduler scheduler(0ms);
    const int otherWindow = 0;
    std::atomic<int> runs{0};
    Gate one, two;
    EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("a"), Work(1, &one, runs)).Ready);
    EXPECT_FALSE(scheduler.Compose(&otherWindow, repaint, Key("b"), Work(2, &two, runs)).Ready);
    one.WaitUntilReached();
    two.WaitUntilReached(); // both run at once: neither cancelled the other
    EXPECT_EQ(scheduler.Pending(), 2);
    one.Open();
    two.Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return repaints == 2; }));
}

TEST_F(DecodeSchedulerTest, FailuresAndExceptionsOfTheWorkAreItsResult)
{
    DecodeScheduler scheduler(1min);
    const struct
    {
        const char* Key;
        CompositionWork Work;
        GpStatus Status;
    } cases[] = {
        {"fails", [](const std::atomic<bool>&) { return Composition{UnknownImageFormat, "damaged", {}}; },
         UnknownImageFormat},
        {"no memory", [](const std::atomic<bool>&) -> Composition { throw std::bad_alloc(); }, OutOfMemory},
        {"throws", [](const std::atomic<bool>&) -> Composition { throw std::runtime_error("?"); }, GenericError},
    };
    std::atomic<int> runs{0};
    EXPECT_TRUE(scheduler.Compose(&window, repaint, Key("good"), Work(1, nullptr, runs)).Ready);
    for (const auto& each : cases) {
        const DecodeScheduler::Answer answer = scheduler.Compose(&window, repaint, Key(each.Key), each.Work);
        ASSERT_TRUE(answer.Ready) << each.Key;
        EXPECT_EQ(answer.Result.Status, each.Status) << each.Key;
        EXPECT_TRUE(answer.Result.Picture.Picture.isNull()) << each.Key;
    }
    // After a failure the place shows nothing while the next decode runs.
    Gate gate;
    scheduler.SetPatience(0ms);
    EXPECT_TRUE(scheduler.Compose(&window, repaint, Key("slow"), Work(2, &gate, runs)).StandIn.Picture.isNull());
    gate.Open();
}

TEST_F(DecodeSchedulerTest, StopCancelsAndBoundsTheWaitForALibraryThatCannotStop)
{
    std::atomic<int> runs{0};
    {
        DecodeScheduler scheduler(0ms);
        Gate gate;
        EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("a"), Work(1, &gate, runs)).Ready);
        gate.WaitUntilReached();
        EXPECT_TRUE(scheduler.Stop(1min)) << "a decode that stops when cancelled ends";
    }
    DecodeScheduler scheduler(0ms);
    Gate stuck;
    EXPECT_FALSE(scheduler.Compose(&window, repaint, Key("b"), Work(2, &stuck, runs, false)).Ready);
    stuck.WaitUntilReached();
    EXPECT_FALSE(scheduler.Stop(20ms)) << "the decode that cannot stop is left to end on its own";
    EXPECT_EQ(scheduler.Pending(), 0);
    stuck.Open();
    // Used again after the stop, with a worker of its own.
    scheduler.SetPatience(1min);
    const DecodeScheduler::Answer answer = scheduler.Compose(&window, repaint, Key("c"), Work(3, nullptr, runs));
    ASSERT_TRUE(answer.Ready);
    EXPECT_EQ(TagOf(answer.Result.Picture), 3);
    EXPECT_TRUE(scheduler.Stop(1min));
    QCoreApplication::processEvents();
    EXPECT_EQ(repaints, 0) << "a decode ended after the stop asks for no paint";
}

} // namespace

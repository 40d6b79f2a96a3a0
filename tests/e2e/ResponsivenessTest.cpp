// The window never waits on a decode: with a valid picture that takes seconds to decode, it
// answers pings and clicks within 0.1 s all along, shows the picture once the decode ends,
// shows a file swapped in meanwhile, lays and lifts the mosaic over what it shows, and ends at
// once with status 0 when closed. The bounds are the window's behaviour, measured from outside:
// a ping's answer (X11; sway sends no pings), and a click until the screen shows its effect,
// from the click to the start of the last read that did not show it yet.

#include "EndToEndFixture.h"
#include "FileOpens.h"
#include "SlowPicture.h"
#include "WaitUntil.h"

#include <chrono>
#include <filesystem>
#include <memory>

namespace {

using namespace std::chrono_literals;

// How long the window may take to answer.
constexpr auto AnswerBound = 100ms;
// How long closing may take to end the program.
constexpr auto ExitBound = 500ms;
// Only a bound for a decode that never ends: the wait ends when the picture shows.
constexpr auto DecodeTimeout = std::chrono::seconds(240);

template <class Desktop> class ResponsivenessTest : public EndToEndTest<Desktop>
{
protected:
    // Puts the slow picture in the run folder, starts the program, and waits until its first
    // decode has begun, with the pings running from then on.
    void StartOnTheSlowPicture()
    {
        PutPicture(this->run, MakeSlowPicture());
        opens = std::make_unique<FileOpens>(this->run / "dogs018.jpg");
        this->desktop->Start(this->run);
        pings = this->desktop->WatchPings();
        ASSERT_TRUE(WaitUntil(60s, [&] { return opens->Count() >= 1; })) << "the program never opened its picture";
    }

    QImage SlowPanel() const { return SlowPictureAt(this->Screen().panel.size()); }

    // Clicks at `inClient` and waits until the client shows what `shows` holds for; tells how
    // long that took at least, or fails when it never did.
    std::chrono::milliseconds ClickUntil(QPoint inClient, const std::function<bool(const QImage&)>& shows,
                                         AwaitedPicture& shown) const
    {
        this->desktop->Click(inClient);
        const auto clicked = std::chrono::steady_clock::now();
        shown = this->desktop->WaitForClient(shows, DecodeTimeout);
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::max(shown.notBefore, clicked) - clicked);
    }

    void ExpectPingsAnswered() const
    {
        if (pings) {
            EXPECT_LE(pings->LongestUnanswered(), AnswerBound)
                << "the longest wait for an answer to a ping; " << pings->Answered() << " answered";
        }
    }

    std::unique_ptr<FileOpens> opens;
    std::unique_ptr<PingWatch> pings;
};

TYPED_TEST_SUITE(ResponsivenessTest, Desktops, DesktopNames);

TYPED_TEST(ResponsivenessTest, TheWindowAnswersThroughoutADecodeAndShowsThePictureWhenItEnds)
{
    this->StartOnTheSlowPicture();
    const auto shown = this->WaitForPicture(this->SlowPanel(), DecodeTimeout);
    EXPECT_TRUE(shown.met) << "the slow picture never showed";
    this->ExpectPingsAnswered();
}

// The swapped picture needs a decode of its own, short but no answer of the window's: its time
// is held against the slow decode's, measured after it in the same case, not against the bound.
// Waiting for the slow decode to end first takes almost all of that; superseding it, a sliver.
TYPED_TEST(ResponsivenessTest, AFileSwappedDuringADecodeShowsTheNewOne)
{
    this->StartOnTheSlowPicture();
    const QImage swapped =
        StretchedFile(PutPicture(this->run, MakePattern(FirstPictureSize, 10)), this->Screen().panel.size());
    // YES paints anew, and the paint reads the file as it is now.
    AwaitedPicture shown;
    const auto took = this->ClickUntil(Layout::YesButton.center(), [&](const QImage& client) {
        return MeanAbsoluteDifference(this->PanelOf(client), swapped) < PictureTolerance;
    }, shown);
    ASSERT_TRUE(shown.met) << "the swapped picture never showed";
    EXPECT_EQ(Differences(this->PanelOf(shown.image),
                          this->PanelOf(WithMosaic(shown.image, this->Screen().mosaicArea, this->Screen().mosaicBlock))),
              "")
        << "YES's mosaic is not over the swapped picture";
    this->ExpectPingsAnswered();

    // The slow picture once more, and how long its decode takes from NO to its showing.
    PutPicture(this->run, MakeSlowPicture());
    AwaitedPicture slow;
    const auto slowDecode = this->ClickUntil(Layout::NoButton.center(), [&](const QImage& client) {
        return MeanAbsoluteDifference(this->PanelOf(client), this->SlowPanel()) < PictureTolerance;
    }, slow);
    ASSERT_TRUE(slow.met) << "the slow picture never showed";
    EXPECT_LT(took, slowDecode / 2) << "from YES to the swapped picture, against " << slowDecode.count()
                                    << " ms of the slow picture's decode";
}

TYPED_TEST(ResponsivenessTest, YesAndNoDuringADecodeLayTheMosaicOverWhatIsShown)
{
    const LayoutOnScreen screen = this->Screen();
    this->StartOnTheSlowPicture();
    const auto first = this->WaitForPicture(this->SlowPanel(), DecodeTimeout);
    ASSERT_TRUE(first.met) << "the slow picture never showed";
    const QImage plain = this->PanelOf(first.image);
    const QImage withMosaic = this->PanelOf(WithMosaic(first.image, screen.mosaicArea, screen.mosaicBlock));
    ASSERT_NE(plain, withMosaic) << "the mosaic over the slow picture looks like the picture";
    this->pings = this->desktop->WatchPings();

    // Each press paints anew, and each paint decodes the file anew: YES begins a decode of
    // seconds, and NO comes while it runs.
    const int opened = this->opens->Count();
    AwaitedPicture shown;
    const auto yes = this->ClickUntil(Layout::YesButton.center(),
                                      [&](const QImage& client) { return this->PanelOf(client) == withMosaic; }, shown);
    ASSERT_TRUE(shown.met) << "YES laid no mosaic: " << Differences(this->PanelOf(shown.image), withMosaic);
    EXPECT_LE(yes, AnswerBound) << "from YES to its mosaic";
    const auto no = this->ClickUntil(Layout::NoButton.center(),
                                     [&](const QImage& client) { return this->PanelOf(client) == plain; }, shown);
    ASSERT_TRUE(shown.met) << "NO left the mosaic on: " << Differences(this->PanelOf(shown.image), plain);
    EXPECT_LE(no, AnswerBound) << "from NO to the plain picture";
    EXPECT_GT(this->opens->Count(), opened) << "YES began no decode";
    this->ExpectPingsAnswered();
}

TYPED_TEST(ResponsivenessTest, ClosingDuringADecodeEndsAtOnceWithStatusZero)
{
    this->StartOnTheSlowPicture();
    this->desktop->Close();
    const auto closed = std::chrono::steady_clock::now();
    const auto ending = this->desktop->Program().WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still running 60 s after the window was closed";
    EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed), ExitBound);
    EXPECT_TRUE(ending->exited && ending->code == 0) << ending->Describe();
}

} // namespace

// The cases that hold on every desktop, written once against DesktopSession and run on each:
// the real program in Xvfb with openbox and in sway, driven as a user drives it, checked on the
// pixels the display server shows. The cases that only one desktop has are in
// X11EndToEndTest.cpp and WaylandEndToEndTest.cpp.

#include "EndToEndFixture.h"
#include "HeifJxlWriters.h"
#include "ImageFixtures.h"

#include <QBuffer>
#include <QImageWriter>

#include <filesystem>
#include <string>

namespace {

// The mean difference of horizontally neighbouring pixels, over every channel: large where the
// picture has detail at the screen's own pixels, near 0 where it was drawn coarser and enlarged.
double NeighbourContrast(const QImage& picture)
{
    double sum = 0;
    long count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 1; x < picture.width(); ++x) {
            const QRgb a = picture.pixel(x - 1, y), b = picture.pixel(x, y);
            sum += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b));
            count += 3;
        }
    return count == 0 ? 0 : sum / static_cast<double>(count);
}

} // namespace

template <class Desktop> using DesktopTest = EndToEndTest<Desktop>;
TYPED_TEST_SUITE(DesktopTest, Desktops, DesktopNames);

TYPED_TEST(DesktopTest, ThePanelShowsTheWholePictureStretched)
{
    const std::filesystem::path file = PutPicture(this->run, MakePattern(FirstPictureSize, 1));
    const QImage expected = StretchedFile(file, this->Screen().panel.size());
    this->desktop->Start(this->run);
    const auto shown = this->WaitForPicture(expected);
    EXPECT_EQ(shown.image.size(), this->Screen().clientSize) << "the client area in screen pixels";
    EXPECT_EQ(PanelShowing(shown.image, this->Screen().panel, expected), "") << "shown: " << shown.met;
    EXPECT_EQ(this->desktop->ProgramLog(), "") << "the program printed while it ran";
}

TYPED_TEST(DesktopTest, PictureIsComposedAtTheScreensOwnPixels)
{
    const LayoutOnScreen screen = this->Screen();
    // Columns one screen pixel wide, dark and light in turn, exactly as many as the panel has.
    QImage stripes(screen.panel.size(), QImage::Format_RGB32);
    for (int y = 0; y < stripes.height(); ++y)
        for (int x = 0; x < stripes.width(); ++x)
            stripes.setPixel(x, y, x % 2 == 0 ? qRgb(30, 30, 30) : qRgb(225, 225, 225));
    const std::filesystem::path file = PutPicture(this->run, stripes);
    this->desktop->Start(this->run);

    const auto shown = this->WaitForPicture(StretchedFile(file, screen.panel.size()));
    ASSERT_TRUE(shown.met) << "the picture never showed";
    // Drawn at the logical size and enlarged, neighbouring screen pixels would pair up or blur.
    EXPECT_GT(NeighbourContrast(shown.image.copy(screen.panel)), 120.0);
}

TYPED_TEST(DesktopTest, YesLaysTheMosaicAndNoTakesItAway)
{
    const LayoutOnScreen screen = this->Screen();
    const std::filesystem::path file = PutPicture(this->run, MakePattern(FirstPictureSize, 2));
    this->desktop->Start(this->run);
    const auto initial = this->WaitForPicture(StretchedFile(file, screen.panel.size()));
    ASSERT_TRUE(initial.met) << "the picture never showed";
    const QImage before = initial.image;
    // Clicking moves the keyboard focus between the buttons, which they draw; all else stays.
    const QRegion buttons = QRegion(screen.yesButton) + QRegion(screen.noButton);
    auto mosaicChanged = [&](const QImage& client) {
        return client.copy(screen.mosaicArea) != before.copy(screen.mosaicArea);
    };

    this->desktop->Click(Layout::YesButton.center());
    const auto mosaic = this->desktop->WaitForClient(mosaicChanged);
    ASSERT_TRUE(mosaic.met) << "YES changed nothing in the mosaic's area";
    EXPECT_EQ(Differences(mosaic.image, WithMosaic(before, screen.mosaicArea, screen.mosaicBlock), buttons), "");

    this->desktop->Click(Layout::NoButton.center());
    const auto restored = this->desktop->WaitForClient([&](const QImage& client) { return this->PanelOf(client) == this->PanelOf(before); });
    EXPECT_EQ(Differences(restored.image, before, buttons), "") << "after NO";

    this->desktop->Click(Layout::YesButton.center());
    const auto again = this->desktop->WaitForClient(mosaicChanged);
    EXPECT_EQ(Differences(this->PanelOf(again.image), this->PanelOf(mosaic.image)), "") << "YES, NO, YES";

    EXPECT_TRUE(this->desktop->Program().Running());
}

TYPED_TEST(DesktopTest, TabAndSpacePressTheButtons)
{
    const LayoutOnScreen screen = this->Screen();
    const std::filesystem::path file = PutPicture(this->run, MakePattern(FirstPictureSize, 3));
    this->desktop->Start(this->run);
    const auto initial = this->WaitForPicture(StretchedFile(file, screen.panel.size()));
    ASSERT_TRUE(initial.met) << "the picture never showed";
    const QImage plain = this->PanelOf(initial.image);
    const QImage withMosaic = this->PanelOf(WithMosaic(initial.image, screen.mosaicArea, screen.mosaicBlock));
    ASSERT_TRUE(this->desktop->Focus());

    auto tabAndSpace = [&](const QImage& awaited) {
        this->desktop->PressKey(DesktopSession::Key::Tab);
        this->desktop->PressKey(DesktopSession::Key::Space);
        return this->desktop->WaitForClient([&](const QImage& client) { return this->PanelOf(client) == awaited; });
    };
    // Where the focus starts is the form's business. A click on NO puts it there and leaves the
    // picture plain, so that every press below changes what the panel shows; the program takes
    // the click before the keys, in the order the display server sent them.
    this->desktop->Click(Layout::NoButton.center());
    auto pressed = tabAndSpace(withMosaic);
    ASSERT_EQ(Differences(this->PanelOf(pressed.image), withMosaic), "") << "Tab, Space after NO did not press YES";
    // The next Tab goes back to NO, and the one after it to YES again.
    pressed = tabAndSpace(plain);
    EXPECT_EQ(Differences(this->PanelOf(pressed.image), plain), "") << "Tab, Space after YES did not press NO";
    pressed = tabAndSpace(withMosaic);
    EXPECT_EQ(Differences(this->PanelOf(pressed.image), withMosaic), "") << "Tab, Space after NO did not press YES";
}

TYPED_TEST(DesktopTest, ShownAgainTheWindowShowsThePictureNowOnDisk)
{
    const QSize panel = this->Screen().panel.size();
    const QImage first = StretchedFile(PutPicture(this->run, MakePattern(FirstPictureSize, 4)), panel);
    this->desktop->Start(this->run);
    ASSERT_TRUE(this->WaitForPicture(first).met) << "the first picture never showed";

    const QImage second = StretchedFile(PutPicture(this->run, MakePattern(SecondPictureSize, 5)), panel);
    ASSERT_GT(MeanAbsoluteDifference(first, second), 4 * PictureTolerance) << "the two pictures look alike";
    // Nothing paints while the window stays as it is: the file's change alone shows nothing.
    EXPECT_LT(MeanAbsoluteDifference(this->PanelOf(this->desktop->GrabClient()), first), PictureTolerance)
        << "painted anew before it was shown again";

    // Hidden and shown again: the window is exposed anew and paints what the file holds now.
    ASSERT_TRUE(this->desktop->HideAndShowAgain());
    const auto shown = this->WaitForPicture(second);
    EXPECT_LT(MeanAbsoluteDifference(this->PanelOf(shown.image), second), PictureTolerance) << "shown: " << shown.met;
    EXPECT_GT(MeanAbsoluteDifference(this->PanelOf(shown.image), first), 2 * PictureTolerance) << "still the first picture";
}

TYPED_TEST(DesktopTest, WithoutThePictureThePanelIsWhiteAndTheButtonsStillWork)
{
    const LayoutOnScreen screen = this->Screen();
    this->desktop->Start(this->run);
    const auto white = this->WaitForWhite();
    EXPECT_TRUE(white.met) << CountOtherThan(white.image, screen.panel, 0xffffff) << " pixels of the panel are not white";

    this->desktop->Click(Layout::YesButton.center());
    // YES did take: once the picture is there, the next paint lays the mosaic over it.
    const QImage expected = StretchedFile(PutPicture(this->run, MakePattern(FirstPictureSize, 6)), screen.panel.size());
    ASSERT_TRUE(this->desktop->HideAndShowAgain());
    const auto mosaic = this->WaitForPicture(expected);
    ASSERT_TRUE(mosaic.met) << "the picture never showed";
    ASSERT_TRUE(this->desktop->Program().Running()) << "the program ended after YES";

    this->desktop->Click(Layout::NoButton.center());
    const auto plain = this->desktop->WaitForClient([&](const QImage& client) { return this->PanelOf(client) != this->PanelOf(mosaic.image); });
    EXPECT_LT(MeanAbsoluteDifference(this->PanelOf(plain.image), expected), PictureTolerance);
    EXPECT_EQ(Differences(this->PanelOf(mosaic.image), this->PanelOf(WithMosaic(plain.image, screen.mosaicArea, screen.mosaicBlock))), "")
        << "the mosaic that YES left on";

    // With the picture gone again, the next paint (YES's) is white once more.
    std::filesystem::remove(this->run / "dogs018.jpg");
    this->desktop->Click(Layout::YesButton.center());
    const auto whiteAgain = this->WaitForWhite();
    EXPECT_TRUE(whiteAgain.met) << CountOtherThan(whiteAgain.image, screen.panel, 0xffffff)
                                << " pixels of the panel are not white after YES without the picture";
    EXPECT_TRUE(this->desktop->Program().Running());
}

// Damaged pictures of every format, shown one after another, each leave the panel white, and
// the program prints nothing over its whole run: no decoder library writes to its output, and
// neither does Qt as it starts.
TYPED_TEST(DesktopTest, DamagedPicturesOfEveryFormatPaintWhiteAndPrintNothing)
{
    const QImage expected = StretchedFile(PutPicture(this->run, MakePattern(FirstPictureSize, 7)), this->Screen().panel.size());
    this->desktop->Start(this->run);
    ASSERT_TRUE(this->WaitForPicture(expected).met) << "the first picture never showed";

    for (const char* format : {"tiff", "png", "gif", "webp", "jpeg", "bmp", "heic", "avif", "jxl"}) {
        QByteArray bytes;
        const std::string name = format;
        if (name == "gif") {
            bytes = EncodeGif({MakePattern(FirstPictureSize, 8)});
        } else if (name == "heic" || name == "avif") {
            bytes = EncodeHeif(MakePattern(FirstPictureSize, 8),
                               {name == "avif" ? heif_compression_AV1 : heif_compression_HEVC});
        } else if (name == "jxl") {
            bytes = EncodeJxl(MakePattern(FirstPictureSize, 8));
        } else {
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            ASSERT_TRUE(QImageWriter(&buffer, format).write(MakePattern(FirstPictureSize, 8))) << format;
        }
        // Cut in the middle of its data, and with a run of bytes flipped before the cut.
        QByteArray damaged = bytes.left(bytes.size() * 6 / 10);
        for (qsizetype at = damaged.size() / 2; at < damaged.size() / 2 + 16; ++at)
            damaged[at] = static_cast<char>(~damaged[at]);
        // Each damaged file follows a picture, so that its white is a change the wait can see.
        ASSERT_TRUE(this->WaitForPicture(expected).met) << "the picture before the damaged " << format;
        PutPicture(this->run, damaged);
        ASSERT_TRUE(this->desktop->HideAndShowAgain()) << format;
        const auto white = this->WaitForWhite();
        EXPECT_TRUE(white.met) << "a damaged " << format << " drew "
                               << CountOtherThan(white.image, this->Screen().panel, 0xffffff) << " pixels";
        PutPicture(this->run, MakePattern(FirstPictureSize, 7));
        ASSERT_TRUE(this->desktop->HideAndShowAgain()) << format;
    }
    ASSERT_TRUE(this->desktop->Program().Running());
    EXPECT_EQ(this->desktop->ProgramLog(), "") << "the program printed while it ran";
}

TYPED_TEST(DesktopTest, ClosingTheWindowEndsWithStatusZero)
{
    const QImage expected = StretchedFile(PutPicture(this->run, MakePattern(FirstPictureSize, 8)), this->Screen().panel.size());
    this->desktop->Start(this->run);
    ASSERT_TRUE(this->WaitForPicture(expected).met) << "the picture never showed";

    this->desktop->Close();
    const auto ending = this->desktop->Program().WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still running 60 s after the window was closed";
    EXPECT_TRUE(ending->exited && ending->code == 0) << ending->Describe();
}

// The picture panel in a real (offscreen) window: when it paints, and what its pixels are.

#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "ImageFixtures.h"
#include "MyPanelTestPeer.h"
#include "PictureChecks.h"
#include "ProgramForm.h"
#include "WidgetDriver.h"

#include "framework/Exception.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QScreen>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <functional>

namespace {

// Counts the paints of the window it watches.
class PaintCounter : public QObject
{
public:
    int Paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* Event) override
    {
        if (Event->type() == QEvent::Paint)
            ++Paints;
        return false;
    }
};

// Four vertical bands of colour over a top half and a bottom half: 64 x 16, so that drawing it
// into 320 x 240 stretches it five times across and fifteen times down.
QImage BandedPicture(bool inverted = false)
{
    const QRgb colours[2][4] = {{qRgb(200, 30, 30), qRgb(30, 200, 30), qRgb(30, 30, 200), qRgb(220, 220, 40)},
                                {qRgb(20, 20, 20), qRgb(240, 120, 0), qRgb(0, 160, 160), qRgb(150, 0, 150)}};
    QImage picture(64, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 64; ++x)
            picture.setPixel(x, y, colours[(y < 8) != inverted ? 0 : 1][x / 16]);
    return picture;
}

bool Near(QRgb a, QRgb b, int tolerance = 8)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
           std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

class MyPanel : public testing::Test
{
protected:
    void SetUp() override
    {
        // Every paint's pixels are checked, whatever the machine's load: a paint waits for its
        // picture however long the decode takes.
        GdiplusDecodeOptions::SetPaintPatience(std::chrono::minutes(1));
        ASSERT_TRUE(folder.isValid());
        panel = program.Panel;
        ASSERT_NE(panel, nullptr) << "FormCreate put no picture panel on the form";
        panel->Widget()->installEventFilter(&counter);
        program.Form.Show();

        ASSERT_TRUE(WaitUntilExposed(*program.Form.Widget())) << "the form's window was never exposed";
        Settle();
    }
    void TearDown() override
    {
        GdiplusDecodeOptions::SetPaintPatience(std::chrono::milliseconds(50));
        EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 0) << "an image outlived the paint";
        EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 0) << "a graphics context outlived the paint";
    }

    // Lets every pending repaint happen.
    static void Settle()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::processEvents();
        }
    }

    // The panel's pixels as it paints them now.
    QImage Grab() { return panel->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The panel's pixels as its last paint left them on the screen.
    QImage Shown()
    {
        QWidget* widget = panel->Widget();
        const QPoint at = widget->mapTo(widget->window(), QPoint(0, 0));
        return widget->screen()
            ->grabWindow(widget->window()->winId(), at.x(), at.y(), widget->width(), widget->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    // Writes the picture as a PNG under the name and puts it in place in one step, as a program
    // that saves over a file would.
    String Write(const QImage& picture, const QString& name = "picture.png")
    {
        const QString path = folder.filePath(name);
        const QString temporary = path + ".new";
        EXPECT_TRUE(picture.save(temporary, "PNG"));
        EXPECT_EQ(std::rename(temporary.toLocal8Bit().constData(), path.toLocal8Bit().constData()), 0);
        return path;
    }

    GdiplusSession gdiplus;
    QTemporaryDir folder;
    PaintCounter counter;
    ProgramForm program; // the panel as FormCreate sets it up
    TMyPanel* panel = nullptr; // owned by the form
};

TEST_F(MyPanel, StartsWithAnEmptyRectangleBlockSizeEightAndNoPath)
{
    const TMyPanel fresh(nullptr); // before FormCreate gives it its path
    EXPECT_TRUE(EqualRect(fresh.MosaicRect(), TRect{0, 0, 0, 0}));
    EXPECT_EQ(fresh.MosaicSize(), 8);
    EXPECT_TRUE(fresh.ImageFilePath().isEmpty());
}

TEST_F(MyPanel, RepaintsOnlyForWritesThatChangeSomethingAndForEveryPathWrite)
{
    panel->SetImageFilePath(Write(BandedPicture()));
    Settle();
    ASSERT_GE(counter.Paints, 1) << "the shown panel never painted";

    struct Step
    {
        const char* what;
        std::function<void()> write;
        int paints;
    };
    const Step steps[] = {
        {"the same rectangle", [&] { panel->SetMosaicRect(TRect{0, 0, 0, 0}); }, 0},
        {"the same block size", [&] { panel->SetMosaicSize(8); }, 0},
        {"the same path", [&] { panel->SetImageFilePath(panel->ImageFilePath()); }, 1},
        {"size then rectangle in one turn",
         [&] {
             panel->SetMosaicSize(10);
             panel->SetMosaicRect(TRect{40, 60, 160, 150});
         },
         1},
        {"the same rectangle again", [&] { panel->SetMosaicRect(TRect{40, 60, 160, 150}); }, 0},
        {"a thousand writes in one turn",
         [&] {
             for (int i = 0; i < 1000; ++i) {
                 panel->SetMosaicSize(2 + i % 7);
                 panel->SetMosaicRect(TRect{i % 50, 0, 100, 100});
                 panel->Invalidate();
             }
         },
         1},
    };
    for (const Step& step : steps) {
        counter.Paints = 0;
        step.write();
        Settle();
        EXPECT_EQ(counter.Paints, step.paints) << step.what;
    }
}

TEST_F(MyPanel, StoresEveryValueUnchecked)
{
    panel->SetMosaicSize(-3);
    EXPECT_EQ(panel->MosaicSize(), -3);
    panel->SetMosaicRect(TRect{50, 40, 10, 5});
    EXPECT_TRUE(EqualRect(panel->MosaicRect(), TRect{50, 40, 10, 5}));
    panel->SetImageFilePath("no/such/dir/../x.jpg");
    EXPECT_EQ(panel->ImageFilePath(), "no/such/dir/../x.jpg");
}

TEST_F(MyPanel, StretchesThePictureOverTheWholeClientArea)
{
    const QImage picture = BandedPicture();
    panel->SetImageFilePath(Write(picture));
    const QImage shown = Grab();
    ASSERT_EQ(shown.size(), QSize(320, 240));
    // Each band is 80 pixels wide and each half 120 high: sample well inside each, away from the
    // blend that smooth enlarging gives at the edges between bands, and the corners, which must
    // be the picture's and not the panel's frame or background.
    for (int half = 0; half < 2; ++half)
        for (int band = 0; band < 4; ++band) {
            const QRgb expected = picture.pixel(band * 16 + 8, half * 8 + 4);
            for (const QPoint p : {QPoint(band * 80 + 40, half * 120 + 60), QPoint(band * 80 + 15, half * 120 + 20),
                                   QPoint(band * 80 + 65, half * 120 + 100)})
                EXPECT_TRUE(Near(shown.pixel(p), expected)) << "band " << band << ", half " << half << " at "
                                                            << p.x() << ", " << p.y() << ": " << std::hex
                                                            << shown.pixel(p) << " for " << expected;
        }
    EXPECT_TRUE(Near(shown.pixel(0, 0), picture.pixel(0, 0)));
    EXPECT_TRUE(Near(shown.pixel(319, 239), picture.pixel(63, 15)));
}

TEST_F(MyPanel, MosaicIsTheFilterAppliedToThePlainPicture)
{
    QImage noise(97, 61, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 37 + y * 11) % 256, (x * x + y * 3) % 256, (x * y) % 256));
    panel->SetImageFilePath(Write(noise));
    const QImage plain = Grab();

    // The same picture through the filter on its own.
    TBitmap expected;
    expected.SetPixelFormat(pf32bit);
    expected.SetSize(320, 240);
    for (int y = 0; y < 240; ++y)
        std::memcpy(expected.ScanLine(y), plain.constScanLine(y), 320 * 4);
    const TRect area{40, 60, 160, 150};
    TMyPanelTestPeer::ApplyMosaic(&expected, area, 10);

    panel->SetMosaicSize(10);
    panel->SetMosaicRect(area);
    const QImage mosaic = Grab();
    int changed = 0;
    for (int y = 0; y < 240; ++y) {
        const auto* shown = reinterpret_cast<const QRgb*>(mosaic.constScanLine(y));
        const auto* wanted = reinterpret_cast<const QRgb*>(expected.ScanLine(y));
        const auto* before = reinterpret_cast<const QRgb*>(plain.constScanLine(y));
        for (int x = 0; x < 320; ++x) {
            ASSERT_EQ(shown[x] & 0xFFFFFF, wanted[x] & 0xFFFFFF) << "at " << x << ", " << y;
            changed += (shown[x] & 0xFFFFFF) != (before[x] & 0xFFFFFF);
        }
    }
    EXPECT_GT(changed, 120 * 90 / 2) << "the mosaic hardly changed anything";

    // A block size below 2 shows the plain picture, and so does an empty rectangle again.
    panel->SetMosaicSize(1);
    EXPECT_EQ(Grab(), plain);
    panel->SetMosaicSize(10);
    panel->SetMosaicRect(TRect{0, 0, 0, 0});
    EXPECT_EQ(Grab(), plain);
}

TEST_F(MyPanel, ShowsTheFileAsItIsAtEachPaint)
{
    const String path = Write(BandedPicture(), "swap.png");
    panel->SetImageFilePath(path);
    const QImage first = Grab();
    EXPECT_TRUE(Near(first.pixel(40, 60), qRgb(200, 30, 30)));

    Write(BandedPicture(true), "swap.png");
    panel->SetImageFilePath(path);
    Settle();
    EXPECT_TRUE(Near(Grab().pixel(40, 60), qRgb(20, 20, 20))) << "the panel kept the old picture";
}

// A paint that cannot wait for its picture's decode shows what the panel showed there before
// (white when nothing was), with the mosaic of the moment, and the panel paints again with the
// picture once the decode ends. A paint that waits no time at all never has its picture yet.
TEST_F(MyPanel, PaintThatCannotWaitForTheDecodeShowsTheEarlierPictureAndRepaintsWhenItEnds)
{
    const String path = Write(BandedPicture(), "slow.png");
    panel->SetImageFilePath(path);
    const QImage plain = Grab();
    panel->SetMosaicSize(10);
    panel->SetMosaicRect(TRect{40, 60, 160, 150});
    const QImage mosaic = Grab();
    panel->SetMosaicRect(TRect{0, 0, 0, 0});
    ASSERT_EQ(Grab(), plain);

    GdiplusDecodeOptions::SetPaintPatience(std::chrono::milliseconds(0));
    EXPECT_EQ(Grab(), plain) << "the earlier picture stands in";
    panel->SetMosaicRect(TRect{40, 60, 160, 150});
    EXPECT_EQ(Grab(), mosaic) << "the mosaic is laid over what stands in at once";
    panel->SetMosaicRect(TRect{0, 0, 0, 0});
    EXPECT_EQ(Grab(), plain);

    // A new picture in the same place: the old one stands in until its header is read and it is
    // decoded, and the panel's own paints, asked for when each ends, then show it.
    Write(BandedPicture(true), "slow.png");
    EXPECT_EQ(Grab(), plain);
    const auto newShown = [&] { return Near(Shown().pixel(40, 60), qRgb(20, 20, 20)); };
    for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !newShown() && std::chrono::steady_clock::now() < deadline;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    EXPECT_TRUE(newShown()) << "the decode's end asked for no paint";

    // Nothing was shown in a place of its own: white while its decode runs.
    panel->SetImageFilePath(Write(BandedPicture(), "elsewhere.png"));
    const QImage first = Grab();
    EXPECT_TRUE(std::all_of(reinterpret_cast<const QRgb*>(first.constBits()),
                            reinterpret_cast<const QRgb*>(first.constBits()) + 320 * 240,
                            [](QRgb Pixel) { return (Pixel & 0xFFFFFF) == 0xFFFFFF; }))
        << "a place with no earlier picture is white";
    GdiplusDecodeOptions::SetPaintPatience(std::chrono::minutes(1));
    EXPECT_EQ(Grab(), plain);
}

TEST_F(MyPanel, ResolvesARelativePathAgainstTheCurrentFolderAtEachPaint)
{
    Write(BandedPicture(), "dogs018.jpg.png");
    const QString before = QDir::currentPath();
    panel->SetImageFilePath("dogs018.jpg.png");
    QDir::setCurrent(folder.path());
    const QImage inFolder = Grab();
    QDir::setCurrent(QDir::rootPath());
    const QImage elsewhere = Grab();
    QDir::setCurrent(before);
    EXPECT_TRUE(Near(inFolder.pixel(40, 60), qRgb(200, 30, 30)));
    EXPECT_TRUE(AllWhite(elsewhere));
}

// Whatever lies at the path, the panel paints white (white blocks with the mosaic on), quietly.
TEST_F(MyPanel, BadFilesShowWhite)
{
    for (const BadFile kind : AllBadFiles) {
        if (kind == BadFile::Unreadable && geteuid() == 0)
            continue; // permissions do not stop root
        SCOPED_TRACE(BadFileName(kind));
        const std::string path = WriteBadFile(folder.path().toStdString(), kind);
        panel->SetMosaicRect(TRect{0, 0, 0, 0});
        panel->SetImageFilePath(String::fromStdString(path));
        EXPECT_TRUE(AllWhite(Grab()));
        panel->SetMosaicSize(10);
        panel->SetMosaicRect(TRect{40, 60, 160, 150});
        EXPECT_TRUE(AllWhite(Grab()));
        EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 0);
        EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 0);
    }
    panel->SetImageFilePath("");
    EXPECT_TRUE(AllWhite(Grab())) << "the empty path";
}

TEST_F(MyPanel, ReleasesEverythingWhenTheSurfaceCannotBeMade)
{
    TMyPanel lonely(nullptr); // never shown, so only the surface is that large
    lonely.SetImageFilePath(Write(BandedPicture()));
    lonely.SetBounds(0, 0, 1 << 30, 1 << 30);
    EXPECT_THROW(TMyPanelTestPeer::Paint(lonely), EOutOfResources);
    EXPECT_EQ(GdiplusDiagnostics::LiveImages(), 0);
    EXPECT_EQ(GdiplusDiagnostics::LiveGraphics(), 0);
}

} // namespace

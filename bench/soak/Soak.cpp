// A soak of the picture panel: 10 000 paints of a real TMyPanel in an off-screen window while the
// file at its path is swapped, by atomic rename, between valid pictures of every format and size
// (one a 3000 x 2000 JPEG) and broken files, with the mosaic on every other paint.
//
// It prints the resident memory after a warm-up of 100 paints and at the end, and fails (exit
// status 1) when it grew by 1 MiB or more, when an image or a graphics context is alive after
// any paint, or when a paint shows anything but the file's picture or a white panel.
//
//   Soak [PAINTS]      10 000 unless given

#include "gdiplus/DecodeOptions.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "ImageFixtures.h"
#include "PictureChecks.h"
#include "Unit1.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int WarmUpPaints = 100;
constexpr long GrowthLimitKilobytes = 1024;
constexpr TRect MosaicArea{40, 60, 160, 150};

// A panel that counts its paints.
class CountingPanel : public TMyPanel
{
public:
    using TMyPanel::TMyPanel;
    long Paints = 0;

protected:
    void Paint() override
    {
        ++Paints;
        TMyPanel::Paint();
    }
};

struct SoakFile
{
    std::string name;
    QByteArray bytes;
    bool picture; // a valid picture, which shows; otherwise the panel stays white
    long shown = 0;
};

long ResidentKilobytes()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

QByteArray ReadBack(const std::string& Path)
{
    QFile file(QString::fromStdString(Path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::vector<SoakFile> MakeFiles(const std::string& Folder)
{
    std::vector<SoakFile> files = {
        {"large.jpg", EncodePicture(DetailedPicture(3000, 2000), "jpeg", 85), true},
        {"progressive.jpg", EncodePicture(QuadrantPicture(640, 480), "jpeg", 90, true), true},
        {"opaque.png", EncodePicture(QuadrantPicture(400, 300), "png"), true},
        {"picture.bmp", EncodePicture(QuadrantPicture(320, 240), "bmp"), true},
        {"picture.gif", EncodePicture(QuadrantPicture(200, 150), "gif"), true},
        {"picture.ico", EncodePicture(QuadrantPicture(64, 64), "ico"), true},
        {"picture.tiff", EncodePicture(QuadrantPicture(300, 200), "tiff"), true},
        {"picture.webp", EncodePicture(QuadrantPicture(500, 400), "webp"), true},
        {"tall.png", EncodePicture(QuadrantPicture(30, 900), "png"), true},
    };
    for (const BadFile kind : {BadFile::JpegCutInData, BadFile::Text, BadFile::Empty, BadFile::JpegHugeHeader,
                               BadFile::PngHugeHeader, BadFile::JpegFlippedBytes}) {
        const std::string path = WriteBadFile(Folder, kind);
        files.push_back({BadFileName(kind), path.empty() ? QByteArray() : ReadBack(path), false});
        if (path.empty())
            files.back().name.clear(); // could not be made: reported below
    }
    return files;
}

// Puts Bytes at Path in one step, as an editor saving a picture does.
bool Swap(const std::string& Path, const QByteArray& Bytes)
{
    const std::string next = Path + ".next";
    return WriteBytes(next, Bytes) && std::rename(next.c_str(), Path.c_str()) == 0;
}

// None of the soak's pictures has white in it: a picture that showed leaves no white pixel
// outside the frame the panel draws at its edge.
bool NoWhiteInside(const QImage& Image)
{
    for (int y = 2; y < Image.height() - 2; y += 7) {
        const auto* row = reinterpret_cast<const QRgb*>(Image.constScanLine(y));
        for (int x = 2; x < Image.width() - 2; x += 7)
            if ((row[x] & 0xFFFFFFu) == 0xFFFFFFu)
                return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    const long paints = argc > 1 ? std::atol(argv[1]) : 10000;
    if (paints <= 0) {
        std::fprintf(stderr, "usage: Soak [PAINTS]\n");
        return 2;
    }

    const GdiplusSession gdiplus;

    // Each paint waits for its picture, however long its decode takes: that is what is measured.

    GdiplusDecodeOptions::SetPaintPatience(std::chrono::hours(1));
    QTemporaryDir folder;
    if (gdiplus.Status() != Ok || !folder.isValid()) {
        std::fprintf(stderr, "Soak: cannot start the imaging calls or make a folder\n");
        return 2;
    }
    std::vector<SoakFile> files = MakeFiles(folder.path().toStdString());
    for (const SoakFile& file : files)
        if (file.name.empty() || (file.picture && file.bytes.isEmpty())) {
            std::fprintf(stderr, "Soak: cannot make the file %s\n", file.name.c_str());
            return 2;
        }
    const std::string path = folder.filePath("dogs018.jpg").toStdString();

    TPanel host(nullptr);
    host.SetBounds(0, 0, 330, 250);
    host.Widget()->show();
    auto* panel = new CountingPanel(&host);
    panel->SetParent(&host);
    panel->SetBounds(5, 5, 320, 240);
    panel->SetMosaicSize(10);
    panel->SetImageFilePath(QString::fromStdString(path));
    QElapsedTimer waited;
    waited.start();
    while (!(host.Widget()->windowHandle() && host.Widget()->windowHandle()->isExposed()) && waited.elapsed() < 5000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

    long failures = 0, startKilobytes = 0;
    const auto fail = [&](long Paint, const SoakFile& File, bool Mosaic, const char* What) {
        if (++failures <= 20)
            std::fprintf(stderr, "Soak: paint %ld, %s, mosaic %s: %s\n", Paint, File.name.c_str(),
                         Mosaic ? "on" : "off", What);
    };
    QElapsedTimer clock;
    clock.start();
    for (long paint = 0; paint < WarmUpPaints + paints; ++paint) {
        if (paint == WarmUpPaints) {
            startKilobytes = ResidentKilobytes();
            std::printf("resident after %d warm-up paints: %ld kB\n", WarmUpPaints, startKilobytes);
            std::fflush(stdout);
            clock.restart();
        }
        // An odd number of files and the mosaic on every other paint: each file is seen both ways.
        SoakFile& file = files[static_cast<std::size_t>(paint) % files.size()];
        const bool mosaic = paint % 2 == 1;
        if (!Swap(path, file.bytes)) {
            fail(paint, file, mosaic, "cannot swap the file in");
            continue;
        }
        panel->SetMosaicRect(mosaic ? MosaicArea : TRect{});
        const long before = panel->Paints;
        const QImage shown = panel->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCoreApplication::processEvents();

        if (panel->Paints == before)
            fail(paint, file, mosaic, "the panel did not paint");
        if (GdiplusDiagnostics::LiveImages() != 0 || GdiplusDiagnostics::LiveGraphics() != 0)
            fail(paint, file, mosaic, "an image or a graphics context is alive after the paint");
        if (shown.size() != QSize(320, 240))
            fail(paint, file, mosaic, "the panel is not 320 x 240");
        else if (file.picture && !NoWhiteInside(shown))
            fail(paint, file, mosaic, "the picture did not show");
        else if (!file.picture && !AllWhite(shown))
            fail(paint, file, mosaic, "a broken file left something on the panel");
        else
            file.shown += 1;
    }
    const double seconds = static_cast<double>(clock.elapsed()) / 1000;
    const long endKilobytes = ResidentKilobytes();
    const long growth = endKilobytes - startKilobytes;
    std::printf("resident after %ld more paints: %ld kB (%+ld kB) in %.1f s, %.2f ms a paint\n", paints, endKilobytes,
                growth, seconds, 1000 * seconds / static_cast<double>(paints));
    for (const SoakFile& file : files)
        std::printf("  %-20s %6lld bytes  %s  %ld paints as expected\n", file.name.c_str(),
                    static_cast<long long>(file.bytes.size()), file.picture ? "picture" : "white  ", file.shown);
    std::printf("paints: %ld, failures: %ld\n", panel->Paints, failures);

    bool passed = failures == 0;
    if (growth >= GrowthLimitKilobytes) {
        std::printf("FAILED: resident memory grew by %ld kB, the limit is %ld kB\n", growth, GrowthLimitKilobytes);
        passed = false;
    }
    std::printf("%s\n", passed ? "soak passed" : "soak FAILED");
    return passed ? 0 : 1;
}

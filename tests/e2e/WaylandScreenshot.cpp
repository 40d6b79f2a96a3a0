// Takes a screenshot of the program's window natively on Wayland, with sway's title bar and
// border and the mosaic on: sway starts headless at the given scale, the program starts in res/
// beside the sample picture, YES is clicked, and the window is cut out in the screen's pixels.
//   WaylandScreenshot SCALE OUTPUT.png      SCALE is sway's output scale: 1, 1.5, 2, ...

#include "ChildProcess.h"
#include "Pictures.h"
#include "ProgramLayout.h"
#include "WaylandSession.h"

#include <QJsonObject>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace {

QRect RectOf(const QJsonObject& node, const char* name)
{
    const QJsonObject rect = node.value(QLatin1String(name)).toObject();
    return {rect.value("x").toInt(), rect.value("y").toInt(), rect.value("width").toInt(), rect.value("height").toInt()};
}

int Run(double scale, const std::filesystem::path& output)
{
    // Removed on every way out, after the program and sway have ended.
    const TemporaryFolder folder("project1-wayland-screenshot");
    const std::filesystem::path& logs = folder.path;
    WaylandSession session(QSize(1024, 768), scale, logs);
    ChildProcess program(ChildProcess::Options{
        .arguments = {PROJECT1_EXECUTABLE},
        .environment = session.ClientEnvironment(logs),
        .workingDirectory = PROJECT1_RESOURCES,
        .outputFile = logs / "Project1.log",
        .inheritedDescriptors = {},
    });
    if (!session.WaitUntilShown(program.Pid(), std::chrono::seconds(30))) {
        std::fprintf(stderr, "sway showed no window of the program within 30 s\n");
        return 1;
    }
    const QJsonObject window = session.WindowOf(program.Pid()).value_or(QJsonObject());
    const QRect client = WaylandSession::ClientArea(window);
    // The container and the title bar above it.
    const QRect outer = RectOf(window, "rect"), title = RectOf(window, "deco_rect");
    const auto read = [&] { return session.Grab(client); };
    // The sample picture shown: the wait for it is the wait for the first paint.
    const QRect logicalPanel = Layout::Panel;
    const QRect panel(std::lround(logicalPanel.x() * scale), std::lround(logicalPanel.y() * scale),
                      std::lround(logicalPanel.width() * scale), std::lround(logicalPanel.height() * scale));
    const QImage sample = StretchedFile(std::filesystem::path(PROJECT1_RESOURCES) / "dogs018.jpg", panel.size());
    const QImage plain = ReadUntil(read, [&](const QImage& now) {
        return MeanAbsoluteDifference(now.copy(panel), sample) < PictureTolerance;
    }, std::chrono::seconds(60)).image;
    session.Click(client.topLeft() + Layout::YesButton.center());
    session.MovePointer(QPoint(1023, 767));
    const QRect area = Layout::MosaicArea;
    const QRect onScreen(std::lround(area.x() * scale), std::lround(area.y() * scale), std::lround(area.width() * scale),
                         std::lround(area.height() * scale));
    ReadUntil(read, [&](const QImage& now) { return now.copy(onScreen) != plain.copy(onScreen); },
              std::chrono::seconds(60));

    const QRect framed = outer.adjusted(0, -title.height(), 0, 0);
    if (!session.Grab(framed).save(QString::fromStdString(output.string()))) {
        std::fprintf(stderr, "cannot write %s\n", output.c_str());
        return 1;
    }
    program.Stop();
    std::printf("%s: %dx%d logical at scale %g\n", output.c_str(), framed.width(), framed.height(), scale);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: WaylandScreenshot SCALE OUTPUT.png\n");
        return 2;
    }
    try {
        return Run(std::atof(argv[1]), std::filesystem::absolute(argv[2]));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "WaylandScreenshot: %s\n", error.what());
        return 1;
    }
}

// The program from its Debian package, unpacked by the DebianPackage test into the folder that
// PROJECT1_PACKAGE_ROOT names: started as its desktop entry says, from the packaged data folder,
// it shows the packaged sample picture; started anywhere else it has none to show.

#include "ChildProcess.h"
#include "Pictures.h"
#include "ProgramWindow.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace {

// Where the program's window shows the picture panel, in client pixels.
const QRect Panel(5, 35, 320, 240);
// Stretching by two different resamplers leaves some difference; another picture, a misplaced
// one or none leaves many times more.
constexpr double PictureTolerance = 10.0;

// The keys of the [Desktop Entry] group.
std::map<std::string, std::string> ReadDesktopEntry(const std::filesystem::path& path)
{
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read " + path.string());
    std::map<std::string, std::string> keys;
    bool inEntry = false;
    for (std::string line; std::getline(file, line);) {
        if (line.starts_with('['))
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && !line.starts_with('#'))
            if (const auto equals = line.find('='); equals != std::string::npos)
                keys.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
    return keys;
}

class PackagedProgram : public testing::Test
{
protected:
    void SetUp() override
    {
        const char* unpacked = std::getenv("PROJECT1_PACKAGE_ROOT");
        ASSERT_TRUE(unpacked && *unpacked) << "PROJECT1_PACKAGE_ROOT names no unpacked package";
        root = unpacked;
        const std::filesystem::path entryPath = root / "usr/share/applications" / (PROJECT1_APP_ID ".desktop");
        ASSERT_TRUE(std::filesystem::exists(entryPath)) << entryPath;
        entry = ReadDesktopEntry(entryPath);
        ASSERT_TRUE(entry.contains("Exec") && entry.contains("Path")) << "the desktop entry lacks Exec or Path";
        ASSERT_TRUE(entry["Exec"].starts_with('/')) << "Exec=" << entry["Exec"];
        ASSERT_TRUE(entry["Path"].starts_with('/')) << "Path=" << entry["Path"];
        // The installed places, inside the unpacked tree.
        program = root / entry["Exec"].substr(1);
        dataFolder = root / entry["Path"].substr(1);

        session = std::make_unique<XSession>(1280, 1024, folder);
    }

    void TearDown() override
    {
        if (HasFailure() && window)
            std::cerr << "The program's output:\n" << window->Log() << "\n";
    }

    // Starts the packaged program in Folder; the panel once it shows Expected, or the last read.
    QImage PanelShown(const std::filesystem::path& workingFolder, const QImage& expected)
    {
        window = std::make_unique<ProgramWindow>(*session, program, workingFolder, folder / "Project1.log");
        const auto shown = window->WaitFor([&](const QImage& client) {
            return MeanAbsoluteDifference(client.copy(Panel), expected) < PictureTolerance;
        });
        return shown.image.copy(Panel);
    }

    // Ended in reverse order after TearDown: the program, the session, then the folder.
    const TemporaryFolder made{"project1-package"};
    const std::filesystem::path& folder = made.path;
    std::filesystem::path root, program, dataFolder;
    std::map<std::string, std::string> entry;
    std::unique_ptr<XSession> session;
    std::unique_ptr<ProgramWindow> window;
};

TEST_F(PackagedProgram, StartedAsItsDesktopEntrySaysShowsTheSamplePicture)
{
    EXPECT_EQ(entry["Exec"], "/usr/bin/Project1");
    EXPECT_EQ(entry["Path"], "/usr/share/project1");
    const QImage expected = StretchedFile(dataFolder / "dogs018.jpg", Panel.size());
    const QImage shown = PanelShown(dataFolder, expected);
    EXPECT_LT(MeanAbsoluteDifference(shown, expected), PictureTolerance);
    for (const QRect quadrant : {QRect(0, 0, 160, 120), QRect(160, 0, 160, 120), QRect(0, 120, 160, 120),
                                 QRect(160, 120, 160, 120)})
        EXPECT_LT(MeanOf(shown, quadrant).DistanceTo(MeanOf(expected, quadrant)), 12.0)
            << "quadrant at " << quadrant.x() << "," << quadrant.y();
}

TEST_F(PackagedProgram, StartedElsewhereShowsNoPicture)
{
    const std::filesystem::path elsewhere = folder / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    window = std::make_unique<ProgramWindow>(*session, program, elsewhere, folder / "Project1.log");
    const auto shown = window->WaitFor([](const QImage& client) { return CountOtherThan(client, Panel, 0xffffff) == 0; });
    EXPECT_EQ(CountOtherThan(shown.image, Panel, 0xffffff), 0) << "the panel shows something without a picture";
}

} // namespace

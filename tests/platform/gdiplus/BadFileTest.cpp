// Files that are not pictures, or not whole ones, or not files: each is refused, by the load or
// by the draw, with its own status, and nothing is drawn, nothing crashes and nothing waits.

#include "GdiplusTesting.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <ostream>

// Names the case in test output.
void PrintTo(BadFile Kind, std::ostream* Out)
{
    *Out << BadFileName(Kind);
}

namespace {

struct Refusal
{
    GpStatus load; // Ok: the header is sound, and the draw must fail instead
    GpStatus draw;
};

const std::map<BadFile, Refusal> refusals = {
    {BadFile::Empty, {UnknownImageFormat, Ok}},
    {BadFile::Text, {UnknownImageFormat, Ok}},
    {BadFile::JpegStartOnly, {UnknownImageFormat, Ok}},
    {BadFile::JpegCutInHeader, {UnknownImageFormat, Ok}},
    {BadFile::JpegCutInData, {Ok, UnknownImageFormat}},
    {BadFile::JpegFlippedBytes, {Ok, UnknownImageFormat}},
    // The JPEG decoder's warning, where Qt's reader would step over the byte and show the picture.
    {BadFile::JpegJunkAfterStart, {UnknownImageFormat, Ok}},
    // Both fit the budget as they are drawn, and their data ends long before their rows do.
    {BadFile::JpegHugeHeader, {Ok, UnknownImageFormat}},
    {BadFile::PngHugeHeader, {Ok, UnknownImageFormat}},
    // Progressive, it needs every coefficient of the whole picture, far beyond the budget.
    {BadFile::JpegHugeProgressive, {Ok, OutOfMemory}},
    {BadFile::PngInterlacedOverBudget, {Ok, OutOfMemory}},
    {BadFile::Directory, {AccessDenied, Ok}},
    {BadFile::Fifo, {AccessDenied, Ok}},
    {BadFile::Unreadable, {AccessDenied, Ok}},
    {BadFile::Oversized, {UnknownImageFormat, Ok}}, // its size costs nothing: its zeros are no picture
};

// The load status of the file for a user who is not root, from a child process: root reads
// files whatever their permissions say. -1 when the child cannot become another user.
int LoadStatusAsAnotherUser(const std::string& Path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(255);
        GpImage* image = nullptr;
        ::_exit(GdipLoadImageFromFile(Utf16(Path).c_str(), &image));
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 255)
        return -1;
    return WEXITSTATUS(status);
}

class EveryBadFile : public GdiplusTest, public testing::WithParamInterface<BadFile>
{
};

} // namespace

TEST_P(EveryBadFile, IsRefusedAndDrawsNothing)
{
    const BadFile kind = GetParam();
    ASSERT_TRUE(refusals.count(kind)) << "no expectation for " << BadFileName(kind);
    const Refusal expected = refusals.at(kind);
    const std::string path = WriteBadFile(Folder(), kind);
    ASSERT_FALSE(path.empty()) << "could not make " << BadFileName(kind);

    if (kind == BadFile::Unreadable && ::geteuid() == 0) {
        ASSERT_EQ(::chmod(Folder().c_str(), 0755), 0);
        const int status = LoadStatusAsAnotherUser(path);
        if (status < 0)
            GTEST_SKIP() << "running as root, and cannot become another user";
        EXPECT_EQ(status, expected.load);
        return;
    }

    GpImage* image = reinterpret_cast<GpImage*>(&image); // a failed load must overwrite it
    const GpStatus loaded = GdipLoadImageFromFile(Utf16(path).c_str(), &image);
    EXPECT_EQ(loaded, expected.load) << GdiplusDiagnostics::LastError();
    if (loaded != Ok) {
        EXPECT_EQ(image, nullptr);
        EXPECT_FALSE(GdiplusDiagnostics::LastError().empty());
        return;
    }
    const GpImagePtr owned(image);
    QImage surface = WhiteSurface(32, 24);
    EXPECT_EQ(DrawStretched(owned.get(), surface), expected.draw);
    EXPECT_TRUE(AllWhite(surface)) << "drew part of a bad file";
    EXPECT_FALSE(GdiplusDiagnostics::LastError().empty());
}

INSTANTIATE_TEST_SUITE_P(GdiplusBadFiles, EveryBadFile, testing::ValuesIn(AllBadFiles),
                         [](const testing::TestParamInfo<BadFile>& kind) { return BadFileName(kind.param); });

// The sound file the cut and damaged ones are made from draws, so the failures above come from
// the damage.
TEST(GdiplusBadFiles, TheirUndamagedSourceDraws)
{
    const GdiplusSession session;
    QTemporaryDir folder;
    const std::string path = WriteImage(folder.path().toStdString(), "whole.jpg", QuadrantPicture(64, 48), "jpeg", 90);
    QImage surface = WhiteSurface(32, 24);
    EXPECT_EQ(LoadAndDraw(path, surface), Ok);
    EXPECT_FALSE(AllWhite(surface));
}

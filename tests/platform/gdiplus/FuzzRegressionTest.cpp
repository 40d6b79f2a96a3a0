// Files that fuzzing found the imaging calls mishandling, each kept here byte for byte and taken
// through the panel's calls: load, size, draw over a white surface, in a process that has only a
// bounded amount of memory to spare. Whatever the file, the calls finish, the draw shows its
// picture or nothing, and nothing stays alive.

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "PictureChecks.h"

#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>

#include <sys/resource.h>

namespace {

// Each Finding pairs the bytes of a file with the status its load must give. The test writes those
// bytes to a temporary folder, then has a child process lower its own memory limit with
// SpareNoMore and run Examine, whose result becomes the child's exit code. The limit must be set
// before Examine makes its first call, since it bounds what those calls may map. The session
// belongs to the fixture, so it is already running when Examine starts.
struct Finding
{
    // Doubles as the file's name on disk, without an extension, and as the name of the test
    // instance, so it must be unique and hold only letters, digits and underscores.
    const char* name;
    QByteArray bytes;
    // Ok here promises nothing about the draw: a file that loads may still fail to draw, as long
    // as the surface stays white.
    GpStatus load; // what loading the file must give
    const char* what; // what the file did before
};

// GoogleTest finds this through the namespace of its argument, so it must stay beside Finding;
// without it a failure would print the struct's raw bytes.
void PrintTo(const Finding& Case, std::ostream* Out)
{
    *Out << Case.name;
}

// Bytes with embedded zeros, from a string literal.
template <std::size_t N>
QByteArray Bytes(const char (&Literal)[N])
{
    // N counts the literal's closing zero, which is left off: "\x00\x01" has N = 3 and gives 2
    // bytes. The length is passed because a zero inside the data would otherwise end the copy.
    return QByteArray(Literal, N - 1);
}

// Every byte is written as an escape, even where it is a letter: a hex escape swallows all hex
// digits after it, so a plain A behind \x00 would change that byte instead of adding one.
const Finding Findings[] = {
    {"JxlHeaderOfAHugePicture", Bytes("\xFF\x0A\xAE\x45\x29\xFC\x79\x40\x03"), Ok,
     "a bare JPEG XL header of 9 bytes giving a picture of about 2^61 bytes: the sum of what its "
     "decode would hold overflowed before the budget was asked"},
    {"IcnsClaimingAHugeElement",
     Bytes("\x69\x63\x6E\x73\x00\x00\x00\xAF\x54\x4F\x43\x20\x00\x00\x00\x10\x69\x63\x70\x50\x35\x00\x00\x97"
           "\x69\x63\x70\x34\x00\x00\x00\x97\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52"
           "\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02\x00\x00\x00\x90\x91\x68\x36\x42\x4D\x00\x09\x70\x48\x59"
           "\x73\x00\x00\x0F\x61\x00\x00\x0F\x61\x01\xA8\x3F\xA7\x69\x00\x00\x00\x41\x49\x44\x41\x54\x28\x91"
           "\x63\xBC\xA3\xA1\xC1\x80\x0D\xF8\xF4\x88\x60\x15\x67\xC2\x2A\x5D\x07\x8C\x48\x0D\x2C\x2F\x99\x45"
           "\xB1\xFD\x32\x48\x4A\xC1\xAE\xA1\x52\xBC\x1E\xAB\xC4\x4C\xFE\x3C\xEC\x1A\x5E\xB1\x88\x61\xB7\x81"
           "\xF9\x1F\x56\xF1\x41\x18\x7C\x00\x00\x00\x00\xED\x16\x08\x99\xCA\xFC\xBA\x87\x00\x00\x00\x00\x49"
           "\x45\x4E\x44\xAE\x42\x60\x82"),
     UnknownImageFormat,
     "an Apple icon of 175 bytes whose table of contents gives an element of 889 MB: Qt's ICNS reader "
     "allocated a gibibyte for it while the load looked for the picture's size"},
    {"GifFrameOutsideAHugeScreen",
     Bytes("\x47\x49\x46\x38\x37\x61\x56\x50\x38\x58\x80\x00\x00\xC8\x28\x28\x1E\x3C\xBE\x2C\x00\x00\x42\x7B"
           "\x89\x50\x4E\x47\x0D\x02\x14\x84\x8F\x09\xC1\xED\x1F\x94\x9C\xD4\xC0\x8B\x33\xAB\xBC\x7B\x89\x50"
           "\x4E\x47\x0D\x0A\x3B"),
     Ok,
     "a GIF of 53 bytes with a 20566 x 22584 screen and its only frame below it: the draw gave the whole screen clear, row by row, for 25 s under the sanitizers"},
    {"GifHugeScreenDefectiveCodes",
     Bytes("\x47\x49\x46\x38\x37\x61\x56\x5E\x38\x58\x80\x00\x00\x49\x45\x4E\x44\x3C\x2B\x2C\x00\x00\x42\x4D"
           "\x10\x00\x0C\x00\x36\x02\x14\x84\xC1\x8F\x6C\xED\x1F\x94\x9C\xD4\xC0\x8B\x33\x00\x8D\xAB\xBC\x7B"
           "\x89\x50\x4E\x47\x0D\x0A\x3B"),
     Ok,
     "a GIF of 55 bytes with a 24150 x 22584 screen whose frame codes are defective: the clear rows above the frame took 25 s under the sanitizers before the codes failed"},
    {"GifHugeScreenCutShort",
     Bytes("\x47\x49\x46\x38\x37\x61\x10\x50\xF4\xFF\x80\x00\x00\xC8\x28\x28\x1E\x3C\xBE\x2C\x23\x00\x42\x4D"
           "\x10\x00\x0C\x00\x00\x00\x10\x00\x00\x00\x17\x01\x03\x00\x03\x00\x00\x00\xC8\x1F\x94\x41\x4E\x49"
           "\x4D\x32\xAB\x78\x9C\xBC\xBE\x2C\xAB\x85\xD9\xE2\x18\x14\x00\x3B"),
     Ok,
     "a GIF of 64 bytes with a 20496 x 65524 screen whose frame ends early: 25 s of clear rows under the sanitizers before the end of the data"},
    {"PngWithoutAHeaderChunk",
     Bytes("\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x68\x76\x63\x43\x48\x44\x52\x00\x00\x00\x11\x00\x00\x00\x0D"
           "\x08\x00\x00\x00\x00\x6A\x12\xDA\xC6\x00\x00\x00\x04\x67\x41\x4D\x41\x00\x00\xB1\x8F\x0B\xFC\x61"
           "\x05\x00\x00\x00\x02\x74\x52\x4E\x53\x00\x00\x76\x93\xCD\x38\x00\x00\x00\x02\x62\x4B\x47\x44\x00"
           "\xFF\x87\x8F\xCC\xBF\x00\x00\x00\x07\x74\x49\x4D\x45\x07\xEA\x0C\x16\x0D\x23\x13\xF9\x46\xD2\xEA"
           "\x00\x00\x00\x95\x49\x44\x41\x54\x08\xD7\x45\xCD\xA1\x51\x43\x61\x10\x45\x61\xE6\x8F\x63\x40\xA0"
           "\x28\x81\xB6\xB2\x29\x80\x22\x50\x99\x89\x8A\x61\x17\x83\x41\xBD\x7D\x22\xA5\x90\x54\x90\x73\x6A"
           "\x40\x44\x60\x10\xC0\xCB\x95\xDF\xCC\x9D\xB3\xBA\xF9\xDB\xFB\xFD\xF3\xDD\xC7\xD3\xF1\xE5\x76\xFC"
           "\x0B\x1B\xB4\x4D\x4D\x00\x2A\x93\x58\x44\xAD\x2E\x75\x91\x38\x33\x01\xC1\xF5\x65\x98\x34\x57\x31"
           "\xC0\x2E\x6A\x75\x70\xFF\x38\x7F\x7F\xED\x4E\x0F\xC7\xED\xDB\xF6\xF3\x74\x19\x08\x4D\x12\xD2\x60"
           "\x30\x3A\x0D\xB1\x21\x28\x1A\x47\xD9\xF0\xDB\x95\x4E\x73\x70\x4E\x72\x02\xD6\xBC\x36\x30\x0D\x67"
           "\x6D\xCB\xD0\x99\x60\x82"),
     UnknownImageFormat,
     "a PNG of 246 bytes whose first chunk is not the header: asking libpng for the header it had not read made it complain outside any guard, and the jump back crashed the load"},
    {"IconRowsOfAGibibyte",
     Bytes("\x00\x00\x01\x00\x01\x00\x30\x30\x00\x00\x01\x00\x20\x00\x38\x00\x00\x00\x16\x00\x00\x00\x28\x00"
           "\x00\x00\x30\x00\x00\x10\x60\x00\x00\x00\x01\x00\x20\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
           "\x00\x00\x00\x00\x00\x00"),
     Ok,
     "an icon of 78 bytes (a finding of 5968, cut to what matters) whose 32-bit entry claims rows of 1 GB: the look for opacity in its pixels allocated a block of those rows before asking whether the file held them"},
};

// A file may make a load and a draw take no more memory than this: twice what one decode may
// take. A process with no more to spare must still show the picture or white.
constexpr std::int64_t MemoryToSpare = 2 * DecodeBudgetBytes;

// Lets the process map no more private memory than it has now and MemoryToSpare. With
// AddressSanitizer, what it has now includes the shadow it reserved at start.
bool SpareNoMore()
{
    std::ifstream status("/proc/self/status");
    // Stops at the VmData line, returning from inside the loop. If the file cannot be opened, the
    // loop body does not run and the function ends in failure.
    for (std::string line; std::getline(status, line);) {
        long long kilobytes = 0;
        // A result of 1 means that the label matched and a number followed it; on the other lines
        // the match breaks off before the number.
        if (std::sscanf(line.c_str(), "VmData: %lld kB", &kilobytes) == 1) {
            // The kernel's figure counts units of 1024 bytes and the limit counts bytes: 50000 kB
            // gives 51,200,000 bytes plus MemoryToSpare.
            const rlim_t limit = static_cast<rlim_t>(kilobytes * 1024 + MemoryToSpare);
            // Read first to keep the hard limit as it is, because setrlimit writes both limits at
            // once.
            rlimit data{};
            if (::getrlimit(RLIMIT_DATA, &data) != 0)
                return false;
            // Only the soft limit changes, and it is capped at the hard one because setrlimit
            // refuses a soft limit above that.
            data.rlim_cur = std::min(limit, data.rlim_max);
            // On Linux this limit covers private writable mappings as well as the heap, so large
            // blocks that malloc maps for itself count too.
            return ::setrlimit(RLIMIT_DATA, &data) == 0;
        }
    }
    // Without the figure no limit can be set. The child then exits with 2 and the test fails,
    // rather than running the file unbounded.
    return false;
}

// Takes the file through the panel's calls. Returns 0 when it behaved, else says on standard
// error what went wrong and returns 1.
int Examine(const Finding& Case, const QString& Path)
{
    const auto fail = [](const std::string& What) {
        std::fprintf(stderr, "%s\n", What.c_str());
        return 1;
    };
    QImage surface(320, 240, QImage::Format_RGB32);
    // A QImage made from a size and a format starts with undefined pixels, so the white check
    // after a failed draw depends on this fill.
    surface.fill(Qt::white);
    {
        GpImage* loaded = nullptr;
        const std::u16string name = Path.toStdU16String();
        const GpStatus status = GdipLoadImageFromFile(name.c_str(), &loaded);
        // Takes ownership before the first check, so that an early return through fail disposes of
        // the image too.
        const GpImagePtr image(loaded);
        if (status != Case.load)
            return fail("the load gave status " + std::to_string(status) + " (" + GdiplusDiagnostics::LastError() +
                        "), not " + std::to_string(Case.load));
        // Catches both mismatches: Ok with a null image, and a failure that still handed out an
        // image.
        if ((image != nullptr) != (status == Ok))
            return fail("the load's status and its image disagree");

        DeviceContext context;
        context.Surface = &surface;
        GpGraphics* created = nullptr;
        if (GdipCreateFromHDC(&context, &created) != Ok)
            return fail("no graphics context on a surface");
        const GpGraphicsPtr graphics(created);
        // These stay 0 when the load was refused, as the image is then null. The draw is made all
        // the same, with a null image and an empty source, and must leave the surface alone.
        UINT width = 0, height = 0;
        GdipGetImageWidth(image.get(), &width);
        GdipGetImageHeight(image.get(), &height);
        const GpStatus drawn = GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, 320, 240, 0, 0,
                                                      static_cast<INT>(width), static_cast<INT>(height), UnitPixel,
                                                      nullptr, nullptr, nullptr);
        // A draw that succeeds is not compared with any reference; only a failed one is held to
        // the white surface.
        if (drawn != Ok && !AllWhite(surface))
            return fail("a failed draw left pixels behind");
    }
    // Read after the block above has released its image and graphics, so a count other than 0 is
    // something the calls kept for themselves.
    if (GdiplusDiagnostics::LiveImages() != 0 || GdiplusDiagnostics::LiveGraphics() != 0)
        return fail("an image or a graphics context outlived the draw");
    return 0;
}

class FuzzRegression : public testing::TestWithParam<Finding>
{
protected:
    // Declared before the folder and so destroyed after it: the session spans the whole test.
    GdiplusSession session;
    QTemporaryDir folder;
};

// The parent only prepares the file and judges the exit code. A crash, a signal or a failed limit
// in the child gives something other than a plain exit with 0, and so fails the test.
TEST_P(FuzzRegression, ShowsThePictureOrNothingWithinBoundedMemoryAndLeavesNothingBehind)
{
    const Finding& finding = GetParam();
    // Adds the file's earlier behaviour to the message of any assertion that fails below.
    SCOPED_TRACE(finding.what);
    ASSERT_EQ(session.Status(), Ok);
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(finding.name);
    QFile file(path);
    // The count is compared because write can take fewer bytes than asked or return -1, and a
    // shortened file would test something else.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(finding.bytes) == finding.bytes.size());
    // QFile buffers its writes, so the file must be closed before the child reads it. The child
    // leaves through _Exit, which runs no destructors, so the folder is still there for the parent
    // to remove.
    file.close();

    // In a child process, so that the limit stays there.
    EXPECT_EXIT(std::_Exit(SpareNoMore() ? Examine(finding, path) : 2), testing::ExitedWithCode(0), "");
}

// Names instances after their finding instead of an index, so a failing case ends in, say,
// /GifHugeScreenCutShort.
INSTANTIATE_TEST_SUITE_P(Findings, FuzzRegression, testing::ValuesIn(Findings),
                         [](const testing::TestParamInfo<Finding>& Info) { return std::string(Info.param.name); });

} // namespace

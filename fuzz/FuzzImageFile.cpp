// Any bytes as the picture file, through the same calls the panel's paint makes: load the file,
// ask its size, draw it stretched over a white 320 x 240 surface, lay the mosaic over it. The
// imaging calls must refuse what they cannot read without drawing anything, and nothing may be
// left alive afterwards.

#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "MyPanelTestPeer.h"
#include "PictureChecks.h"

#include "framework/Bitmap.h"

#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int SurfaceWidth = 320;
constexpr int SurfaceHeight = 240;
constexpr TRect MosaicArea{40, 60, 160, 150};
constexpr int MosaicBlock = 10;

// The file every input is written to, one per fuzzing process, removed when the process ends.
std::string& PicturePath()
{
    static std::string path;
    return path;
}

void RemovePicture()
{
    if (!PicturePath().empty())
        ::unlink(PicturePath().c_str());
}

[[noreturn]] void Fail(const char* What)
{
    std::fprintf(stderr, "fuzz_image_file: %s\n", What);
    std::abort();
}

void WriteWhole(const std::uint8_t* Data, std::size_t Size)
{
    const int descriptor = ::open(PicturePath().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (descriptor < 0)
        Fail("cannot open the picture file");
    for (std::size_t written = 0; written < Size;) {
        const ssize_t got = ::write(descriptor, Data + written, Size - written);
        if (got <= 0)
            Fail("cannot write the picture file");
        written += static_cast<std::size_t>(got);
    }
    ::close(descriptor);
}

// Qt's warnings about damaged input, millions of them, would only slow the fuzzing down.
void KeepSevereMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message)
{
    if (Type == QtCriticalMsg || Type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(Message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(KeepSevereMessages);
    static const GdiplusSession session;
    if (session.Status() != Ok)
        Fail("the imaging calls did not start");
    const char* folder = std::getenv("TMPDIR");
    std::string pattern = std::string(folder && *folder ? folder : "/tmp") + "/fuzz_image_file-XXXXXX";
    const int descriptor = ::mkstemp(pattern.data());
    if (descriptor < 0)
        Fail("cannot make the picture file");
    ::close(descriptor);
    PicturePath() = pattern;
    std::atexit(RemovePicture);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    WriteWhole(Data, Size);
    const std::u16string path(PicturePath().begin(), PicturePath().end()); // ASCII: folder and digits
    {
        GpImage* loaded = nullptr;
        const GpStatus loadStatus = GdipLoadImageFromFile(path.c_str(), &loaded);
        const GpImagePtr image(loaded);
        if ((loadStatus == Ok) != (image != nullptr))
            Fail("the load status and the image disagree");

        TBitmap surface;
        surface.SetSize(SurfaceWidth, SurfaceHeight);
        GpStatus drawStatus = GenericError;
        {
            GpGraphics* created = nullptr;
            if (GdipCreateFromHDC(surface.Canvas()->Handle(), &created) != Ok)
                Fail("no graphics context on a surface");
            const GpGraphicsPtr graphics(created);
            UINT width = 0, height = 0;
            GdipGetImageWidth(image.get(), &width);
            GdipGetImageHeight(image.get(), &height);
            if (image && (width == 0 || height == 0))
                Fail("a loaded image has no size");
            drawStatus = GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, SurfaceWidth, SurfaceHeight, 0, 0,
                                                static_cast<INT>(width), static_cast<INT>(height), UnitPixel,
                                                nullptr, nullptr, nullptr);
        }
        if (drawStatus != Ok && !AllWhite(surface.Image()))
            Fail("a failed draw left pixels on the surface");

        TMyPanelTestPeer::ApplyMosaic(&surface, MosaicArea, MosaicBlock);
    }
    if (GdiplusDiagnostics::LiveImages() != 0)
        Fail("an image is alive after the paint");
    if (GdiplusDiagnostics::LiveGraphics() != 0)
        Fail("a graphics context is alive after the paint");
    return 0;
}

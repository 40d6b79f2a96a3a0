// A file rewritten between its load and the end of its draw: whatever its format, the draw fails
// with one status and one reason and the surface stays white, whether the file grew, was
// rewritten with another picture of other dimensions, or only had its modification time moved.
// A file replaced by a rename keeps its old contents for the image and still draws.

#include "CodecWriters.h"
#include "GdiplusTesting.h"
#include "HeifJxlWriters.h"
#include "PictureChecks.h"
#include "windows/WindowPaint.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>

namespace {

using Encoder = std::function<QByteArray(int Width, int Height)>;

QByteArray CopyOf(const char* Name)
{
    QFile file(QStringLiteral(PROJECT1_TEST_DATA "/metafiles/") + QLatin1String(Name));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

struct Format
{
    const char* Name;
    Encoder Encode; // a picture of the size; a metafile is the same file at any size
};

const Format formats[] = {
    {"jpeg", [](int W, int H) { return EncodePicture(QuadrantPicture(W, H), "jpeg"); }},
    {"png", [](int W, int H) { return EncodePicture(QuadrantPicture(W, H), "png"); }},
    {"tiff", [](int W, int H) { return EncodePicture(QuadrantPicture(W, H), "tiff"); }},
    {"webp", [](int W, int H) { return EncodePicture(QuadrantPicture(W, H), "webp"); }},
    {"animated_webp",
     [](int W, int H) { return AnimatedWebp({QuadrantPicture(W, H), QuadrantPicture(W, H).mirrored()}, true); }},
    {"gif", [](int W, int H) { return EncodePicture(QuadrantPicture(W, H), "gif"); }},
    {"bmp", [](int W, int H) { return EncodePicture(QuadrantPicture(W, H), "bmp"); }},
    {"ico", [](int W, int H) { return EncodePicture(QuadrantPicture(W, H), "ico"); }},
    {"heif", [](int W, int H) { return EncodeHeif(QuadrantPicture(W, H)); }},
    {"jxl", [](int W, int H) { return EncodeJxl(QuadrantPicture(W, H)); }},
    {"emf", [](int, int) { return CopyOf("poi-wrench.emf"); }},
    {"wmf", [](int, int) { return CopyOf("poi-64716_image1.wmf"); }},
};

// How the file changes after the load, in place.
enum class Change { None, Grown, Rewritten, Touched, RenamedOver };

struct Case
{
    const char* Name;
    Change What;
};

const Case changes[] = {
    {"unchanged", Change::None},
    {"grown_by_a_byte", Change::Grown},
    {"rewritten_with_another_size", Change::Rewritten},
    {"touched", Change::Touched},
    {"another_file_renamed_over_it", Change::RenamedOver},
};

bool MakeChange(Change What, const std::string& Path, const Format& Kind)
{
    switch (What) {
    case Change::None: return true;
    case Change::Grown: {
        QFile file(QString::fromStdString(Path));
        return file.open(QIODevice::Append) && file.write("\0", 1) == 1;
    }
    case Change::Rewritten: {
        // Opened for writing in place, not replaced: the descriptor of the load sees it.
        QFile file(QString::fromStdString(Path));
        const QByteArray bytes = Kind.Encode(32, 24) + "\0";
        return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
    }
    case Change::Touched: {
        struct stat status {};
        if (::stat(Path.c_str(), &status) != 0)
            return false;
        const timespec times[2] = {status.st_atim, {status.st_mtim.tv_sec - 3600, status.st_mtim.tv_nsec}};
        return ::utimensat(AT_FDCWD, Path.c_str(), times, 0) == 0;
    }
    case Change::RenamedOver: {
        const std::string other = Path + ".new";
        return WriteBytes(other, Kind.Encode(32, 24)) && std::rename(other.c_str(), Path.c_str()) == 0;
    }
    }
    return false;
}

// The draw as a window's paint makes it, its decode off the painting thread: drawn again on white,
// as the window paints again, while the decode is still running (each draw waits for it a
// little); the status of the draw that got the decode's end.
GpStatus DrawInAPaint(GpImage* Image, QImage& Surface)
{
    static const int window = 0;
    const WindowPaint paint{&window, [] {}};
    const WindowPaintScope scope(paint);
    GpStatus status = ObjectBusy;
    for (int round = 0; round < 1000 && status == ObjectBusy; ++round) {
        Surface.fill(Qt::white);
        status = DrawStretched(Image, Surface);
    }
    return status;
}

} // namespace

// Outside a window's paint and in one, alike.
TEST_F(GdiplusTest, AFileChangedSinceItsLoadFailsToDrawWhateverItsFormat)
{
    for (const bool inPaint : {false, true})
        for (const Format& format : formats)
            for (const Case& change : changes) {
                SCOPED_TRACE(std::string(format.Name) + ", " + change.Name + (inPaint ? ", in a paint" : ""));
                const std::string path = Folder() + "/" + format.Name + "_" + change.Name + (inPaint ? "_in_a_paint" : "");
                const QByteArray bytes = format.Encode(64, 48);
                ASSERT_FALSE(bytes.isEmpty());
                ASSERT_TRUE(WriteBytes(path, bytes));
                GpStatus status = GenericError;
                const GpImagePtr image = Load(path, &status);
                ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
                ASSERT_TRUE(MakeChange(change.What, path, format));
                QImage surface = WhiteSurface(64, 48);
                status = inPaint ? DrawInAPaint(image.get(), surface) : DrawStretched(image.get(), surface);
                if (change.What == Change::None || change.What == Change::RenamedOver) {
                    EXPECT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
                    EXPECT_FALSE(AllWhite(surface));
                } else {
                    EXPECT_EQ(status, UnknownImageFormat);
                    EXPECT_NE(GdiplusDiagnostics::LastError().find("the file changed since it was loaded"), std::string::npos)
                        << GdiplusDiagnostics::LastError();
                    EXPECT_TRUE(AllWhite(surface));
                }
            }
}

// A large picture is decoded on its library's threads (libjxl's pool, libheif's threads for a
// grid's tiles, libwebp's filter thread) or, a TIFF, its strips or tiles on threads of the
// decoder's own: what is drawn must be the same to the byte as on one thread, and a damaged one
// fails alike. The test holds its own thread to one core, on which every decoder stays on one
// thread, then lets it run on all of them again.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QFile>

#include <sched.h>

namespace {

struct Case
{
    const char* Name;
    QStringList Command; // writes {out} from the photograph {in}, 2268 x 1512
    const char* File;
};

struct Drawn
{
    GpStatus Status = GenericError;
    QImage Picture;
    std::string Error;
};

// The file drawn at its stored size with the calling thread allowed onto Cores alone.
Drawn DrawnOn(const cpu_set_t& Cores, const std::string& Path)
{
    cpu_set_t before;
    EXPECT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(::sched_setaffinity(0, sizeof Cores, &Cores), 0);
    Drawn drawn;
    drawn.Picture = DrawnAtStoredSize(Path, &drawn.Status);
    drawn.Error = GdiplusDiagnostics::LastError();
    EXPECT_EQ(::sched_setaffinity(0, sizeof before, &before), 0);
    return drawn;
}

TEST_F(GdiplusTest, ALargePictureDrawsTheSameOnOneThreadAndOnMany)
{
    const QString photograph =
        QStringLiteral("/usr/share/libjxl-testdata/jxl/flower/flower.png.im_q85_420.jpg"); // 2268 x 1512
    const Case cases[] = {
        {"JPEG XL, lossy", {"cjxl", "--quiet", "{png}", "{out}"}, "lossy.jxl"},
        {"JPEG XL, lossless", {"cjxl", "--quiet", "-d", "0", "-e", "1", "{png}", "{out}"}, "lossless.jxl"},
        {"JPEG XL, from JPEG", {"cjxl", "--quiet", "{in}", "{out}"}, "recompressed.jxl"},
        {"WebP, lossy", {"cwebp", "-quiet", "{png}", "-o", "{out}"}, "lossy.webp"},
        {"AVIF grid", {"avifenc", "-j", "1", "-s", "10", "--grid", "2x2", "{png}", "{out}"}, "grid.avif"},
        {"TIFF strips, LZW", {"tiffcp", "-c", "lzw", "-r", "16", "{tif}", "{out}"}, "lzw.tif"},
        {"TIFF tiles, zip", {"tiffcp", "-c", "zip", "-t", "-w", "256", "-l", "256", "{tif}", "{out}"}, "tiles.tif"},
        {"TIFF planes apart", {"tiffcp", "-p", "separate", "-r", "8", "{tif}", "{out}"}, "planes.tif"},
        {"TIFF JPEG", {"tiffcp", "-c", "jpeg", "-r", "32", "{tif}", "{out}"}, "jpeg.tif"},
    };
    cpu_set_t all;
    ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
    ASSERT_GE(CPU_COUNT(&all), 2) << "one core: the decoders never start threads here";
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int core = 0; core < CPU_SETSIZE; ++core)
        if (CPU_ISSET(core, &all)) {
            CPU_SET(core, &one);
            break;
        }
    const QString png = QString::fromStdString(Folder() + "/photograph.png");
    const QString tif = QString::fromStdString(Folder() + "/photograph.tif");
    ASSERT_TRUE(RunTool(QStringLiteral("convert"), {photograph, png}));
    ASSERT_TRUE(RunTool(QStringLiteral("convert"), {photograph, tif}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Folder() + "/" + c.File;
        QStringList arguments = c.Command.mid(1);
        for (QString& argument : arguments)
            argument.replace(QStringLiteral("{in}"), photograph)
                .replace(QStringLiteral("{png}"), png)
                .replace(QStringLiteral("{tif}"), tif)
                .replace(QStringLiteral("{out}"), QString::fromStdString(path));
        ASSERT_TRUE(RunTool(c.Command.first(), arguments)) << c.Command.join(' ').toStdString();
        const Drawn single = DrawnOn(one, path);
        const Drawn many = DrawnOn(all, path);
        ASSERT_EQ(single.Status, Ok) << single.Error;
        ASSERT_EQ(many.Status, Ok) << many.Error;
        ASSERT_EQ(single.Picture.size(), QSize(2268, 1512));
        EXPECT_TRUE(single.Picture == many.Picture);
    }
    // Damage in the last band a thread decodes, in the middle of the picture: the same failure.
    const std::string lzw = Folder() + "/lzw.tif";
    QFile file(QString::fromStdString(lzw));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray bytes = file.readAll();
    file.close();
    for (qsizetype at = bytes.size() / 2; at < bytes.size() / 2 + 4096; ++at)
        bytes[at] = static_cast<char>(~bytes[at]);
    const std::string damaged = Folder() + "/damaged.tif";
    ASSERT_TRUE(WriteBytes(damaged, bytes));
    const Drawn single = DrawnOn(one, damaged);
    const Drawn many = DrawnOn(all, damaged);
    EXPECT_NE(single.Status, Ok);
    EXPECT_EQ(many.Status, single.Status);
    EXPECT_EQ(many.Error, single.Error);
}

} // namespace

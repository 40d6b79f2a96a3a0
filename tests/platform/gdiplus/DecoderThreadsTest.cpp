// A large picture is decoded on its library's threads (libjxl's pool, libheif's threads for a
// grid's tiles, libwebp's filter thread): what is drawn must be the same to the byte as on one
// thread. The test holds its own thread to one core, on which every decoder stays on one
// thread, then lets it run on all of them again.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <sched.h>

namespace {

struct Case
{
    const char* Name;
    QStringList Command; // writes {out} from the photograph {in}, 2268 x 1512
    const char* File;
};

// The photograph drawn at its stored size with the calling thread allowed onto Cores alone.
QImage DrawnOn(const cpu_set_t& Cores, const std::string& Path)
{
    cpu_set_t before;
    EXPECT_EQ(::sched_getaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(::sched_setaffinity(0, sizeof Cores, &Cores), 0);
    GpStatus status = GenericError;
    QImage drawn = DrawnAtStoredSize(Path, &status);
    EXPECT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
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
    ASSERT_TRUE(RunTool(QStringLiteral("convert"), {photograph, png}));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = Folder() + "/" + c.File;
        QStringList arguments = c.Command.mid(1);
        for (QString& argument : arguments)
            argument.replace(QStringLiteral("{in}"), photograph)
                .replace(QStringLiteral("{png}"), png)
                .replace(QStringLiteral("{out}"), QString::fromStdString(path));
        ASSERT_TRUE(RunTool(c.Command.first(), arguments)) << c.Command.join(' ').toStdString();
        const QImage single = DrawnOn(one, path);
        const QImage many = DrawnOn(all, path);
        ASSERT_EQ(single.size(), QSize(2268, 1512));
        EXPECT_TRUE(single == many);
    }
}

} // namespace

// The format libraries are mapped at the first picture that needs them, by a process that links
// the imaging calls alone: a JPEG maps none of them, each other format its own library only. A
// library that cannot be loaded, or lacks the calls, leaves its pictures white with the reason.
// Each case runs PaintAndListLibraries in a process of its own, which prints what it mapped.

#include "ReferenceTools.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct Painted
{
    int Status = -1;
    std::string Error;
    bool White = false;
    std::vector<std::string> Maps;

    bool MapsLibrary(const std::string& Name) const
    {
        for (const std::string& path : Maps)
            if (path.substr(path.rfind('/') + 1).rfind(Name, 0) == 0)
                return true;
        return false;
    }
};

// What the child says of a paint of Path, with LibraryPath first on its library path if given.
Painted PaintInChild(const QString& Path, const QString& LibraryPath = {})
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!LibraryPath.isEmpty())
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), LibraryPath);
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(PROJECT1_PAINT_CHILD), {Path});
    Painted painted;
    if (!child.waitForFinished(120000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
        ADD_FAILURE() << "the child failed: " << child.readAllStandardError().toStdString();
        return painted;
    }
    for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
        const std::string text = line.toStdString();
        if (text.rfind("status ", 0) == 0)
            painted.Status = std::stoi(text.substr(7));
        else if (text.rfind("error ", 0) == 0)
            painted.Error = text.substr(6);
        else if (text.rfind("white ", 0) == 0)
            painted.White = text.substr(6) == "1";
        else if (text.rfind("maps ", 0) == 0)
            painted.Maps.push_back(text.substr(5));
    }
    return painted;
}

// The sample picture in a format, written by that format's reference encoder into Folder.
QString Sample(const QTemporaryDir& Folder, const QString& Name, QStringList Command)
{
    const QString in = QStringLiteral(PROJECT1_SOURCE_DIR "/res/dogs018.jpg");
    const QString out = Folder.filePath(Name);
    for (QString& argument : Command)
        argument.replace(QStringLiteral("{in}"), in).replace(QStringLiteral("{out}"), out);
    const QString program = Command.takeFirst();
    EXPECT_TRUE(RunTool(program, Command)) << program.toStdString();
    return out;
}

// The libraries of every format but JPEG, PNG, BMP and ICO, and what they bring with them.
const std::vector<std::string> CodecLibraries = {
    "libtiff.so",  "libwebp.so",   "libwebpdemux.so", "libgif.so",  "libheif.so",        "libde265.so", "libdav1d.so",
    "libaom.so",   "libx265.so",   "libjxl.so",       "libhwy.so",  "libjxl_threads.so", "liblcms2.so",
};

struct Format
{
    const char* Name;
    const char* File;
    QStringList Command;               // writes {out} from the sample {in}
    std::vector<std::string> Needs;    // the libraries its paint maps
    std::vector<std::string> MayBring; // the libraries those may map with them
};

TEST(LoadedLibraries, EachPaintMapsTheLibraryOfItsFormatAlone)
{
    const Format formats[] = {
        {"JPEG", "a.jpg", {"cp", "{in}", "{out}"}, {}, {}},
        {"PNG", "a.png", {"convert", "{in}", "{out}"}, {}, {}},
        // Debian's libtiff reads WebP-coded TIFFs through libwebp.
        {"TIFF", "a.tif", {"convert", "{in}", "-compress", "lzw", "{out}"}, {"libtiff.so.6"}, {"libwebp.so"}},
        {"WebP", "a.webp", {"cwebp", "-quiet", "{in}", "-o", "{out}"}, {"libwebp.so.7"}, {}},
        {"GIF", "a.gif", {"convert", "{in}", "{out}"}, {"libgif.so.7"}, {}},
        {"HEIC", "a.heic", {"heif-enc", "{in}", "-o", "{out}"}, {"libheif.so.1", "libde265.so"},
         {"libdav1d.so", "libaom.so", "libx265.so"}},
        {"AVIF", "a.avif", {"avifenc", "-j", "1", "{in}", "{out}"}, {"libheif.so.1", "libdav1d.so"},
         {"libde265.so", "libaom.so", "libx265.so"}},
        {"JPEG XL", "a.jxl", {"cjxl", "--quiet", "{in}", "{out}"}, {"libjxl.so.0.7"},
         {"libhwy.so", "liblcms2.so", "libjxl_threads.so"}},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Format& format : formats) {
        SCOPED_TRACE(format.Name);
        const Painted painted = PaintInChild(Sample(folder, QString::fromLatin1(format.File), format.Command));
        EXPECT_EQ(painted.Status, 0) << painted.Error;
        EXPECT_FALSE(painted.White);
        for (const std::string& library : format.Needs)
            EXPECT_TRUE(painted.MapsLibrary(library)) << library;
        for (const std::string& library : CodecLibraries) {
            const auto among = [&](const std::vector<std::string>& Names) {
                for (const std::string& name : Names)
                    if (name.rfind(library, 0) == 0)
                        return true;
                return false;
            };
            if (!among(format.Needs) && !among(format.MayBring)) {
                EXPECT_FALSE(painted.MapsLibrary(library)) << library << " is mapped";
            }
        }
    }
}

struct Missing
{
    const char* Format; // as the messages name it
    const char* File;
    QStringList Command;
    const char* Soname;
};

TEST(LoadedLibraries, AFormatWhoseLibraryCannotBeUsedIsWhiteWithTheReason)
{
    const Missing cases[] = {
        {"TIFF", "a.tif", {"convert", "{in}", "{out}"}, "libtiff.so.6"},
        {"WebP", "a.webp", {"cwebp", "-quiet", "{in}", "-o", "{out}"}, "libwebp.so.7"},
        {"GIF", "a.gif", {"convert", "{in}", "{out}"}, "libgif.so.7"},
        {"HEIF", "a.heic", {"heif-enc", "{in}", "-o", "{out}"}, "libheif.so.1"},
        {"HEIF", "a.avif", {"avifenc", "-j", "1", "{in}", "{out}"}, "libheif.so.1"},
        {"JPEG XL", "a.jxl", {"cjxl", "--quiet", "{in}", "{out}"}, "libjxl.so.0.7"},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Missing& c : cases) {
        SCOPED_TRACE(c.File);
        const QString picture = Sample(folder, QString::fromLatin1(c.File), c.Command);
        const QString soname = QString::fromLatin1(c.Soname);
        // A library of that soname without the calls, as the build made it.
        const Painted lacking = PaintInChild(picture, QStringLiteral(PROJECT1_STAND_INS "/") + soname);
        EXPECT_NE(lacking.Status, 0);
        EXPECT_TRUE(lacking.White);
        // The last error names the file, then the format and the reason.
        const std::string reason = std::string(": ") + c.Format + ": " + c.Soname;
        EXPECT_NE(lacking.Error.find(reason + " lacks "), std::string::npos) << lacking.Error;
        // A file of that name that is no library at all.
        const QString broken = folder.filePath(QStringLiteral("broken-") + soname);
        ASSERT_TRUE(QDir().mkpath(broken));
        QFile file(broken + QStringLiteral("/") + soname);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a library\n");
        file.close();
        const Painted unloadable = PaintInChild(picture, broken);
        EXPECT_NE(unloadable.Status, 0);
        EXPECT_TRUE(unloadable.White);
        EXPECT_NE(unloadable.Error.find(reason + " cannot be loaded: "), std::string::npos) << unloadable.Error;
    }
}

} // namespace

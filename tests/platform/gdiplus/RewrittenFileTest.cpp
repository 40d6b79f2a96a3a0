// A picture file rewritten in place while it is drawn, as an editor or a download does it: the
// file is replaced by another picture, cut short and grown again, over and over, on one thread,
// while another loads and draws it. Every draw must draw the picture or fail cleanly, leaving
// the surface white; none may crash the process or hang.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <random>
#include <thread>

namespace {

struct Format
{
    const char* Name;
    const char* File;
    QStringList Command; // writes {out} from the picture {in}
};

// The picture In written in a format by its reference encoder, as bytes.
QByteArray Encoded(const QTemporaryDir& Folder, const Format& Format, const QString& In, const QString& Name)
{
    const QString out = Folder.filePath(Name + QString::fromLatin1(Format.File));
    QStringList arguments = Format.Command.mid(1);
    for (QString& argument : arguments)
        argument.replace(QStringLiteral("{in}"), In).replace(QStringLiteral("{out}"), out);
    EXPECT_TRUE(RunTool(Format.Command.first(), arguments)) << Format.Command.join(' ').toStdString();
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteAll(int Descriptor, const QByteArray& Bytes, std::int64_t At)
{
    return ::pwrite(Descriptor, Bytes.constData(), static_cast<std::size_t>(Bytes.size()), static_cast<off_t>(At)) ==
           Bytes.size();
}

// Rounds of rewriting until Stop: the other picture over the file, the file cut at a point of
// it, the picture again with bytes after its end; the same order of cuts every run.
void Rewrite(const std::string& Path, const QByteArray& First, const QByteArray& Second, const std::atomic<bool>& Stop)
{
    const int descriptor = ::open(Path.c_str(), O_WRONLY | O_CLOEXEC);
    std::mt19937 cuts(7);
    for (int round = 0; descriptor >= 0 && !Stop; ++round) {
        const QByteArray& picture = round % 2 ? Second : First;
        switch (round % 3) {
        case 0:
            WriteAll(descriptor, picture, 0);
            (void)::ftruncate(descriptor, picture.size());
            break;
        case 1:
            (void)::ftruncate(descriptor, static_cast<off_t>(cuts() % static_cast<std::uint32_t>(picture.size())));
            break;
        default:
            WriteAll(descriptor, picture, 0);
            WriteAll(descriptor, QByteArray(4096 + static_cast<int>(cuts() % 65536), '\x5A'), picture.size());
            break;
        }
    }
    if (descriptor >= 0)
        ::close(descriptor);
}

TEST_F(GdiplusTest, AFileRewrittenWhileItIsDrawnDrawsOrFailsCleanly)
{
    const Format formats[] = {
        {"JPEG", ".jpg", {"convert", "{in}", "{out}"}},
        {"PNG", ".png", {"convert", "{in}", "{out}"}},
        {"TIFF", ".tif", {"convert", "{in}", "-compress", "lzw", "{out}"}},
        {"WebP", ".webp", {"cwebp", "-quiet", "{in}", "-o", "{out}"}},
        {"GIF", ".gif", {"convert", "{in}", "{out}"}},
        {"BMP", ".bmp", {"convert", "{in}", "{out}"}},
        {"ICO", ".ico", {"convert", "{in}", "-resize", "64x64", "{out}"}},
        {"HEIC", ".heic", {"heif-enc", "{in}", "-o", "{out}"}},
        {"AVIF", ".avif", {"avifenc", "-j", "1", "-s", "10", "{in}", "{out}"}},
        {"JPEG XL", ".jxl", {"cjxl", "--quiet", "-e", "1", "{in}", "{out}"}},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // Two pictures of other sizes, so that a rewrite changes what the header says too.
    const QString sample = QStringLiteral(PROJECT1_SOURCE_DIR "/res/dogs018.jpg");
    const QString large = folder.filePath(QStringLiteral("large.png"));
    const QString small = folder.filePath(QStringLiteral("small.png"));
    const QString resize = QStringLiteral("-resize");
    ASSERT_TRUE(RunTool(QStringLiteral("convert"), {sample, resize, QStringLiteral("400x300"), large}));
    ASSERT_TRUE(RunTool(QStringLiteral("convert"), {sample, resize, QStringLiteral("200x150"), small}));
    // The draws of each format, while the file is rewritten all along.
    constexpr int Draws = 150;
    for (const Format& format : formats) {
        SCOPED_TRACE(format.Name);
        const QByteArray first = Encoded(folder, format, large, QStringLiteral("large"));
        const QByteArray second = Encoded(folder, format, small, QStringLiteral("small"));
        ASSERT_FALSE(first.isEmpty());
        ASSERT_FALSE(second.isEmpty());
        const std::string path = Folder() + "/picture" + format.File;
        ASSERT_TRUE(WriteBytes(path, first));
        std::atomic<bool> stop{false};
        std::thread writer(Rewrite, path, first, second, std::cref(stop));
        int drawn = 0;
        for (int draw = 0; draw < Draws; ++draw) {
            QImage surface = WhiteSurface(64, 48);
            const GpStatus status = LoadAndDraw(path, surface);
            if (status == Ok)
                ++drawn;
            else
                EXPECT_TRUE(AllWhite(surface)) << "status " << status << ": " << GdiplusDiagnostics::LastError();
        }
        stop = true;
        writer.join();
        // Left alone, the file draws again.
        ASSERT_TRUE(WriteBytes(path, first));
        QImage surface = WhiteSurface(64, 48);
        EXPECT_EQ(LoadAndDraw(path, surface), Ok) << GdiplusDiagnostics::LastError();
        RecordProperty(format.Name, QStringLiteral("%1 of %2 draws drawn").arg(drawn).arg(Draws).toStdString());
    }
}

} // namespace

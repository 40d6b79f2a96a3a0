// A file whose bytes stop being readable between the load and the draw (a disk or network
// error): every format reports it alike, with one status and one reason, and draws nothing.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"
#include "gdiplus/formats/ImageDecoder.h"

#include <QFile>

#include <memory>

namespace {

// A file's bytes that read as they are until Break(), and fail every read after it.
class BreakingSource final : public ImageSource
{
public:
    explicit BreakingSource(QByteArray Bytes) : FBytes(std::move(Bytes)) {}
    void Break() const { FBroken = true; }

    std::int64_t Size() const override { return FBytes.Size(); }
    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const override
    {
        return FBroken ? -1 : FBytes.ReadAt(Offset, Buffer, Count);
    }

private:
    MemoryImageSource FBytes;
    mutable bool FBroken = false;
};

struct Case
{
    const char* Format; // as the messages name it
    const char* File;
    QStringList Command; // writes {out} from the sample picture {in}
};

TEST(UnreadableFile, EveryFormatReportsTheFailedReadAlike)
{
    const QString sample = QStringLiteral(PROJECT1_SOURCE_DIR "/res/dogs018.jpg");
    const Case cases[] = {
        {"JPEG", "a.jpg", {"cp", "{in}", "{out}"}},
        {"PNG", "a.png", {"convert", "{in}", "{out}"}},
        {"TIFF", "a.tif", {"convert", "{in}", "-compress", "lzw", "{out}"}},
        {"WebP", "a.webp", {"cwebp", "-quiet", "{in}", "-o", "{out}"}},
        {"GIF", "a.gif", {"convert", "{in}", "{out}"}},
        {"BMP", "a.bmp", {"convert", "{in}", "{out}"}},
        {"ICO", "a.ico", {"convert", "{in}", "-resize", "64x64", "{out}"}},
        {"HEIF", "a.heic", {"heif-enc", "{in}", "-o", "{out}"}},
        {"JPEG XL", "a.jxl", {"cjxl", "--quiet", "{in}", "{out}"}},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Format);
        const QString out = folder.filePath(QString::fromLatin1(c.File));
        QStringList arguments = c.Command.mid(1);
        for (QString& argument : arguments)
            argument.replace(QStringLiteral("{in}"), sample).replace(QStringLiteral("{out}"), out);
        ASSERT_TRUE(RunTool(c.Command.first(), arguments)) << c.Command.join(' ').toStdString();
        QFile file(out);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto source = std::make_shared<BreakingSource>(file.readAll());

        EncodedImage image;
        QString explanation;
        ASSERT_EQ(InspectImage(source, image, explanation), Ok) << explanation.toStdString();
        source->Break();
        const DecodeRequest request{image.Size, QRect(QPoint(0, 0), image.Size), image.Size, false};
        PictureCollector collector;
        EXPECT_EQ(DecodeImage(image, request, collector, explanation), Win32Error);
        EXPECT_EQ(explanation.toStdString(), std::string(c.Format) + ": the file cannot be read");
    }
}

} // namespace

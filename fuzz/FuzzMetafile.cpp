// Any bytes as a metafile, played as the panel's draw plays it: the header read for the size, the
// records onto a transparent 160 x 120 picture. The player must refuse what it cannot read, never
// read outside the bytes, and keep its work and memory within bounds whatever the counts say.

#include "gdiplus/source/ImageSource.h"
#include "gdiplus/metafile/Metafile.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

void KeepSevereMessages(QtMsgType Type, const QMessageLogContext&, const QString& Message)
{
    if (Type == QtCriticalMsg || Type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", qPrintable(Message));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* Count, char*** Arguments)
{
    qInstallMessageHandler(KeepSevereMessages);
    // Fonts need the application; the offscreen platform needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*Count, *Arguments);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    MetafileKind kind;
    if (!LooksLikeMetafile(Data, static_cast<int>(std::min<std::size_t>(Size, 1 << 20)), kind))
        return 0;
    const MemoryImageSource source(QByteArray(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size)));
    QSize size;
    QString explanation;
    if (InspectMetafile(source, kind, size, explanation) != Ok)
        return 0;
    if (size.isEmpty()) {
        std::fprintf(stderr, "fuzz_metafile: a metafile that loads has no size\n");
        std::abort();
    }
    QImage picture(160, 120, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setClipRect(picture.rect());
    PlayMetafile(source, kind, painter, QRectF(0, 0, 160, 120), 0, explanation);
    return 0;
}

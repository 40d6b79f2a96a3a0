// The EMF+ player on any bytes, as one comment's records: it never reads out of bounds, never
// allocates past the budget, never hangs, and Qt prints nothing meanwhile.
//
// The input: one byte choosing the device-to-destination scale (1 + byte / 32), then the records.

#include "gdiplus/metafile/EmfPlusPlayer.h"
#include "gdiplus/metafile/Metafile.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdint>
#include <cstdlib>

namespace {

void Refuse(QtMsgType, const QMessageLogContext&, const QString& Message)
{
    // Any message Qt would print is a fault of the player's.
    fprintf(stderr, "Qt said: %s\n", qPrintable(Message));
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    qInstallMessageHandler(Refuse);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 1)
        return 0;
    QImage surface(96, 96, QImage::Format_RGB32);
    surface.fill(Qt::white);
    QPainter painter(&surface);
    const qreal scale = 1 + Data[0] / 32.0;
    QString explanation;
    {
        EmfPlusPlayer player(painter, QTransform::fromScale(scale, scale), 0, PlayEmbeddedMetafile);
        player.Play(Data + 1, Size - 1, explanation);
        player.Play(Data + 1, Size - 1, explanation);
    }
    return 0;
}

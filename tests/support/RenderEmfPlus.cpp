// Renders the EMF+ records of EMF files to PNG, for looking at what the player draws:
//   RenderEmfPlus WIDTH FILE.emf OUT.png [FILE.emf OUT.png ...]
// The frame fills a WIDTH-wide picture at its own aspect ratio, mapped from the reference device's
// pixels as the EMF reader maps it. Prints each file's outcome.

#include "EmfPlusWriter.h"

#include "gdiplus/metafile/EmfPlusPlayer.h"
#include "gdiplus/metafile/Metafile.h"

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 4 || argc % 2) {
        std::fprintf(stderr, "usage: RenderEmfPlus WIDTH FILE.emf OUT.png [FILE.emf OUT.png ...]\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    const int width = std::atoi(argv[1]);
    for (int i = 2; i + 1 < argc; i += 2) {
        QFile file(QString::fromLocal8Bit(argv[i]));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const EmfPlusComments comments = FindEmfPlusComments(file.readAll());
        const QRectF frame = comments.FramePixels;
        if (!comments.Valid || frame.width() <= 0 || frame.height() <= 0 || width <= 0)
            continue;
        const int height = std::clamp(static_cast<int>(width * frame.height() / frame.width()), 1, 4 * width);
        QImage surface(width, height, QImage::Format_RGB32);
        surface.fill(Qt::white);
        QPainter painter(&surface);
        QString explanation;
        GpStatus status = Ok;
        {
            EmfPlusPlayer player(painter, FrameToDestination(frame, QRectF(0, 0, width, height)), 0, PlayEmbeddedMetafile);
            for (const QByteArray& comment : comments.Comments) {
                status = player.Play(reinterpret_cast<const std::uint8_t*>(comment.constData()),
                                     static_cast<std::size_t>(comment.size()), explanation);
                if (status != Ok)
                    break;
            }
        }
        painter.end();
        surface.save(QString::fromLocal8Bit(argv[i + 1]));
        std::printf("%s: %zu comments, status %d %s\n", argv[i], comments.Comments.size(), static_cast<int>(status),
                    qPrintable(explanation));
    }
    return 0;
}

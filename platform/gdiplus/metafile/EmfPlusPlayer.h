#pragma once
// EMF+ records, as an EMF carries them in its comment records: played onto the painter that the
// EMF's own records draw on. A file with an EMF+ header is played from its EMF+ records; its plain
// EMF records are a fallback for programs that cannot read EMF+ and are skipped, except those
// that follow an EmfPlusGetDC record up to the next EMF+ record.

#include "gdiplus/GdiStatus.h"

#include <QByteArray>
#include <QRectF>
#include <QString>
#include <QTransform>

#include <cstdint>
#include <memory>

class QPainter;

// Plays Part of a metafile that an EMF+ image holds (File, the whole of it), Depth levels deep:
// the picture's frame where its own records place it, in the pixels of the size it reports (an
// EMF's reference device's pixels), as an image's source rectangle counts them. Handed down by what plays the outer file, which knows
// every kind of metafile, so that this player need not.
using EmbeddedMetafilePlayer = GpStatus (*)(const QByteArray& File, QPainter& Painter, const QRectF& Part, int Depth,
                                            QString& Explanation);

class EmfPlusPlayer
{
public:
    // DeviceToDestination maps the reference device's pixels (the EMF's device units, at the
    // resolution its header gives) onto the painter's coordinates. Depth as for PlayMetafile;
    // PlayEmbedded plays the metafiles of EMF+ images.
    EmfPlusPlayer(QPainter& Painter, const QTransform& DeviceToDestination, int Depth,
                  EmbeddedMetafilePlayer PlayEmbedded);
    ~EmfPlusPlayer();
    EmfPlusPlayer(const EmfPlusPlayer&) = delete;
    EmfPlusPlayer& operator=(const EmfPlusPlayer&) = delete;

    // The EMF+ records of one comment record: Size bytes after the comment's "EMF+" identifier.
    // Fails, with the reason, when a record is damaged: the whole file then draws nothing.
    GpStatus Play(const std::uint8_t* Records, std::size_t Size, QString& Explanation);

    // Whether an EMF+ header has been seen, so that the file is played from its EMF+ records.
    bool Active() const;
    // Whether the plain EMF records that come now are to be played: always before an EMF+ header,
    // and after it only from an EmfPlusGetDC record to the next EMF+ record.
    bool PlaysEmfRecords() const;
    // Whether an EmfPlusEndOfFile record has been seen.
    bool Ended() const;

private:
    struct State;
    std::unique_ptr<State> FState;
};

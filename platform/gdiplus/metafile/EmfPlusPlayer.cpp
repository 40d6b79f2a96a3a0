#include "gdiplus/metafile/EmfPlusPlayer.h"

// Until EMF+ records are played, a file is played from its plain EMF records alone.
struct EmfPlusPlayer::State
{
};

EmfPlusPlayer::EmfPlusPlayer(QPainter&, const QTransform&, int) {}

EmfPlusPlayer::~EmfPlusPlayer() = default;

GpStatus EmfPlusPlayer::Play(const std::uint8_t*, std::size_t, QString&)
{
    return Ok;
}

bool EmfPlusPlayer::Active() const
{
    return false;
}

bool EmfPlusPlayer::PlaysEmfRecords() const
{
    return true;
}

bool EmfPlusPlayer::Ended() const
{
    return false;
}

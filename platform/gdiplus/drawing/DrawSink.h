#pragma once
// The sink of a draw: the rows a decoder gives are averaged (or, for a picture drawn larger than
// decoded, kept and smoothly scaled) into the destination rectangle of a device. Nothing reaches
// the device before every row has come: a file that fails halfway draws nothing. The sink works
// from the device's shape alone, so a decode into it may run on any thread.

#include "gdiplus/decoding/PictureSink.h"
#include "gdiplus/drawing/ComposedPicture.h"
#include "gdiplus/drawing/Resample.h"

#include <atomic>
#include <memory>

class DrawSink final : public PictureSink
{
public:
    // Composes Request's source rectangle of the picture for Destination on a device of that
    // shape. Once Cancelled is set, the rows that still come are passed over.
    DrawSink(const DeviceShape& Device, const DecodeRequest& Request, const QRect& Destination,
             const std::atomic<bool>* Cancelled = nullptr);
    ~DrawSink() override;

    GpStatus Begin(QSize Decoded, bool Transparent, std::int64_t DecoderBytes, QString& Explanation) override;
    void Row(int Y, const std::uint32_t* Pixels) override;
    void Rows(int Y, int Count, const std::uint32_t* Pixels) override;
    void RowOfRgb(int Y, const std::uint8_t* Rgb) override;

    // After the decoder succeeded: the picture as it goes on the device. Fails when a row is
    // missing.
    GpStatus Compose(ComposedPicture& Composed, QString& Explanation);
    // Composes and puts the picture on the device at once.
    GpStatus Finish(const DeviceContext& Context, QString& Explanation);

private:
    // Whether the draw was cancelled, so that what still comes is passed over.
    bool Passed() const { return FCancelled && FCancelled->load(std::memory_order_relaxed); }

    DeviceShape FDevice;
    const std::atomic<bool>* FCancelled;
    DecodeRequest FRequest;
    QRect FDestination;
    QSize FDecoded;
    QRect FRegion;        // of the decoded picture, that shows the source rectangle
    QRect FWindow;        // of the destination, relative to its corner, that is written
    bool FShrinking = false;
    bool FTransparent = false;
    QImage FPart;         // shrinking: the window, averaged; otherwise the region as decoded
    std::unique_ptr<RowAverager> FAverager;
    int FRows = 0;        // rows received
};

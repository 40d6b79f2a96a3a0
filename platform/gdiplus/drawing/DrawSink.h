#pragma once
// The sink of a draw: the rows a decoder gives are averaged (or, for a picture drawn larger than
// decoded, kept and smoothly scaled) into the destination rectangle of a device context. Nothing
// reaches the device before every row has come: a file that fails halfway draws nothing.

#include "windows/DeviceContext.h"
#include "gdiplus/decoding/PictureSink.h"
#include "gdiplus/drawing/Resample.h"

#include <memory>

class DrawSink final : public PictureSink
{
public:
    // Draws Request's source rectangle of the picture into Destination on the device.
    DrawSink(const DeviceContext& Context, const DecodeRequest& Request, const QRect& Destination);
    ~DrawSink() override;

    GpStatus Begin(QSize Decoded, bool Transparent, std::int64_t DecoderBytes, QString& Explanation) override;
    void Row(int Y, const std::uint32_t* Pixels) override;
    void Rows(int Y, int Count, const std::uint32_t* Pixels) override;
    void RowOfRgb(int Y, const std::uint8_t* Rgb) override;

    // After the decoder succeeded: puts the picture on the device. Fails when a row is missing.
    GpStatus Finish(QString& Explanation);

private:
    DeviceContext FContext;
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

#pragma once
// Decode requests that have the JPEG decoder decode a whole picture at a scale of one's choosing,
// for the tests and benchmarks that need that scale: the decoder picks its scale from the
// request alone, as a draw makes it.

#include "gdiplus/formats/JpegDecoder.h"
#include "gdiplus/decoding/PictureSink.h"

#include <QRect>
#include <QSize>

// A Stored sized picture, whole, at 1/Denominator (1, 2, 4 or 8). For 1 the scaled decode is
// off; otherwise the target is the largest that the scale still covers twice, which the next
// smaller scale no longer does. A picture of a pixel or two decodes at 1/8 for any target, so
// there 1/2 and 1/4 cannot be asked for: JpegDecodesAt tells.
inline DecodeRequest JpegRequestAt(QSize Stored, int Denominator)
{
    const auto target = [&](int Length) { return (Length + Denominator - 1) / Denominator / 2; };
    DecodeRequest request{Stored, QRect(QPoint(0, 0), Stored), QSize(target(Stored.width()), target(Stored.height()))};
    request.ShrinkOnLoad = Denominator > 1;
    return request;
}

// Whether the decoder decodes at 1/Denominator for Request.
inline bool JpegDecodesAt(const DecodeRequest& Request, int Denominator)
{
    return (Request.ShrinkOnLoad ? JpegScaleDenominator(Request.Part.size(), Request.Target) : 1) == Denominator;
}

#pragma once
// A picture in memory, as a canvas draws it: what a bitmap shows to the canvas it is drawn on.

#include <QImage>

class TGraphic
{
public:
    int Width() const { return FImage.width(); }
    int Height() const { return FImage.height(); }
    bool Empty() const { return FImage.isNull(); }

    // The picture, for drawing it elsewhere.
    const QImage& Image() const { return FImage; }

protected:
    TGraphic() = default;
    ~TGraphic() = default;
    TGraphic(const TGraphic&) = delete;
    TGraphic& operator=(const TGraphic&) = delete;

    QImage FImage;
};

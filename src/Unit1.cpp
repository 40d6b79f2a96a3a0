#include "Unit1.h"

#include "framework/reader/Published.h"
#include "gdiplus/GdiPlus.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

// ---------------------------------------------------------------------------------------------
// TMyPanel

TMyPanel::TMyPanel(TComponent* AOwner) : TPanel(AOwner)
{
    SetRectEmpty(FMosaicRect);
    FMosaicSize = 8;
}

void TMyPanel::SetImageFilePath(const String& Value)
{
    FImageFilePath = Value;
    Invalidate();
}

void TMyPanel::SetMosaicRect(const TRect& Value)
{
    if (EqualRect(Value, FMosaicRect))
        return;
    FMosaicRect = Value;
    Invalidate();
}

void TMyPanel::SetMosaicSize(int Value)
{
    if (Value == FMosaicSize)
        return;
    FMosaicSize = Value;
    Invalidate();
}

namespace {

// A length or an edge of logical pixels in the screen's pixels at Ratio, rounded to the nearest
// (halves up, as Qt's painter rounds an edge in its device) and kept within int; at a ratio of 1
// every length is itself.
int ToScreenPixels(int Logical, double Ratio)
{
    const double scaled = std::round(Logical * Ratio);
    return static_cast<int>(std::clamp(scaled, double{INT_MIN}, double{INT_MAX}));
}

// The mosaic's block edges along one axis of the client area, in the screen's pixels at Ratio:
// the area's edges First and Last and the grid lines Side apart from First between them, as far
// as they lie within the client's Extent, each mapped on its own as the panel's painter maps a
// logical edge. Every block thus covers the same part of the picture at every ratio, and the
// mosaic's outer edges are the area's own.
std::vector<int> ScreenEdges(int First, int Last, int Side, int Extent, double Ratio)
{
    const std::int64_t begin = std::max(First, 0), end = std::min(Last, Extent);
    std::vector<int> edges;
    if (begin >= end)
        return edges;
    edges.push_back(ToScreenPixels(static_cast<int>(begin), Ratio));
    for (std::int64_t line = First + ((begin - First) / Side + 1) * Side; line < end; line += Side)
        edges.push_back(ToScreenPixels(static_cast<int>(line), Ratio));
    edges.push_back(ToScreenPixels(static_cast<int>(end), Ratio));
    return edges;
}

} // namespace

// Composes the picture from nothing: decode the file, draw it stretched over a fresh white
// surface of the client area in the screen's own pixels, lay the mosaic over it in those pixels
// too, show it over the client area. On a dense screen the picture thus keeps the detail that
// the screen can show, and each mosaic block is uniform pixel for pixel; at a ratio of 1 the
// surface is the client size and shown as it is. Failures of the imaging calls leave the surface
// white. The owners free the temporaries on every path, the surface before the image.
void TMyPanel::Paint()
{
    TPanel::Paint();

    GpImage* loaded = nullptr;
    GdipLoadImageFromFile(reinterpret_cast<const WCHAR*>(FImageFilePath.utf16()), &loaded);
    const GpImagePtr image(loaded);

    const double ratio = DevicePixelRatio();
    const int width = ToScreenPixels(ClientWidth(), ratio);
    const int height = ToScreenPixels(ClientHeight(), ratio);

    TBitmap surface;
    surface.SetSize(width, height);
    {
        GpGraphics* created = nullptr;
        GdipCreateFromHDC(surface.Canvas()->Handle(), &created);
        const GpGraphicsPtr graphics(created);
        UINT imageWidth = 0, imageHeight = 0;
        GdipGetImageWidth(image.get(), &imageWidth);
        GdipGetImageHeight(image.get(), &imageHeight);
        GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, width, height, 0, 0,
                               static_cast<INT>(imageWidth), static_cast<INT>(imageHeight), UnitPixel, nullptr,
                               nullptr, nullptr);
    } // the graphics context goes before the surface changes format

    if (ratio == 1) { // the block grid is the screen's own
        if (!IsRectEmpty(FMosaicRect))
            ApplyMosaic(&surface, FMosaicRect, FMosaicSize);
    } else if (!IsRectEmpty(FMosaicRect) && FMosaicSize >= 2) {
        ApplyMosaic(&surface, ScreenEdges(FMosaicRect.Left, FMosaicRect.Right, FMosaicSize, ClientWidth(), ratio),
                    ScreenEdges(FMosaicRect.Top, FMosaicRect.Bottom, FMosaicSize, ClientHeight(), ratio));
    }

    Canvas()->StretchDraw(ClientRect(), &surface);
}

// ---------------------------------------------------------------------------------------------
// TForm1

TForm1* Form1 = nullptr;

const TPublishedTable& TForm1::Published() const
{
    static const TPublishedTable table = TPublished<TForm1>("TForm1")
                                             .Field("Button1", &TForm1::Button1)
                                             .Field("Button2", &TForm1::Button2)
                                             .Handler("FormCreate", &TForm1::FormCreate)
                                             .Handler("Button1Click", &TForm1::Button1Click)
                                             .Handler("Button2Click", &TForm1::Button2Click);
    return table;
}

void TForm1::FormCreate(TObject*)
{
    SetCaption("GDI+  モザイク処理");

    MyPanel = new TMyPanel(this);
    MyPanel->SetParent(this);
    MyPanel->SetBounds(5, 35, 320, 240);
    MyPanel->SetColor(clWhite);
    MyPanel->SetParentBackground(false);
    MyPanel->SetDoubleBuffered(true);
    MyPanel->SetImageFilePath("dogs018.jpg");
}

void TForm1::Button1Click(TObject*)
{
    if (!MyPanel)
        return;
    MyPanel->SetMosaicSize(10);
    MyPanel->SetMosaicRect(TRect{40, 60, 160, 150});
}

void TForm1::Button2Click(TObject*)
{
    if (!MyPanel)
        return;
    MyPanel->SetMosaicRect(TRect{0, 0, 0, 0});
}

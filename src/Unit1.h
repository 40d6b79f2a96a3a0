#pragma once
// The main window and its picture panel.

#include "framework/Bitmap.h"
#include "framework/Button.h"
#include "framework/Form.h"
#include "framework/Panel.h"
#include "framework/String.h"
#include "windows/Rect.h"

#include <span>

// The picture panel: shows an image file stretched over its client area and, while its mosaic
// rectangle is not empty, that rectangle as a mosaic of square blocks. Nothing is kept between
// paints: every paint reads and decodes the file again.
class TMyPanel : public TPanel
{
public:
    explicit TMyPanel(TComponent* AOwner);

    // Path of the image file, exactly as set; a relative path is resolved at every paint.
    // Every write repaints, also one with the same text: the file may have changed on disk.
    const String& ImageFilePath() const { return FImageFilePath; }
    void SetImageFilePath(const String& Value);

    // The area to pixelate, in client pixels. Writing the value it already has does nothing.
    const TRect& MosaicRect() const { return FMosaicRect; }
    void SetMosaicRect(const TRect& Value);

    // The side of a mosaic block; below 2 there is no mosaic. Writing the value it already has
    // does nothing.
    int MosaicSize() const { return FMosaicSize; }
    void SetMosaicSize(int Value);

protected:
    void Paint() override;

private:
    friend class TMyPanelTestPeer;

    // Fills every Block x Block square of Area, anchored at Area's top-left corner and cut by its
    // right and bottom edges, with the mean colour of the square's own pixels. Returns false, and
    // leaves the surface alone, when BlockSize is below 2. Defined in MosaicFilter.cpp.
    static bool ApplyMosaic(TBitmap* Surface, const TRect& Area, int BlockSize);

    // Fills every block between two consecutive column edges and two consecutive row edges with
    // the mean colour of the block's own pixels, as far as it lies on the surface; both lists
    // rise or stay level, and a block between equal edges is empty. Defined in MosaicFilter.cpp.
    static void ApplyMosaic(TBitmap* Surface, std::span<const int> ColumnEdges, std::span<const int> RowEdges);

    String FImageFilePath;
    TRect FMosaicRect;
    int FMosaicSize;
};

// The main window: "YES" lays the mosaic over a fixed part of the picture, "NO" takes it away.
// The buttons come from the form's description; the panel is made when the form is created.
class TForm1 : public TForm
{
public:
    explicit TForm1(TComponent* AOwner) : TForm(AOwner) {}

    const TPublishedTable& Published() const override;

    TButton* Button1 = nullptr; // "YES"
    TButton* Button2 = nullptr; // "NO"

    void FormCreate(TObject* Sender);
    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);

private:
    TMyPanel* MyPanel = nullptr; // owned by the form
};

extern TForm1* Form1;

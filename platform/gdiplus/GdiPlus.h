#pragma once
// The imaging calls: start-up and shut-down, loading image files, drawing them scaled onto a
// device context. Flat calls that report failure through a status code and never throw; the
// objects they hand out are opaque and owned by the caller until disposed or deleted.

#include "gdiplus/GdiStatus.h"
#include "windows/DeviceContext.h"

#include <cstdint>
#include <memory>

using UINT = unsigned int;
using INT = int;
using ULONG_PTR = std::uintptr_t;
using WCHAR = char16_t;
using BOOL = int;

enum GpUnit { UnitWorld, UnitDisplay, UnitPixel, UnitPoint, UnitInch, UnitDocument, UnitMillimeter };

struct GdiplusStartupInput
{
    UINT GdiplusVersion = 1;
    void* DebugEventCallback = nullptr;
    BOOL SuppressBackgroundThread = 0;
    BOOL SuppressExternalCodecs = 0;
};

class GpImage;
class GpGraphics;
class GpImageAttributes;

// Asked now and then during a draw; a non-zero answer abandons the draw.
using DrawImageAbort = BOOL (*)(void*);

// Starts the library. Every other call fails with GdiplusNotInitialized until this succeeds and
// after the matching shut-down. Sessions may nest: the library runs while any token is live.
GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void* output);
// Ends the session of the token; a token that is not live is ignored.
void GdiplusShutdown(ULONG_PTR token);

// Opens the file now (a zero-terminated UTF-16 path; a relative one is taken from the current
// directory of this moment) and learns its size and format from its header; the image keeps the
// file open, and the draw decodes what it reads from it then. On failure *image is null. In a
// window's paint, a header that takes longer to read than the paint waits gives an image of no
// size yet (0 x 0), which draws what the window showed there before; the window paints again
// once the header is read.
GpStatus GdipLoadImageFromFile(const WCHAR* filename, GpImage** image);
// The size as stored in the file, without any rotation its metadata asks for.
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipDisposeImage(GpImage* image);

// A graphics context draws on what the device context holds at this call: its painter if it has
// one, otherwise its memory surface.
GpStatus GdipCreateFromHDC(HDC hdc, GpGraphics** graphics);
GpStatus GdipDeleteGraphics(GpGraphics* graphics);

// Draws the source rectangle of the image (in stored pixels) scaled into the destination
// rectangle, over what is there. The part of the source outside the image draws nothing. The
// file is decoded now, at the size the destination needs; a file that does not decode cleanly
// draws nothing and fails. In a window's paint the decode runs on a thread of the window's own,
// and the draw waits for it 50 ms at most: a decode that takes longer draws what the window last
// showed there from this file (nothing the first time) and fails with ObjectBusy, and the window
// paints again once the decode has ended.
GpStatus GdipDrawImageRectRectI(GpGraphics* graphics, GpImage* image, INT dstx, INT dsty, INT dstwidth,
                                INT dstheight, INT srcx, INT srcy, INT srcwidth, INT srcheight, GpUnit srcUnit,
                                const GpImageAttributes* imageAttributes, DrawImageAbort callback,
                                void* callbackData);

// Owners that dispose of an image or delete a graphics context when their scope ends.
struct GpImageDeleter
{
    void operator()(GpImage* image) const { GdipDisposeImage(image); }
};
struct GpGraphicsDeleter
{
    void operator()(GpGraphics* graphics) const { GdipDeleteGraphics(graphics); }
};
using GpImagePtr = std::unique_ptr<GpImage, GpImageDeleter>;
using GpGraphicsPtr = std::unique_ptr<GpGraphics, GpGraphicsDeleter>;

// One session of the library for the lifetime of the object. Declare it before the images and
// graphics contexts it serves, so that they go first.
class GdiplusSession
{
public:
    GdiplusSession()
    {
        const GdiplusStartupInput input;
        FStatus = GdiplusStartup(&FToken, &input, nullptr);
    }
    ~GdiplusSession()
    {
        if (FStatus == Ok)
            GdiplusShutdown(FToken);
    }
    GdiplusSession(const GdiplusSession&) = delete;
    GdiplusSession& operator=(const GdiplusSession&) = delete;

    // Ok when the session started.
    GpStatus Status() const { return FStatus; }

private:
    ULONG_PTR FToken = 0;
    GpStatus FStatus = GdiplusNotInitialized;
};

/*
 * Recognises GIF files, reports their size and decodes their first frame through giflib, whose
 * functions are reached through a library loaded at run time. giflib pulls its bytes through a
 * callback from a SourceReader, which must stay alive as long as the open file. Decoding walks the
 * records up to the first image, clips that frame to the screen, turns its colour map into 32-bit
 * pixels and hands the sink the whole screen from top to bottom. giflib keeps its place in the
 * stream, so records, extension blocks and lines have to be read in file order. Failures come back
 * as a status with a text in Explanation.
 */
#include "gdiplus/formats/GifDecoder.h"
#include "gdiplus/source/Signature.h"
#include "gdiplus/decoding/LibraryHandle.h"
#include "gdiplus/decoding/LoadedLibrary.h"

#include <gif_lib.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct GifCalls
{
    // The 7 is the library's ABI number. It has to agree with the gif_lib.h compiled against,
    // because fields of GifFileType are read directly.
    static constexpr const char* Soname = "libgif.so.7";
    LoadedLibrary& Library;
    LIBRARY_CALL(DGifOpen);
    LIBRARY_CALL(DGifCloseFile);
    LIBRARY_CALL(DGifGetRecordType);
    LIBRARY_CALL(DGifGetImageDesc);
    LIBRARY_CALL(DGifGetExtension);
    LIBRARY_CALL(DGifGetExtensionNext);
    LIBRARY_CALL(DGifExtensionToGCB);
    LIBRARY_CALL(DGifGetLine);
    LIBRARY_CALL(GifErrorString);
};

int ReadFromSource(GifFileType* Gif, GifByteType* Buffer, int Length)
{
    // giflib compares the count with what it asked for, so a failed read is passed on as 0 bytes
    // and ends as a giflib error.
    const std::int64_t got = static_cast<SourceReader*>(Gif->UserData)->Read(Buffer, Length);
    return got < 0 ? 0 : static_cast<int>(got);
}

struct CloseGif
{
    const GifCalls* Gif;
    void operator()(GifFileType* File) const
    {
        int error = 0;
        Gif->DGifCloseFile(File, &error);
    }
};
using Gif = LibraryHandle<GifFileType, CloseGif>;

GpStatus Failure(const GifCalls& Calls, int Error, QString& Explanation)
{
    const char* words = Calls.GifErrorString(Error);
    Explanation = words ? QString::fromUtf8(words) : QStringLiteral("damaged file");
    return Error == D_GIF_ERR_NOT_ENOUGH_MEM ? OutOfMemory : UnknownImageFormat;
}

// File keeps the address of Reader as its UserData, so callers declare the reader before the
// handle: locals are destroyed in reverse order, and the file closes first.
GpStatus Open(const GifCalls& Calls, SourceReader& Reader, Gif& File, QString& Explanation)
{
    int error = 0;
    File = Gif(Calls.DGifOpen(&Reader, ReadFromSource, &error), CloseGif{&Calls});
    if (!File)
        return Failure(Calls, error, Explanation);
    return Ok;
}

// The first frame's descriptor, and the transparent index its control extension gives, if any.
GpStatus FindFirstFrame(const GifCalls& Calls, GifFileType* File, int& Transparent, QString& Explanation)
{
    // With several control extensions before the frame the last one read counts, and one without a
    // transparent colour sets this value again.
    Transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (Calls.DGifGetRecordType(File, &record) == GIF_ERROR)
            return Failure(Calls, File->Error, Explanation);
        if (record == IMAGE_DESC_RECORD_TYPE) {
            if (Calls.DGifGetImageDesc(File) == GIF_ERROR)
                return Failure(Calls, File->Error, Explanation);
            return Ok;
        }
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (Calls.DGifGetExtension(File, &code, &block) == GIF_ERROR)
                return Failure(Calls, File->Error, Explanation);
            // block[0] is the length of the data that starts at block + 1.
            if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                GraphicsControlBlock control{};
                if (Calls.DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK)
                    Transparent = control.TransparentColor;
            }
            // The remaining sub-blocks must be read until giflib gives null, or the next record
            // type would be read from the middle of the extension.
            while (block)
                if (Calls.DGifGetExtensionNext(File, &block) == GIF_ERROR)
                    return Failure(Calls, File->Error, Explanation);
            continue;
        }
        Explanation = QStringLiteral("the file has no picture");
        return UnknownImageFormat;
    }
}

} // namespace

bool LooksLikeGif(const std::uint8_t* Head, int Length)
{
    return HasSignature(Head, Length, "GIF87a") || HasSignature(Head, Length, "GIF89a");
}

GpStatus InspectGif(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    const GifCalls* calls = LoadedCalls<GifCalls>(Explanation);
    if (!calls)
        return UnknownImageFormat;
    SourceReader reader(Source);
    Gif file(nullptr, CloseGif{calls});
    if (const GpStatus status = Open(*calls, reader, file, Explanation); status != Ok)
        return status;
    // The size of the screen, which DecodeGif also gives the sink; the frame itself may be smaller
    // and is not looked at here.
    Size = QSize(file->SWidth, file->SHeight);
    return Ok;
}

GpStatus DecodeGif(const ImageSource& Source, const DecodeRequest&, PictureSink& Sink, QString& Explanation)
{
    // giflib is loaded at the first GIF.
    const GifCalls* calls = LoadedCalls<GifCalls>(Explanation);
    if (!calls)
        return UnknownImageFormat;
    SourceReader reader(Source);
    Gif file(nullptr, CloseGif{calls});
    if (const GpStatus status = Open(*calls, reader, file, Explanation); status != Ok)
        return status;
    int transparentIndex = NO_TRANSPARENT_COLOR;
    if (const GpStatus status = FindFirstFrame(*calls, file.get(), transparentIndex, Explanation); status != Ok)
        return status;
    const int width = file->SWidth, height = file->SHeight;
    const GifImageDesc& frame = file->Image;
    // A frame's own colour map takes precedence over the file's shared one.
    const ColorMapObject* map = frame.ColorMap ? frame.ColorMap : file->SColorMap;
    if (!map || frame.Width <= 0 || frame.Height <= 0) {
        Explanation = QStringLiteral("the frame has no colours or no size");
        return UnknownImageFormat;
    }
    // The frame's part of the screen; the rest of the screen is clear.
    const int left = std::min(frame.Left, width), top = std::min(frame.Top, height);
    // On a screen 100 wide, a frame at Left 90 with Width 20 gives right = 100: columns 90 to 99
    // are drawn, and the last 10 indices of each line are read but not used.
    const int right = std::min(frame.Left + frame.Width, width), bottom = std::min(frame.Top + frame.Height, height);
    if (left >= right || top >= bottom) {
        Explanation = QStringLiteral("the first frame lies outside the picture");
        return UnknownImageFormat;
    }
    const bool covers = left == 0 && top == 0 && right == width && bottom == height;
    const bool transparent = transparentIndex != NO_TRANSPARENT_COLOR || !covers;

    std::uint32_t palette[256];
    // All 256 entries are filled, so any one-byte index can be looked up without a range check.
    for (int index = 0; index < 256; ++index) {
        // An index past the map shows black, as it does elsewhere.
        const GifColorType colour = index < map->ColorCount ? map->Colors[index] : GifColorType{0, 0, 0};
        palette[index] = index == transparentIndex ? 0u : SinkPixel(colour.Red, colour.Green, colour.Blue, 255);
    }
    // Interlaced frames come in four passes and are gathered whole first.
    const std::int64_t frameBytes = frame.Interlace ? std::int64_t{frame.Width} * frame.Height : frame.Width;
    // An interlaced 100 x 50 frame on a screen 200 wide gives 65536 + 5000 + 800 = 71336 bytes.
    const std::int64_t working = (std::int64_t{1} << 16) + frameBytes + 4 * std::int64_t{width};
    if (const GpStatus status = Sink.Begin(QSize(width, height), transparent, working, Explanation); status != Ok)
        return status;
    std::vector<GifPixelType> indices;
    std::vector<std::uint32_t> pixels;
    if (const GpStatus status = Allocated("the GIF frame", Explanation, [&] {
            indices.resize(static_cast<std::size_t>(frameBytes));
            pixels.assign(static_cast<std::size_t>(width), 0);
        });
        status != Ok)
        return status;
    // Lines arrive in pass order and are stored at their final row. For a height of 10 the passes
    // bring rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7 and 9.
    if (frame.Interlace) {
        constexpr int start[] = {0, 4, 2, 1}, step[] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass)
            for (int y = start[pass]; y < frame.Height; y += step[pass])
                if (calls->DGifGetLine(file.get(), indices.data() + std::size_t(y) * std::size_t(frame.Width),
                                       frame.Width) == GIF_ERROR)
                    return Failure(*calls, file->Error, Explanation);
    }
    // The clear rows above and below the frame come as runs; each frame row is read as its turn
    // comes, and after the last one that shows nothing more of the file is decoded.
    Sink.Rows(0, top, pixels.data());
    // Past the check above top equals frame.Top, so frameRow starts at 0 and sequential lines
    // match their rows without skipping. A read error here can come after earlier rows have
    // reached the sink.
    for (int y = top; y < bottom; ++y) {
        const int frameRow = y - frame.Top;
        GifPixelType* line = indices.data();
        if (frame.Interlace)
            line += std::size_t(frameRow) * std::size_t(frame.Width);
        else if (calls->DGifGetLine(file.get(), line, frame.Width) == GIF_ERROR)
            return Failure(*calls, file->Error, Explanation);
        // Only the frame's columns are written; those beside it keep the 0 they were given at
        // allocation.
        for (int x = left; x < right; ++x)
            pixels[static_cast<std::size_t>(x)] = palette[line[x - frame.Left]];
        Sink.Row(y, pixels.data());
    }
    // The buffer still holds the last frame row and must be cleared before it serves for the rows
    // below.
    std::fill(pixels.begin(), pixels.end(), 0u);
    Sink.Rows(bottom, height - bottom, pixels.data());
    return Ok;
}

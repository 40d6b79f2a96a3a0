#include "gdiplus/formats/BmpDecoder.h"

#include "gdiplus/formats/JpegDecoder.h"
#include "gdiplus/formats/PngDecoder.h"
#include "gdiplus/source/Signature.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

std::uint32_t Le16(const std::uint8_t* Bytes)
{
    return std::uint32_t{Bytes[0]} | std::uint32_t{Bytes[1]} << 8;
}

std::uint32_t Le32(const std::uint8_t* Bytes)
{
    return Le16(Bytes) | Le16(Bytes + 2) << 16;
}

GpStatus Refuse(const char* Reason, QString& Explanation)
{
    Explanation = QString::fromUtf8(Reason);
    return UnknownImageFormat;
}

// How the pixels are stored, by the header's own number for it.
enum Compression : std::uint32_t { Plain = 0, Rle8 = 1, Rle4 = 2, BitFields = 3, Jpeg = 4, Png = 5, AlphaBitFields = 6 };

// One channel of a pixel stored by mask, brought to 0..255: a channel of n bits with value v
// shows round(v * 255 / (2^n - 1)). Computed in doubles the result is exact for every n up to 32:
// the true quotient never lies nearer than 2^-33 to a half, far beyond a double's error. A
// channel the masks leave out shows Absent.
struct Channel
{
    std::uint32_t Mask = 0;
    int Shift = 0;
    double Scale = 0;
    double Offset = 0.5;

    static Channel Of(std::uint32_t Mask, unsigned Absent)
    {
        if (Mask == 0)
            return {0, 0, 0, Absent + 0.5};
        const int shift = std::countr_zero(Mask);
        const int bits = std::popcount(Mask);
        return {Mask, shift, 255.0 / static_cast<double>((std::uint64_t{1} << bits) - 1), 0.5};
    }
    unsigned In(std::uint32_t Pixel) const
    {
        return static_cast<unsigned>(static_cast<double>((Pixel & Mask) >> Shift) * Scale + Offset);
    }
};

// What the headers say of a bitmap's pixels, offsets from the start of its source.
struct Layout
{
    int Width = 0, Height = 0;
    bool TopDown = false;
    int Bits = 0;
    std::uint32_t Compression = Plain;
    std::int64_t PixelsAt = 0;
    std::int64_t Stride = 0;                   // bytes a stored row takes, padded to four
    std::array<std::uint32_t, 256> Palette{};  // sink pixels; indices past the file's palette black
    Channel Red, Green, Blue, Alpha;           // 16 and 32 bits a pixel
    bool Transparent = false;
    bool Masked = false;                       // an icon's, transparent where the mask after it says
};

// A mask is a run of bits inside the pixel, and no two of them share a bit.
bool ValidMasks(const std::uint32_t (&Masks)[4], int Bits)
{
    std::uint32_t seen = 0;
    for (const std::uint32_t mask : Masks) {
        if (mask == 0)
            continue;
        const std::uint32_t run = mask >> std::countr_zero(mask);
        if ((run & (run + 1)) != 0 || (mask & seen) != 0 || (Bits == 16 && mask > 0xFFFF))
            return false;
        seen |= mask;
    }
    return true;
}

// Reads the information header at At and what follows it (masks, palette). PixelsAt is where the
// file header says the pixels start, or -1 in an icon, where they follow the palette and the
// header gives twice the height, for the colours and the mask.
GpStatus ReadLayout(const ImageSource& Source, std::int64_t At, std::int64_t PixelsAt, Layout& Out,
                    QString& Explanation)
{
    const bool icon = PixelsAt < 0;
    std::uint8_t info[124] = {};
    if (Source.ReadAt(At, info, 4) != 4)
        return Refuse("the file ends in its header", Explanation);
    const std::uint32_t size = Le32(info);
    // 12: the first OS/2 header; 16 to 64: the second, cut where its writer chose; 40, 52, 56,
    // 108 and 124 the info headers of the later versions.
    const bool core = size == 12;
    const bool os2 = size >= 16 && size <= 64 && size != 40 && size != 52 && size != 56;
    if (!core && !os2 && size != 40 && size != 52 && size != 56 && size != 108 && size != 124)
        return Refuse("a header of a size no bitmap has", Explanation);
    if (Source.ReadAt(At, info, size) != size)
        return Refuse("the file ends in its header", Explanation);

    std::int64_t width = 0, height = 0;
    std::uint32_t planes = 0, colours = 0;
    if (core) {
        width = Le16(info + 4);
        height = Le16(info + 6);
        planes = Le16(info + 8);
        Out.Bits = static_cast<int>(Le16(info + 10));
    } else {
        width = static_cast<std::int32_t>(Le32(info + 4));
        height = static_cast<std::int32_t>(Le32(info + 8));
        planes = Le16(info + 12);
        Out.Bits = static_cast<int>(Le16(info + 14));
        Out.Compression = Le32(info + 16);
        colours = Le32(info + 32);
    }
    if (os2 && Out.Compression > Rle4)
        return Refuse("OS/2's Huffman and 24-bit run-length compression are not supported", Explanation);
    if (planes != 1)
        return Refuse("the header gives more than one plane", Explanation);
    if (width <= 0 || height == 0 || (icon && height < 2))
        return Refuse("the header gives no size", Explanation);
    Out.TopDown = height < 0;
    height = height < 0 ? -height : height;
    if (icon) {
        if (Out.TopDown)
            return Refuse("an icon's bitmap stored top-down", Explanation);
        height /= 2;
        // Of 32 bits a pixel, its opacity is in the pixels.
        Out.Masked = Out.Bits < 32;
        Out.Transparent = true;
    }
    if (height > std::numeric_limits<int>::max())
        return Refuse("the header gives no size", Explanation);
    Out.Width = static_cast<int>(width);
    Out.Height = static_cast<int>(height);

    const bool runLengths = Out.Compression == Rle8 || Out.Compression == Rle4;
    if (runLengths && (Out.TopDown || icon))
        return Refuse("run lengths stored top-down or in an icon", Explanation);
    const int bits = Out.Bits;
    bool known = false;
    switch (Out.Compression) {
    case Plain: known = bits == 1 || bits == 2 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32; break;
    case Rle8: known = bits == 8; break;
    case Rle4: known = bits == 4; break;
    case BitFields:
    case AlphaBitFields: known = bits == 16 || bits == 32; break;
    case Jpeg:
    case Png: known = !os2 && !icon; break;
    default: break;
    }
    if (!known)
        return Refuse("a depth or a compression that bitmaps do not have, or this program does not read",
                      Explanation);
    if (Out.Compression == Jpeg || Out.Compression == Png) {
        // A JPEG or PNG file of its own, where the pixels would be.
        Out.PixelsAt = PixelsAt;
        return Ok;
    }
    Out.Stride = (width * bits + 31) / 32 * 4;

    // The masks of an info header are at 40 from its start: inside a header of 52 bytes or
    // more, after one of 40. Only pixels stored by mask use them.
    std::int64_t paletteAt = At + size;
    std::uint32_t masks[4] = {};
    if (Out.Compression == BitFields || Out.Compression == AlphaBitFields) {
        const int count = Out.Compression == AlphaBitFields || size >= 56 ? 4 : 3;
        std::uint8_t stored[16] = {};
        if (Source.ReadAt(At + 40, stored, 4 * count) != 4 * count)
            return Refuse("the file ends in its channel masks", Explanation);
        for (int i = 0; i < count; ++i)
            masks[i] = Le32(stored + 4 * i);
        paletteAt = std::max(paletteAt, At + 40 + 4 * count);
    } else if (bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
        // An icon's fourth byte is its opacity; a bitmap's is unused.
        masks[3] = icon ? 0xFF000000u : 0;
    }
    if (!ValidMasks(masks, bits))
        return Refuse("channel masks with gaps, overlapping, or outside the pixel", Explanation);
    Out.Red = Channel::Of(masks[0], 0);
    Out.Green = Channel::Of(masks[1], 0);
    Out.Blue = Channel::Of(masks[2], 0);
    Out.Alpha = Channel::Of(masks[3], 255);
    Out.Transparent = Out.Transparent || masks[3] != 0;

    // The palette: as many colours as the header gives (all that the depth can index when it
    // gives none), cut to what the depth can index and to the room the file leaves it before the
    // pixels; an index past it shows black.
    if (bits <= 8) {
        const std::int64_t entryBytes = core ? 3 : 4;
        const std::int64_t indexable = std::int64_t{1} << bits;
        std::int64_t count = colours != 0 ? colours : indexable;
        if (icon) {
            if (count > indexable)
                return Refuse("a palette larger than the depth can index", Explanation);
            PixelsAt = paletteAt + count * entryBytes;
        } else {
            const std::int64_t room = std::max<std::int64_t>(0, (PixelsAt - paletteAt) / entryBytes);
            if (colours != 0 && colours > room)
                return Refuse("a palette larger than the room the file gives it", Explanation);
            count = std::min(count, room);
        }
        count = std::min(count, indexable);
        std::uint8_t stored[256 * 4];
        if (Source.ReadAt(paletteAt, stored, count * entryBytes) != count * entryBytes)
            return Refuse("the file ends in its palette", Explanation);
        Out.Palette.fill(0xFF000000u);
        for (std::int64_t i = 0; i < count; ++i) {
            const std::uint8_t* entry = stored + i * entryBytes;
            Out.Palette[static_cast<std::size_t>(i)] = SinkPixel(entry[2], entry[1], entry[0], 255);
        }
    } else if (icon) {
        PixelsAt = paletteAt;
    }
    if (PixelsAt < paletteAt)
        return Refuse("the pixels start inside the headers", Explanation);
    Out.PixelsAt = PixelsAt;
    return Ok;
}

// The rows of a stored pixel array, top row first whichever way the file stores them, read a
// block of rows at a time.
class StoredRows
{
public:
    StoredRows(const ImageSource& Source, std::int64_t At, std::int64_t Stride, int Height, bool TopDown)
        : FSource(Source), FAt(At), FStride(Stride), FHeight(Height), FTopDown(TopDown),
          FBlockRows(static_cast<int>(std::clamp<std::int64_t>((std::int64_t{1} << 20) / Stride, 1, Height)))
    {
    }

    std::int64_t Bytes() const { return FStride * FBlockRows; }
    void Allocate() { FBlock.resize(static_cast<std::size_t>(Bytes())); }

    // Row Y from the top, rows asked for in order; null when the file cannot be read.
    const std::uint8_t* Row(int Y)
    {
        if (Y >= FFirst + FCount) {
            FFirst = Y;
            FCount = std::min(FBlockRows, FHeight - Y);
            // Bottom-up, the block's rows lie in the file from its last row up.
            const std::int64_t stored = FTopDown ? Y : std::int64_t{FHeight} - Y - FCount;
            const std::int64_t bytes = FStride * FCount;
            if (FSource.ReadAt(FAt + stored * FStride, FBlock.data(), bytes) != bytes)
                return nullptr;
        }
        const std::int64_t inBlock = FTopDown ? Y - FFirst : FFirst + FCount - 1 - Y;
        return FBlock.data() + inBlock * FStride;
    }

private:
    const ImageSource& FSource;
    std::int64_t FAt, FStride;
    int FHeight;
    bool FTopDown;
    int FBlockRows;
    int FFirst = 0, FCount = 0;
    std::vector<std::uint8_t> FBlock;
};

// A stored row of 1, 2, 4 or 8 bits a pixel as sink pixels, through the palette.
void IndexedRow(const Layout& Bitmap, const std::uint8_t* Stored, std::uint32_t* Pixels)
{
    const int bits = Bitmap.Bits, perByte = 8 / bits;
    const unsigned index = (1u << bits) - 1;
    for (int x = 0; x < Bitmap.Width; ++Stored) {
        // The leftmost pixel in the byte's high bits.
        for (int k = 1; k <= perByte && x < Bitmap.Width; ++k, ++x)
            Pixels[x] = Bitmap.Palette[(*Stored >> (8 - bits * k)) & index];
    }
}

void MaskedRow(const Layout& Bitmap, const std::uint8_t* Stored, const std::vector<std::uint32_t>& Pixels16,
               std::uint32_t* Pixels)
{
    const int width = Bitmap.Width;
    switch (Bitmap.Bits) {
    case 16:
        for (int x = 0; x < width; ++x)
            Pixels[x] = Pixels16[Le16(Stored + 2 * x)];
        break;
    case 24:
        for (int x = 0; x < width; ++x, Stored += 3)
            Pixels[x] = 0xFF000000u | std::uint32_t{Stored[2]} << 16 | std::uint32_t{Stored[1]} << 8 | Stored[0];
        break;
    default:
        for (int x = 0; x < width; ++x) {
            const std::uint32_t pixel = Le32(Stored + 4 * x);
            Pixels[x] = SinkPixel(Bitmap.Red.In(pixel), Bitmap.Green.In(pixel), Bitmap.Blue.In(pixel),
                                  Bitmap.Alpha.In(pixel));
        }
        break;
    }
}

// Whether the source holds Rows rows of RowBytes from At on.
bool Holds(const ImageSource& Source, std::int64_t At, std::int64_t RowBytes, int Rows)
{
    const std::int64_t available = Source.Size() - At;
    return available >= 0 && available / RowBytes >= Rows;
}

// Whether any pixel of the bitmap has opacity other than none; false also when the file does not
// hold them or cannot be read, which the decode then finds.
bool AnyOpacity(const ImageSource& Source, const Layout& Bitmap)
{
    StoredRows rows(Source, Bitmap.PixelsAt, Bitmap.Stride, Bitmap.Height, Bitmap.TopDown);
    if (!Holds(Source, Bitmap.PixelsAt, Bitmap.Stride, Bitmap.Height) || rows.Bytes() > DecodeBudgetBytes)
        return false;
    try {
        rows.Allocate();
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (int y = 0; y < Bitmap.Height; ++y) {
        const std::uint8_t* stored = rows.Row(y);
        if (!stored)
            return false;
        for (int x = 0; x < Bitmap.Width; ++x)
            if ((Le32(stored + 4 * x) & Bitmap.Alpha.Mask) != 0)
                return true;
    }
    return false;
}

// Gives the stored rows of the bitmap to the sink, top row first; an icon's through its mask,
// where a set bit makes the pixel transparent.
GpStatus DecodeStored(const ImageSource& Source, const Layout& Bitmap, PictureSink& Sink, QString& Explanation)
{
    const std::int64_t maskStride = (std::int64_t{Bitmap.Width} + 31) / 32 * 4;
    const bool useMask = Bitmap.Masked;
    if (!Holds(Source, Bitmap.PixelsAt, Bitmap.Stride + (useMask ? maskStride : 0), Bitmap.Height))
        return Refuse("the file ends before its picture does", Explanation);

    StoredRows rows(Source, Bitmap.PixelsAt, Bitmap.Stride, Bitmap.Height, Bitmap.TopDown);
    StoredRows mask(Source, Bitmap.PixelsAt + Bitmap.Stride * Bitmap.Height, maskStride, Bitmap.Height, false);
    const bool table = Bitmap.Bits == 16;
    const std::int64_t working = rows.Bytes() + (useMask ? mask.Bytes() : 0) + 4 * std::int64_t{Bitmap.Width} +
                                 (table ? 4 << 16 : 0);
    if (const GpStatus status = Sink.Begin(QSize(Bitmap.Width, Bitmap.Height), Bitmap.Transparent, working, Explanation);
        status != Ok)
        return status;
    std::vector<std::uint32_t> pixels, pixels16;
    if (const GpStatus status = Allocated("the bitmap's rows", Explanation, [&] {
            rows.Allocate();
            if (useMask)
                mask.Allocate();
            pixels.resize(static_cast<std::size_t>(Bitmap.Width));
            if (table) {
                // Every 16-bit pixel's colour, made once.
                pixels16.resize(std::size_t{1} << 16);
                for (std::uint32_t pixel = 0; pixel < pixels16.size(); ++pixel)
                    pixels16[pixel] = SinkPixel(Bitmap.Red.In(pixel), Bitmap.Green.In(pixel), Bitmap.Blue.In(pixel),
                                                Bitmap.Alpha.In(pixel));
            }
        });
        status != Ok)
        return status;
    for (int y = 0; y < Bitmap.Height; ++y) {
        const std::uint8_t* stored = rows.Row(y);
        const std::uint8_t* transparent = useMask ? mask.Row(y) : nullptr;
        if (!stored || (useMask && !transparent))
            return CannotRead(Explanation);
        if (Bitmap.Bits <= 8)
            IndexedRow(Bitmap, stored, pixels.data());
        else
            MaskedRow(Bitmap, stored, pixels16, pixels.data());
        if (useMask)
            for (int x = 0; x < Bitmap.Width; ++x)
                if ((transparent[x >> 3] >> (7 - (x & 7))) & 1)
                    pixels[static_cast<std::size_t>(x)] = 0;
        Sink.Row(y, pixels.data());
    }
    return Ok;
}

// The bytes of a run-length stream, one at a time, read a buffer at a time.
class ByteStream
{
public:
    ByteStream(const ImageSource& Source, std::int64_t At) : FReader(Source, At) {}

    // False at the end of the file, or when it cannot be read.
    bool Next(std::uint8_t& Byte)
    {
        if (FAt == FGot) {
            FGot = std::max<std::int64_t>(0, FReader.Read(FBuffer, sizeof FBuffer));
            FAt = 0;
            if (FGot == 0)
                return false;
        }
        Byte = FBuffer[FAt++];
        return true;
    }

private:
    SourceReader FReader;
    std::uint8_t FBuffer[std::size_t{1} << 16];
    std::int64_t FAt = 0, FGot = 0;
};

// Walks a run-length stream (RLE8, or RLE4 with two pixels a byte, the left one in the high
// half) to its end-of-picture code, calling Put(X, Y, Index) for each pixel it gives, Y counting
// stored rows from the bottom. Positions only move forward, so each pixel comes at most once. A
// run, a stretch of pixels or a skip that goes past its row or past the picture fails, and so
// does a stream that ends before its end code. Written, the number of pixels given.
template <typename Step>
GpStatus WalkRunLengths(const ImageSource& Source, const Layout& Bitmap, std::int64_t& Written, QString& Explanation,
                        Step Put)
{
    const std::int64_t width = Bitmap.Width, height = Bitmap.Height;
    const bool four = Bitmap.Compression == Rle4;
    ByteStream stream(Source, Bitmap.PixelsAt);
    std::int64_t x = 0, y = 0;
    Written = 0;
    const auto give = [&](unsigned Index) {
        if (x >= width || y >= height)
            return false;
        Put(x++, y, Index);
        ++Written;
        return true;
    };
    for (;;) {
        std::uint8_t count = 0, value = 0;
        if (!stream.Next(count) || !stream.Next(value))
            return Refuse("the file ends before its picture does", Explanation);
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                if (!give(four ? (i % 2 ? value & 15u : value >> 4u) : value))
                    return Refuse("a run goes past its row or the picture", Explanation);
        } else if (value == 0) { // the end of a row
            x = 0;
            ++y;
        } else if (value == 1) { // the end of the picture
            return Ok;
        } else if (value == 2) { // a skip right and up
            std::uint8_t right = 0, up = 0;
            if (!stream.Next(right) || !stream.Next(up))
                return Refuse("the file ends before its picture does", Explanation);
            x += right;
            y += up;
            if (x > width || y > height)
                return Refuse("a skip goes past its row or the picture", Explanation);
        } else { // a stretch of pixels as they are, padded to an even number of bytes
            const int bytes = four ? (value + 1) / 2 : value;
            std::uint8_t byte = 0;
            for (int i = 0; i < value; ++i) {
                if ((!four || i % 2 == 0) && !stream.Next(byte))
                    return Refuse("the file ends before its picture does", Explanation);
                if (!give(four ? (i % 2 ? byte & 15u : byte >> 4u) : byte))
                    return Refuse("a stretch of pixels goes past its row or the picture", Explanation);
            }
            if (bytes % 2 != 0 && !stream.Next(byte))
                return Refuse("the file ends before its picture does", Explanation);
        }
    }
}

// A bitmap compressed with run lengths: its stream is walked once to be sure of it, then decoded
// whole, since its rows come bottom-up and its skips may leave pixels out, then given row by
// row. A pixel the stream leaves out is transparent. The walk first keeps a short or damaged
// stream from costing the memory of the picture it claims.
GpStatus DecodeRunLengths(const ImageSource& Source, const Layout& Bitmap, PictureSink& Sink, QString& Explanation)
{
    const std::int64_t width = Bitmap.Width, height = Bitmap.Height;
    const std::int64_t working = PictureBytes(width, height) + sizeof(ByteStream);
    if (!WithinDecodeBudget(working, QStringLiteral("the decoded picture"), Explanation))
        return OutOfMemory;
    std::int64_t written = 0;
    if (const GpStatus status = WalkRunLengths(Source, Bitmap, written, Explanation, [](std::int64_t, std::int64_t, unsigned) {});
        status != Ok)
        return status;
    std::vector<std::uint32_t> picture;
    if (const GpStatus status = Allocated("the decoded picture", Explanation, [&] {
            picture.assign(static_cast<std::size_t>(width * height), 0u);
        });
        status != Ok)
        return status;
    const auto store = [&](std::int64_t X, std::int64_t Y, unsigned Index) {
        picture[static_cast<std::size_t>((height - 1 - Y) * width + X)] = Bitmap.Palette[Index];
    };
    if (const GpStatus status = WalkRunLengths(Source, Bitmap, written, Explanation, store); status != Ok)
        return status;
    const bool transparent = written < width * height;
    if (const GpStatus status = Sink.Begin(QSize(Bitmap.Width, Bitmap.Height), transparent, working, Explanation);
        status != Ok)
        return status;
    for (int row = 0; row < Bitmap.Height; ++row)
        Sink.Row(row, picture.data() + static_cast<std::size_t>(row) * static_cast<std::size_t>(width));
    return Ok;
}

// A bitmap file: the file header, then the information header.
GpStatus ReadBitmapFile(const ImageSource& Source, Layout& Bitmap, QString& Explanation)
{
    constexpr std::int64_t fileHeaderBytes = 14;
    std::uint8_t header[fileHeaderBytes];
    if (Source.ReadAt(0, header, fileHeaderBytes) != fileHeaderBytes || header[0] != 'B' || header[1] != 'M')
        return Refuse("the file ends in its header", Explanation);
    return ReadLayout(Source, fileHeaderBytes, Le32(header + 10), Bitmap, Explanation);
}

// The bytes of a file from an offset on, as a source of their own: an icon's entry, or the JPEG
// or PNG file a bitmap holds.
class SourcePart final : public ImageSource
{
public:
    SourcePart(const ImageSource& Source, std::int64_t At) : FSource(Source), FAt(At) {}
    std::int64_t Size() const override { return std::max<std::int64_t>(0, FSource.Size() - FAt); }
    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const override
    {
        if (Offset < 0 || Count < 0)
            return -1;
        return FSource.ReadAt(FAt + Offset, Buffer, std::min(Count, std::max<std::int64_t>(0, Size() - Offset)));
    }

private:
    const ImageSource& FSource;
    std::int64_t FAt;
};

// A bitmap whose pixels are a JPEG or PNG file, through that format's decoder, when the file is
// of the size the bitmap's header gives.
GpStatus DecodeEmbedded(const ImageSource& Source, const Layout& Bitmap, const DecodeRequest& Request,
                        PictureSink& Sink, QString& Explanation)
{
    const SourcePart picture(Source, Bitmap.PixelsAt);
    QSize size;
    const bool jpeg = Bitmap.Compression == Jpeg;
    if (const GpStatus status = jpeg ? InspectJpeg(picture, size, Explanation) : InspectPng(picture, size, Explanation);
        status != Ok)
        return status;
    if (size != QSize(Bitmap.Width, Bitmap.Height))
        return Refuse("the picture it holds is not of the size its header gives", Explanation);
    return jpeg ? DecodeJpeg(picture, Request, Sink, Explanation) : DecodePng(picture, Request, Sink, Explanation);
}

// Where the icon's first entry starts, the one shown, and whether it is a PNG file.
GpStatus FirstIconEntry(const ImageSource& Source, std::int64_t& At, bool& Png, QString& Explanation)
{
    std::uint8_t directory[6 + 16];
    if (Source.ReadAt(0, directory, sizeof directory) != static_cast<std::int64_t>(sizeof directory) ||
        Le16(directory + 4) == 0) {
        Explanation = QStringLiteral("the file ends in its directory");
        return UnknownImageFormat;
    }
    At = Le32(directory + 6 + 12);
    std::uint8_t signature[8] = {};
    if (At < static_cast<std::int64_t>(sizeof directory) || Source.ReadAt(At, signature, 8) != 8) {
        Explanation = QStringLiteral("the first entry lies outside the file");
        return UnknownImageFormat;
    }
    Png = std::memcmp(signature, "\x89PNG\r\n\x1A\n", 8) == 0;
    return Ok;
}

} // namespace

bool LooksLikeBmp(const std::uint8_t* Head, int Length)
{
    return HasSignature(Head, Length, "BM");
}

GpStatus InspectBmp(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    Layout bitmap;
    if (const GpStatus status = ReadBitmapFile(Source, bitmap, Explanation); status != Ok)
        return status;
    Size = QSize(bitmap.Width, bitmap.Height);
    return Ok;
}

GpStatus DecodeBmp(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    Layout bitmap;
    if (const GpStatus status = ReadBitmapFile(Source, bitmap, Explanation); status != Ok)
        return status;
    if (bitmap.Compression == Rle4 || bitmap.Compression == Rle8)
        return DecodeRunLengths(Source, bitmap, Sink, Explanation);
    if (bitmap.Compression == Jpeg || bitmap.Compression == Png)
        return DecodeEmbedded(Source, bitmap, Request, Sink, Explanation);
    return DecodeStored(Source, bitmap, Sink, Explanation);
}

bool LooksLikeIco(const std::uint8_t* Head, int Length)
{
    using namespace std::string_view_literals;
    return HasSignature(Head, Length, "\0\0\1\0"sv) || HasSignature(Head, Length, "\0\0\2\0"sv);
}

GpStatus InspectIco(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    std::int64_t at = 0;
    bool png = false;
    if (const GpStatus status = FirstIconEntry(Source, at, png, Explanation); status != Ok)
        return status;
    const SourcePart entry(Source, at);
    if (png)
        return InspectPng(entry, Size, Explanation);
    Layout bitmap;
    if (const GpStatus status = ReadLayout(entry, 0, -1, bitmap, Explanation); status != Ok)
        return status;
    Size = QSize(bitmap.Width, bitmap.Height);
    return Ok;
}

GpStatus DecodeIco(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    std::int64_t at = 0;
    bool png = false;
    if (const GpStatus status = FirstIconEntry(Source, at, png, Explanation); status != Ok)
        return status;
    const SourcePart entry(Source, at);
    if (png)
        return DecodePng(entry, Request, Sink, Explanation);
    Layout bitmap;
    if (const GpStatus status = ReadLayout(entry, 0, -1, bitmap, Explanation); status != Ok)
        return status;
    // An icon of 32 bits a pixel none of whose pixels has any opacity was written before icons
    // had it: its mask says what is transparent.
    if (bitmap.Bits == 32 && !AnyOpacity(entry, bitmap)) {
        bitmap.Alpha = Channel::Of(0, 255);
        bitmap.Masked = true;
    }
    return DecodeStored(entry, bitmap, Sink, Explanation);
}

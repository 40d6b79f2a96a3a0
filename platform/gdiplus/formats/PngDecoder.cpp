#include "gdiplus/formats/PngDecoder.h"
#include "gdiplus/source/Signature.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <vector>

namespace {

// What libpng's callbacks share with the decode. libpng leaves its calls by longjmp, from its
// error and warning handlers and from the callbacks below when the decode is to stop: nothing
// alive in a callback's frame, or in the frames of libpng's that it leaves, needs destroying.
struct PngState
{
    // The sink the rows go to; none when only the header is wanted.
    PictureSink* Sink = nullptr;
    QString* Explanation = nullptr;
    std::vector<std::uint8_t>* Picture = nullptr; // interlaced: the whole picture, as it is combined
    std::vector<std::uint32_t>* Pixels = nullptr; // a row of sink pixels made from R, G, B, A bytes

    char Message[256] = {};      // libpng's error or warning: either fails the decode
    bool Guarding = false;       // within Guarded, where a complaint can jump back to
    GpStatus Refusal = Ok;       // the sink's, or no memory for the rows
    bool HaveHeader = false;
    bool Done = false;           // the last row has come
    int Width = 0, Height = 0;
    bool Transparent = false, Interlaced = false;
    std::size_t RowBytes = 0;    // of the rows libpng gives: R, G, B or R, G, B, A
    int RowsGiven = 0;
};

PngState& StateOf(png_structp Png)
{
    return *static_cast<PngState*>(png_get_progressive_ptr(Png));
}

[[noreturn]] void Stop(png_structp Png)
{
    png_longjmp(Png, 1);
}

// Every error and every warning ends the decode: a file libpng has to say anything about is
// damaged, and damaged means white. libpng prints nothing itself.
void OnWarning(png_structp Png, png_const_charp Message)
{
    auto& state = *static_cast<PngState*>(png_get_error_ptr(Png));
    if (state.Message[0] == '\0')
        std::snprintf(state.Message, sizeof state.Message, "%s", Message ? Message : "a damaged file");
    // Outside Guarded there is no frame to go back to: the message alone fails the decode.
    if (state.Guarding)
        Stop(Png);
}

[[noreturn]] void OnError(png_structp Png, png_const_charp Message)
{
    OnWarning(Png, Message);
    // An error where no call of ours could have caused one: libpng may not go on.
    std::abort();
}

// The size the picture's rows are made to, what the sink must hold, and the rows' buffers.
void OnHeader(png_structp Png, png_infop Info)
{
    PngState& state = StateOf(Png);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(Png, Info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    state.Width = static_cast<int>(width);
    state.Height = static_cast<int>(height);
    state.Transparent = (colour & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(Png, Info, PNG_INFO_tRNS) != 0;
    state.Interlaced = interlace != PNG_INTERLACE_NONE;
    state.HaveHeader = true;

    // Eight bits a channel, R, G, B, and A when the picture may be transparent: palettes,
    // grey and tRNS expanded, a 16-bit sample v rounded to the nearest 8-bit value,
    // (v * 255 + 32767) / 65535, where its high byte alone would be up to a step low. The colours
    // as stored: no gamma, chromaticities or colour profile is applied.
    png_set_expand(Png);
    png_set_scale_16(Png);
    if ((colour & PNG_COLOR_MASK_COLOR) == 0)
        png_set_gray_to_rgb(Png);
    if (state.Interlaced)
        png_set_interlace_handling(Png);
    state.RowBytes = (state.Transparent ? 4 : 3) * std::size_t{width};

    // The inflater's window and state, libpng's two raw rows of up to 8 bytes a pixel and its
    // row after the transforms, the bytes read, and the rows given.
    std::int64_t working = (std::int64_t{1} << 20) + 3 * std::int64_t{width} * 8 + 4 * std::int64_t{width};
    if (state.Interlaced)
        working += PictureBytes(width, height);
    try {
        state.Refusal =
            state.Sink->Begin(QSize(state.Width, state.Height), state.Transparent, working, *state.Explanation);
        if (state.Refusal == Ok && state.Interlaced)
            state.Picture->resize(state.RowBytes * height);
        if (state.Refusal == Ok && state.Transparent)
            state.Pixels->resize(width);
    } catch (const std::bad_alloc&) {
        *state.Explanation = QStringLiteral("no memory for the PNG rows");
        state.Refusal = OutOfMemory;
    }
    if (state.Refusal != Ok)
        Stop(Png);
    png_read_update_info(Png, Info);
    if (png_get_rowbytes(Png, Info) != state.RowBytes)
        png_error(Png, "the rows are not the size the header gives");
}

void GiveRow(PngState& State, int Y, const std::uint8_t* Row)
{
    GiveRowOfBytes(*State.Sink, Y, Row, State.Width, State.Transparent, State.Pixels->data());
}

// A row, or in an interlaced picture a pass's share of one (none for rows the pass has not).
// The last row ends the decode: whatever the file holds after it is never inflated.
void OnRow(png_structp Png, png_bytep Row, png_uint_32 Number, int Pass)
{
    PngState& state = StateOf(Png);
    if (Number >= static_cast<png_uint_32>(state.Height))
        png_error(Png, "a row past the picture's height");
    if (state.Interlaced) {
        // Every pass comes down the whole picture, the last (the seventh) always among them.
        png_progressive_combine_row(Png, state.Picture->data() + state.RowBytes * Number, Row);
        if (Pass == 6 && Number == static_cast<png_uint_32>(state.Height) - 1) {
            state.Done = true;
            Stop(Png);
        }
        return;
    }
    if (!Row || Number != static_cast<png_uint_32>(state.RowsGiven))
        png_error(Png, "the rows come out of order");
    GiveRow(state, static_cast<int>(Number), Row);
    if (++state.RowsGiven == state.Height) {
        state.Done = true;
        Stop(Png);
    }
}

// Png's step, with libpng's errors and stops caught. False when it stopped. Every libpng call
// that may complain goes through here: a complaint elsewhere would jump to a frame long gone.
template <typename Step> bool Guarded(png_structp Png, PngState& State, Step Run)
{
    State.Guarding = true;
    if (setjmp(png_jmpbuf(Png))) {
        State.Guarding = false;
        return false;
    }
    Run();
    State.Guarding = false;
    return true;
}

// The chunks are walked here, not by libpng: a chunk no picture is made of never reaches it, and
// every chunk's checksum is checked here, the last picture chunk's too, whose end libpng never
// reaches because the decode stops at the last row. The inflated stream's own checksum only costs.
void Configure(png_structp Png)
{
    png_set_crc_action(Png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(Png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_benign_errors(Png, 0);
    // The decode budget decides how large a picture may be; PNG's own limit is 2^31 - 1.
    png_set_user_limits(Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
}

// libpng's read struct and its information struct, owned together.
class ReadStructs
{
public:
    explicit ReadStructs(PngState& State)
    {
        FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning);
        if (FPng)
            FInfo = png_create_info_struct(FPng);
    }
    ~ReadStructs() { png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr); }
    ReadStructs(const ReadStructs&) = delete;
    ReadStructs& operator=(const ReadStructs&) = delete;

    png_structp Png() const { return FPng; }
    png_infop Info() const { return FInfo; }

private:
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
};

GpStatus Failure(const PngState& State, QString& Explanation)
{
    Explanation = QString::fromUtf8(State.Message);
    return UnknownImageFormat;
}

std::uint32_t BigEndian32(const std::uint8_t* Bytes)
{
    return std::uint32_t{Bytes[0]} << 24 | std::uint32_t{Bytes[1]} << 16 | std::uint32_t{Bytes[2]} << 8 | Bytes[3];
}

constexpr std::uint32_t ChunkType(const char (&Name)[5])
{
    return std::uint32_t{static_cast<std::uint8_t>(Name[0])} << 24 | std::uint32_t{static_cast<std::uint8_t>(Name[1])} << 16 |
           std::uint32_t{static_cast<std::uint8_t>(Name[2])} << 8 | static_cast<std::uint8_t>(Name[3]);
}

bool Letters(const std::uint8_t* Name)
{
    return std::all_of(Name, Name + 4, [](std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
}

// The file read ahead a block at a time, handed out in parts of any length: a chunk's few bytes
// of length and type cost no read of their own.
class ReadAhead
{
public:
    ReadAhead(const ImageSource& Source, std::vector<std::uint8_t>& Block) : FFile(Source), FBlock(Block) {}

    // Up to Count of the next bytes, where they lie in the block: their number, 0 at the end of
    // the file or when it cannot be read.
    std::int64_t Next(std::int64_t Count, const std::uint8_t*& Bytes)
    {
        if (FAt == FEnd) {
            const std::int64_t got = FFile.Read(FBlock.data(), static_cast<std::int64_t>(FBlock.size()));
            FUnreadable = got < 0;
            FAt = 0;
            FEnd = std::max<std::int64_t>(got, 0);
        }
        const std::int64_t part = std::min(Count, FEnd - FAt);
        Bytes = FBlock.data() + FAt;
        FAt += part;
        return part;
    }
    // Count bytes copied into Bytes; false when the file ends first or cannot be read.
    bool Copy(std::uint8_t* Bytes, std::int64_t Count)
    {
        for (const std::uint8_t* part = nullptr; Count > 0;) {
            const std::int64_t got = Next(Count, part);
            if (got == 0)
                return false;
            std::copy_n(part, got, Bytes);
            Bytes += got;
            Count -= got;
        }
        return true;
    }
    void Skip(std::int64_t Count)
    {
        if (Count <= FEnd - FAt) {
            FAt += Count;
            return;
        }
        FFile.Seek(FFile.Offset() + Count - (FEnd - FAt));
        FAt = FEnd = 0;
    }
    bool Unreadable() const { return FUnreadable; }

private:
    SourceReader FFile;
    std::vector<std::uint8_t>& FBlock;
    std::int64_t FAt = 0, FEnd = 0; // the block's bytes not yet handed out
    bool FUnreadable = false;
};

// Feeds the file to libpng until the decode stops: the header read (without a sink) or the last
// row given, or a failure. Only the chunks the picture is made of are fed: the header, palette,
// transparency, data and end. Any other ancillary chunk (text, profile, gamma, animation frames,
// private data) is passed over unread, whatever its checksum: the picture does not depend on it,
// and a damaged one leaves the picture whole. A picture chunk whose checksum is wrong fails the
// decode, the one that holds the last row too, read to its end but not inflated past that row.
GpStatus Run(const ImageSource& Source, PngState& State, QString& Explanation)
{
    ReadStructs structs(State);
    if (!structs.Info()) {
        Explanation = QStringLiteral("no memory for the PNG decoder");
        return OutOfMemory;
    }
    png_structp png = structs.Png();
    png_infop info = structs.Info();
    if (!Guarded(png, State, [&] {
            Configure(png);
            png_set_progressive_read_fn(png, &State, State.Sink ? OnHeader : nullptr, OnRow, nullptr);
        }))
        return Failure(State, Explanation);

    std::vector<std::uint8_t> bytes;
    if (const GpStatus status = Allocated("the PNG decoder", Explanation, [&] {
            bytes.resize(State.Sink ? std::size_t{1} << 17 : 64);
        });
        status != Ok)
        return status;
    ReadAhead file(Source, bytes);
    // Feeds Count bytes to libpng unless the decode has stopped; false when it failed.
    const auto feed = [&](const std::uint8_t* Bytes, std::size_t Count) {
        if (!State.Done)
            Guarded(png, State, [&] { png_process_data(png, info, const_cast<std::uint8_t*>(Bytes), Count); });
        return State.Refusal == Ok && State.Message[0] == '\0';
    };
    const auto fail = [&](const char* Message, const std::uint8_t* Name = nullptr) {
        Explanation = Name ? QStringLiteral("%1: %2").arg(QString::fromLatin1(reinterpret_cast<const char*>(Name), 4),
                                                              QString::fromUtf8(Message))
                           : QString::fromUtf8(Message);
        return UnknownImageFormat;
    };

    std::uint8_t signature[8];
    bool whole = file.Copy(signature, 8);
    if (whole && !feed(signature, 8))
        return State.Refusal != Ok ? State.Refusal : Failure(State, Explanation);
    for (bool first = true; whole && !State.Done && (first || State.Sink); first = false) {
        std::uint8_t head[8]; // the length and the type
        if (!(whole = file.Copy(head, 8)))
            break;
        const std::uint32_t length = BigEndian32(head), type = BigEndian32(head + 4);
        const std::uint8_t* name = head + 4;
        if (length > PNG_UINT_31_MAX || !Letters(name))
            return fail("a damaged chunk header");
        if (first && type != ChunkType("IHDR"))
            return fail("no image header at the start of the file");
        const bool ancillary = (name[0] & 0x20) != 0;
        if (ancillary && type != ChunkType("tRNS")) {
            file.Skip(std::int64_t{length} + 4);
            continue;
        }
        // libpng holds a chunk other than the data whole before it looks at it; none of those
        // that a valid picture has is longer than a full palette.
        if (type != ChunkType("IDAT") && length > 3 * 256)
            return fail("the chunk is longer than a picture's chunk can be", name);
        if (!feed(head, 8))
            break;
        uLong checksum = crc32(0, name, 4);
        for (std::int64_t left = length; left > 0 && whole;) {
            const std::uint8_t* part = nullptr;
            const std::int64_t got = file.Next(left, part);
            if ((whole = got > 0)) {
                checksum = crc32(checksum, part, static_cast<uInt>(got));
                if (!feed(part, static_cast<std::size_t>(got)))
                    break;
                left -= got;
            }
        }
        if (State.Refusal != Ok || State.Message[0] != '\0')
            break;
        std::uint8_t stored[4];
        if (!(whole = whole && file.Copy(stored, 4)))
            break;
        if (BigEndian32(stored) != checksum)
            return fail("the chunk's checksum is wrong", name);
        if (!feed(stored, 4))
            break;
    }
    if (State.Refusal != Ok)
        return State.Refusal;
    if (State.Message[0] != '\0')
        return Failure(State, Explanation);
    if (file.Unreadable())
        return CannotRead(Explanation);
    if (!State.Sink) {
        // Plain getters: a header libpng read has passed its checks, and without one they give 0.
        State.Width = static_cast<int>(png_get_image_width(png, info));
        State.Height = static_cast<int>(png_get_image_height(png, info));
        if (State.Width == 0 || State.Height == 0)
            return fail("no image header at the start of the file");
        return Ok;
    }
    if (!State.Done || !whole)
        return fail(State.Done       ? "the file ends before the checksum of the chunk that holds the last row"
                       : State.HaveHeader ? "the file ends before the picture's last row"
                                          : "the file ends before the picture's data");
    return Ok;
}

} // namespace

bool LooksLikePng(const std::uint8_t* Head, int Length)
{
    return HasSignature(Head, Length, std::string_view("\x89PNG\r\n\x1A\n", 8));
}

GpStatus InspectPng(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    PngState state;
    if (const GpStatus status = Run(Source, state, Explanation); status != Ok)
        return status;
    Size = QSize(state.Width, state.Height);
    return Ok;
}

GpStatus DecodePng(const ImageSource& Source, const DecodeRequest&, PictureSink& Sink, QString& Explanation)
{
    std::vector<std::uint8_t> picture;
    std::vector<std::uint32_t> pixels;
    PngState state;
    state.Sink = &Sink;
    state.Explanation = &Explanation;
    state.Picture = &picture;
    state.Pixels = &pixels;
    if (const GpStatus status = Run(Source, state, Explanation); status != Ok)
        return status;
    if (state.Interlaced)
        for (int y = 0; y < state.Height; ++y)
            GiveRow(state, y, picture.data() + state.RowBytes * static_cast<std::size_t>(y));
    return Ok;
}

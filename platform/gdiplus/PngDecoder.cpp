#include "gdiplus/PngDecoder.h"

#include <png.h>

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
    // grey and tRNS expanded, 16 bits cut to their high 8. No gamma or colour profile is applied.
    png_set_expand(Png);
    png_set_strip_16(Png);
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
    if (!State.Transparent) {
        State.Sink->RowOfRgb(Y, Row);
        return;
    }
    SinkPixelsOfRgba(Row, State.Width, State.Pixels->data());
    State.Sink->Row(Y, State.Pixels->data());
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

// The chunks' checksums guard the stored bytes; the inflated stream's own checksum only costs.
// Chunks other than the ones a picture is made of (the header, palette, transparency and data)
// are passed over, checksums checked: no text, profile or gamma to parse, warn about or apply.
void Configure(png_structp Png)
{
    png_set_crc_action(Png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_set_option(Png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    png_set_benign_errors(Png, 0);
    png_set_keep_unknown_chunks(Png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    // The decode budget decides how large a picture may be; PNG's own limit is 2^31 - 1.
    png_set_user_limits(Png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    png_set_chunk_cache_max(Png, 256);
    png_set_chunk_malloc_max(Png, std::size_t{16} << 20);
}

class Reader
{
public:
    explicit Reader(PngState& State)
    {
        FPng = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, OnError, OnWarning);
        if (FPng)
            FInfo = png_create_info_struct(FPng);
    }
    ~Reader() { png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr); }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    png_structp Png() const { return FPng; }
    png_infop Info() const { return FInfo; }

private:
    png_structp FPng = nullptr;
    png_infop FInfo = nullptr;
};

GpStatus Failure(const PngState& State, QString& Explanation)
{
    Explanation = QStringLiteral("PNG: %1").arg(QString::fromUtf8(State.Message));
    return UnknownImageFormat;
}

// Feeds the file to libpng until the decode stops: the header read (without a sink) or the last
// row given, or a failure.
GpStatus Run(const ImageSource& Source, PngState& State, QString& Explanation)
{
    Reader reader(State);
    if (!reader.Info()) {
        Explanation = QStringLiteral("no memory for the PNG decoder");
        return OutOfMemory;
    }
    png_structp png = reader.Png();
    png_infop info = reader.Info();
    if (!Guarded(png, State, [&] {
            Configure(png);
            png_set_progressive_read_fn(png, &State, State.Sink ? OnHeader : nullptr, OnRow, nullptr);
        }))
        return Failure(State, Explanation);

    SourceReader file(Source);
    // Without a sink only the signature and the header chunk: the size is all that is wanted.
    constexpr std::int64_t headerBytes = 8 + 8 + 13 + 4;
    std::vector<std::uint8_t> bytes;
    try {
        bytes.resize(State.Sink ? std::size_t{1} << 17 : headerBytes);
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for the PNG decoder");
        return OutOfMemory;
    }
    for (;;) {
        const std::int64_t got = file.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()));
        if (got < 0) {
            Explanation = QStringLiteral("PNG: the file cannot be read");
            return UnknownImageFormat;
        }
        if (got == 0)
            break;
        const bool going = Guarded(png, State, [&] { png_process_data(png, info, bytes.data(), static_cast<std::size_t>(got)); });
        if (State.Refusal != Ok)
            return State.Refusal;
        if (State.Message[0] != '\0')
            return Failure(State, Explanation);
        if (!going || !State.Sink)
            break;
    }
    if (!State.Sink) {
        // Plain getters: a header libpng read has passed its checks, and without one they give 0.
        State.Width = static_cast<int>(png_get_image_width(png, info));
        State.Height = static_cast<int>(png_get_image_height(png, info));
        if (State.Width == 0 || State.Height == 0) {
            Explanation = QStringLiteral("PNG: no image header at the start of the file");
            return UnknownImageFormat;
        }
        return Ok;
    }
    if (!State.Done) {
        Explanation = State.HaveHeader ? QStringLiteral("PNG: the file ends before the picture's last row")
                                       : QStringLiteral("PNG: the file ends before the picture's data");
        return UnknownImageFormat;
    }
    return Ok;
}

} // namespace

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

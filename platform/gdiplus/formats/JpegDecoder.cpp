#include "gdiplus/formats/JpegDecoder.h"

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/decoding/DecodeScale.h"
#include "gdiplus/formats/JpegScanFilter.h"
#include "gdiplus/source/Signature.h"

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <vector>

// jpeglib.h wants FILE and size_t declared before it.
#include <jpeglib.h>
#include <jerror.h>

namespace {

static_assert(std::endian::native == std::endian::little,
              "BGRA bytes are QImage::Format_RGB32 pixels only on a little-endian machine");

// The library's Huffman decoder takes its fast path only while a few kilobytes remain in the
// buffer, so the buffer is large: a small file is read in one piece, a large one in pieces
// whose ends are a small share of them.
constexpr std::int64_t ChunkBytes = std::int64_t{1} << 20;
constexpr std::int64_t CoefficientBytesPerBlock = DCTSIZE2 * sizeof(JCOEF);

// No larger than the file.
std::size_t ChunkSizeFor(const ImageSource& File)
{
    return static_cast<std::size_t>(std::clamp<std::int64_t>(File.Size(), 1, ChunkBytes));
}

// The library's errors and warnings end the decode through a jump back to the decode's start;
// nothing it says is printed.
struct ErrorHandler
{
    jpeg_error_mgr Manager; // first: the library knows only this part
    std::jmp_buf Jump;
    char Message[JMSG_LENGTH_MAX] = {};
    GpStatus Status = UnknownImageFormat;
};

ErrorHandler& HandlerOf(j_common_ptr Info)
{
    return *reinterpret_cast<ErrorHandler*>(Info->err);
}

// Ends the decode with Text as its explanation. Every caller holds only trivially destructible
// objects in the frames this jumps over.
[[noreturn]] void Fail(j_common_ptr Info, GpStatus Status, const char* Text)
{
    ErrorHandler& handler = HandlerOf(Info);
    std::snprintf(handler.Message, sizeof handler.Message, "%s", Text);
    handler.Status = Status;
    std::longjmp(handler.Jump, 1);
}

[[noreturn]] void ExitOnError(j_common_ptr Info)
{
    ErrorHandler& handler = HandlerOf(Info);
    (*Info->err->format_message)(Info, handler.Message);
    const int code = Info->err->msg_code;
    handler.Status = code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE ? OutOfMemory : UnknownImageFormat;
    std::longjmp(handler.Jump, 1);
}

// Level -1 is a warning: damaged data that the library would step over. It fails the decode like
// an error. Higher levels are traces.
void OnMessage(j_common_ptr Info, int Level)
{
    if (Level < 0)
        ExitOnError(Info);
}

void KeepMessage(j_common_ptr Info)
{
    (*Info->err->format_message)(Info, HandlerOf(Info).Message);
}

// The file's bytes for the library, read from the source a chunk at a time; through a scan filter
// when one is given.
struct JpegSource
{
    jpeg_source_mgr Manager; // first: the library knows only this part
    const ImageSource* File = nullptr;
    std::int64_t Offset = 0;
    std::optional<JpegScanFilter> Filter;
    std::unique_ptr<unsigned char[]> Chunk; // as read from the file, made on first use
    std::size_t ChunkSize = 0;
    std::vector<unsigned char> Passed; // what passes the filter

    // Null when there is no memory for it.
    unsigned char* ChunkBuffer()
    {
        if (!Chunk) {
            ChunkSize = ChunkSizeFor(*File);
            Chunk.reset(new (std::nothrow) unsigned char[ChunkSize]);
        }
        return Chunk.get();
    }
};

JpegSource& ReaderOf(j_decompress_ptr Info)
{
    return *reinterpret_cast<JpegSource*>(Info->src);
}

void StartReading(j_decompress_ptr) {}
void StopReading(j_decompress_ptr) {}

// A file that ends before its end-of-image marker fails, where the library would warn and make
// up the rest.
boolean FillBuffer(j_decompress_ptr Info)
{
    JpegSource& reader = ReaderOf(Info);
    const auto common = reinterpret_cast<j_common_ptr>(Info);
    for (;;) {
        unsigned char* const chunk = reader.ChunkBuffer();
        if (!chunk)
            Fail(common, OutOfMemory, "no memory to read the file");
        const std::int64_t got = reader.File->ReadAt(reader.Offset, chunk, static_cast<std::int64_t>(reader.ChunkSize));
        if (got < 0)
            Fail(common, Win32Error, "the file cannot be read");
        if (got == 0)
            Fail(common, UnknownImageFormat, "the file ends before its picture does");
        reader.Offset += got;
        if (!reader.Filter) {
            reader.Manager.next_input_byte = chunk;
            reader.Manager.bytes_in_buffer = static_cast<std::size_t>(got);
            return TRUE;
        }
        reader.Passed.clear();
        if (!reader.Filter->Feed(chunk, static_cast<std::size_t>(got), &reader.Passed))
            Fail(common, UnknownImageFormat, "the file's markers do not follow");
        if (!reader.Passed.empty()) {
            reader.Manager.next_input_byte = reader.Passed.data();
            reader.Manager.bytes_in_buffer = reader.Passed.size();
            return TRUE;
        }
        if (reader.Filter->Ended())
            Fail(common, UnknownImageFormat, "the file ends before its picture does");
    }
}

void SkipBytes(j_decompress_ptr Info, long Count)
{
    JpegSource& reader = ReaderOf(Info);
    if (Count <= 0)
        return;
    auto count = static_cast<std::size_t>(Count);
    if (count > reader.Manager.bytes_in_buffer && !reader.Filter) {
        // Nothing in between needs to be seen: read on from past it.
        reader.Offset += static_cast<std::int64_t>(count - reader.Manager.bytes_in_buffer);
        reader.Manager.bytes_in_buffer = 0;
        return;
    }
    while (count > reader.Manager.bytes_in_buffer) {
        count -= reader.Manager.bytes_in_buffer;
        FillBuffer(Info);
    }
    reader.Manager.next_input_byte += count;
    reader.Manager.bytes_in_buffer -= count;
}

// One decompressor with its error handler and source; the library's memory goes with it.
struct Decompressor
{
    explicit Decompressor(const ImageSource& File)
    {
        Info.err = jpeg_std_error(&Error.Manager);
        Error.Manager.error_exit = ExitOnError;
        Error.Manager.emit_message = OnMessage;
        Error.Manager.output_message = KeepMessage;
        Reader.File = &File;
        Reader.Manager.init_source = StartReading;
        Reader.Manager.fill_input_buffer = FillBuffer;
        Reader.Manager.skip_input_data = SkipBytes;
        Reader.Manager.resync_to_restart = jpeg_resync_to_restart;
        Reader.Manager.term_source = StopReading;
    }
    ~Decompressor()
    {
        if (Created)
            jpeg_destroy_decompress(&Info);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    j_common_ptr Common() { return reinterpret_cast<j_common_ptr>(&Info); }

    jpeg_decompress_struct Info{};
    ErrorHandler Error;
    JpegSource Reader;
    bool Created = false;
};

// Runs Steps, which call the library, with its failures caught: false when one failed, with the
// reason in the decompressor's handler. Steps keep nothing that needs destroying in their own
// frames across a call into the library.
template <typename Steps>
bool Guarded(Decompressor& Jpeg, Steps&& Run)
{
    if (setjmp(Jpeg.Error.Jump) != 0)
        return false;
    Jpeg.Created = true; // destroying a decompressor that failed to be made is safe
    jpeg_create_decompress(&Jpeg.Info);
    Jpeg.Info.src = &Jpeg.Reader.Manager;
    Run();
    return true;
}

// Reads the header from the file's start, without the AC scans of the DcOnly components.
void ReadHeader(Decompressor& Jpeg, JpegScanFilter::Components DcOnly)
{
    Jpeg.Reader.Offset = 0;
    Jpeg.Reader.Manager.bytes_in_buffer = 0;
    Jpeg.Reader.Manager.next_input_byte = nullptr;
    Jpeg.Reader.Filter.reset();
    if (DcOnly.any())
        Jpeg.Reader.Filter.emplace(DcOnly);
    jpeg_read_header(&Jpeg.Info, TRUE);
}

bool IsCmyk(const jpeg_decompress_struct& Info)
{
    return Info.jpeg_color_space == JCS_CMYK || Info.jpeg_color_space == JCS_YCCK;
}

void ChooseOutput(Decompressor& Jpeg, int Denominator)
{
    // The library turns grey, YCbCr and RGB into BGRA (whose fourth byte is 0xFF, as
    // Format_RGB32 wants it), CMYK and YCCK only into CMYK, which the rows are turned from.
    Jpeg.Info.out_color_space = IsCmyk(Jpeg.Info) ? JCS_CMYK : JCS_EXT_BGRA;
    Jpeg.Info.scale_num = 1;
    Jpeg.Info.scale_denom = static_cast<unsigned int>(Denominator);
    jpeg_calc_output_dimensions(&Jpeg.Info);
}

std::int64_t PictureBlocks(const jpeg_decompress_struct& Info)
{
    std::int64_t blocks = 0;
    for (int i = 0; i < Info.num_components; ++i)
        blocks += std::int64_t{Info.comp_info[i].width_in_blocks} * Info.comp_info[i].height_in_blocks;
    return blocks;
}

// What the library keeps for a file of several scans: every coefficient of the picture, in rows
// of whole units of each component's sampling factors.
std::int64_t CoefficientBytes(const jpeg_decompress_struct& Info)
{
    const auto roundUp = [](std::int64_t Value, std::int64_t To) { return (Value + To - 1) / To * To; };
    std::int64_t bytes = 0;
    for (int i = 0; i < Info.num_components; ++i) {
        const jpeg_component_info& component = Info.comp_info[i];
        bytes += roundUp(component.width_in_blocks, component.h_samp_factor) *
                 roundUp(component.height_in_blocks, component.v_samp_factor) * CoefficientBytesPerBlock;
    }
    return bytes;
}

// The scan work of the whole file as the decode will see it, walked before any of it is
// decoded, through a buffer of its own (the reader's still holds bytes the library has not
// read). Where the walk cannot follow the file, or the file ends early, the decode fails there
// too, after the work of the scans before it: what this counts.
std::int64_t ScanWork(const ImageSource& File, JpegScanFilter::Components DcOnly)
{
    JpegScanFilter walk(DcOnly);
    const std::size_t size = ChunkSizeFor(File);
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
    if (!buffer)
        return std::numeric_limits<std::int64_t>::max(); // unknown: the decode is refused
    for (std::int64_t offset = 0; !walk.Ended();) {
        const std::int64_t got = File.ReadAt(offset, buffer.get(), static_cast<std::int64_t>(size));
        if (got <= 0 || !walk.Feed(buffer.get(), static_cast<std::size_t>(got), nullptr))
            break;
        offset += got;
    }
    return walk.ScanBlocks();
}

// Qt's reading of CMYK: Adobe's inverted form, each of C, M and Y scaled by K.
void CmykToRgb32(unsigned char* Row, JDIMENSION Width)
{
    for (JDIMENSION x = 0; x < Width; ++x, Row += 4) {
        const unsigned k = Row[3];
        const unsigned r = Row[0] * k / 255, g = Row[1] * k / 255, b = Row[2] * k / 255;
        Row[0] = static_cast<unsigned char>(b);
        Row[1] = static_cast<unsigned char>(g);
        Row[2] = static_cast<unsigned char>(r);
        Row[3] = 0xFF;
    }
}

// Decodes into Sink; the status of a refusal that is not the library's (the sink's) in Status.
void Decode(Decompressor& Jpeg, int Denominator, PictureSink& Sink, GpStatus& Status, QString& Explanation)
{
    jpeg_decompress_struct& info = Jpeg.Info;
    ReadHeader(Jpeg, {});
    ChooseOutput(Jpeg, Denominator);
    // A component decoded at one pixel a block (1/8 of the size, unless the library scales a
    // subsampled one less to spare its upsampling) shows its DC coefficients alone: the AC
    // scans of a progressive file change nothing of it. Block smoothing, which guesses missing
    // AC coefficients from the DC ones around, must stay off for the result to be the whole
    // file's.
    JpegScanFilter::Components dcOnly;
    if (info.progressive_mode)
        for (int i = 0; i < info.num_components; ++i)
            if (info.comp_info[i].DCT_scaled_size == 1)
                dcOnly.set(static_cast<std::size_t>(info.comp_info[i].component_id));
    if (dcOnly.any()) {
        jpeg_abort_decompress(&info);
        ReadHeader(Jpeg, dcOnly);
        ChooseOutput(Jpeg, Denominator);
        info.do_block_smoothing = FALSE;
    }

    // The decoder's own memory: the rows it hands over, the read buffer and, for a file of
    // several scans, the coefficients of the whole picture. The sink adds what it needs.
    char reason[160];
    const int rowsAtOnce = std::max(info.rec_outbuf_height, 1);
    const std::int64_t rowBytes = (std::int64_t{info.output_width} + 1) * 4 * rowsAtOnce;
    const std::int64_t workingBytes = jpeg_has_multiple_scans(&info) ? CoefficientBytes(info) : 0;
    const std::int64_t decoderBytes = rowBytes + static_cast<std::int64_t>(ChunkSizeFor(*Jpeg.Reader.File)) + workingBytes;
    if (decoderBytes > DecodeBudgetBytes) {
        std::snprintf(reason, sizeof reason, "a %u x %u JPEG needs %lld MiB to decode at 1/%d, more than %lld MiB",
                      info.image_width, info.image_height, static_cast<long long>(decoderBytes >> 20), Denominator,
                      static_cast<long long>(DecodeBudgetBytes >> 20));
        Fail(Jpeg.Common(), OutOfMemory, reason);
    }
    info.mem->max_memory_to_use = static_cast<long>(DecodeBudgetBytes - rowBytes);

    if (jpeg_has_multiple_scans(&info)) {
        const std::int64_t work = ScanWork(*Jpeg.Reader.File, dcOnly);
        const std::int64_t bound = JpegScanWorkBound(PictureBlocks(info));
        if (work > bound) {
            std::snprintf(reason, sizeof reason,
                          "a %u x %u JPEG's scans cover %lld blocks, more than the %lld its size allows",
                          info.image_width, info.image_height, static_cast<long long>(work),
                          static_cast<long long>(bound));
            Fail(Jpeg.Common(), ValueOverflow, reason);
        }
    }

    const QSize decoded(static_cast<int>(info.output_width), static_cast<int>(info.output_height));
    Status = Sink.Begin(decoded, false, decoderBytes, Explanation);
    if (Status != Ok)
        return;
    // In the library's pool, so that a failure's jump leaves nothing behind. Each row starts one
    // pixel into its allocation, off the 16-byte boundary: into aligned rows the library's SIMD
    // colour conversion writes past the cache, and every row is read straight back from memory.
    const JSAMPARRAY allocated = (*info.mem->alloc_sarray)(Jpeg.Common(), JPOOL_IMAGE, (info.output_width + 1) * 4,
                                                           static_cast<JDIMENSION>(rowsAtOnce));
    const auto rows = static_cast<JSAMPARRAY>(
        (*info.mem->alloc_small)(Jpeg.Common(), JPOOL_IMAGE, sizeof(JSAMPROW) * static_cast<std::size_t>(rowsAtOnce)));
    for (int i = 0; i < rowsAtOnce; ++i)
        rows[i] = allocated[i] + 4;
    jpeg_start_decompress(&info);
    const bool cmyk = info.out_color_space == JCS_CMYK;
    while (info.output_scanline < info.output_height) {
        const JDIMENSION first = info.output_scanline;
        const JDIMENSION read = jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(rowsAtOnce));
        for (JDIMENSION i = 0; i < read; ++i) {
            if (cmyk)
                CmykToRgb32(rows[i], info.output_width);
            Sink.Row(static_cast<int>(first + i), reinterpret_cast<const std::uint32_t*>(rows[i]));
        }
    }
    jpeg_finish_decompress(&info);
}

} // namespace

std::int64_t JpegScanWorkBound(std::int64_t PictureBlocks)
{
    constexpr std::int64_t scans = 12;
    return std::min(PictureBlocks, DecodeBudgetBytes / CoefficientBytesPerBlock) * scans;
}

bool LooksLikeJpeg(const std::uint8_t* Head, int Length)
{
    return HasSignature(Head, Length, std::string_view("\xFF\xD8", 2));
}

GpStatus InspectJpeg(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    Decompressor jpeg(Source);
    if (!Guarded(jpeg, [&] { ReadHeader(jpeg, {}); })) {
        Explanation = QString::fromLocal8Bit(jpeg.Error.Message);
        return jpeg.Error.Status;
    }
    Size = QSize(static_cast<int>(jpeg.Info.image_width), static_cast<int>(jpeg.Info.image_height));
    return Ok;
}

GpStatus DecodeJpeg(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    const int denominator = Request.ShrinkOnLoad ? JpegScaleDenominator(Request.Source.size(), Request.Target) : 1;
    Decompressor jpeg(Source);
    GpStatus status = Ok;
    if (!Guarded(jpeg, [&] { Decode(jpeg, denominator, Sink, status, Explanation); })) {
        Explanation = QString::fromLocal8Bit(jpeg.Error.Message);
        return jpeg.Error.Status;
    }
    return status;
}

int JpegScaleDenominator(QSize Source, QSize Target)
{
    for (const int denominator : {8, 4, 2}) {
        // The JPEG decoder rounds up the same way.
        const std::int64_t width = (std::int64_t{Source.width()} + denominator - 1) / denominator;
        const std::int64_t height = (std::int64_t{Source.height()} + denominator - 1) / denominator;
        if (CoversTwice(width, 1, Target.width()) && CoversTwice(height, 1, Target.height()))
            return denominator;
    }
    return 1;
}

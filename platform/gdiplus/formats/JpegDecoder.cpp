#include "gdiplus/formats/JpegDecoder.h"

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/decoding/DecodeScale.h"
#include "gdiplus/formats/JpegScanFilter.h"
#include "gdiplus/source/Signature.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <numeric>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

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

// The file's bytes for the library, read from the source a chunk at a time, through the walk
// over the markers. The walk leaves out the AC scans of the components a decode at 1/8 shows by
// their DC alone, when there are such. Otherwise the library reads the chunks as they are, and
// the walk only sees them as far as the first scan's data: walking the data costs a few percent
// of its decode, so from there the reads stop at a bound instead, where that scan's data ends at
// its longest and a chunk more for what follows it, or, for a file of several scans, a chunk
// past where the walk before the decode found its end.
struct JpegSource
{
    jpeg_source_mgr Manager; // first: the library knows only this part
    const ImageSource* File = nullptr;
    std::int64_t Offset = 0;
    std::optional<JpegScanFilter> Walk;
    bool LeavingOut = false;  // the walk leaves AC scans out: the library reads what passes
    bool WalkBroken = false;
    std::int64_t Limit = -1;  // the reads end here, once the walk has met the first scan
    std::unique_ptr<unsigned char[]> Chunk; // as read from the file, made on first use
    std::size_t ChunkSize = 0;
    std::vector<unsigned char> Passed; // what passes the walk when it leaves scans out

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

constexpr const char* Overlong = "the file holds more data than its picture can use";

[[noreturn]] void FailWalk(j_common_ptr Info, const JpegScanFilter& Walk)
{
    Fail(Info, UnknownImageFormat, Walk.Overlong() ? Overlong : "the file's markers do not follow");
}

// A file that ends before its end-of-image marker fails, where the library would warn and make
// up the rest. Where the walk breaks, the library still reads the chunk it broke in whole, and
// so fails on the damage there itself; it reads no chunk beyond.
boolean FillBuffer(j_decompress_ptr Info)
{
    JpegSource& reader = ReaderOf(Info);
    const auto common = reinterpret_cast<j_common_ptr>(Info);
    for (;;) {
        if (reader.WalkBroken)
            FailWalk(common, *reader.Walk);
        if (reader.Limit >= 0 && reader.Offset >= reader.Limit)
            Fail(common, UnknownImageFormat, Overlong);
        unsigned char* const chunk = reader.ChunkBuffer();
        if (!chunk)
            Fail(common, OutOfMemory, "no memory to read the file");
        const std::int64_t wanted = reader.Limit >= 0 ? std::min<std::int64_t>(static_cast<std::int64_t>(reader.ChunkSize),
                                                                               reader.Limit - reader.Offset)
                                                      : static_cast<std::int64_t>(reader.ChunkSize);
        const std::int64_t got = reader.File->ReadAt(reader.Offset, chunk, wanted);
        if (got < 0)
            Fail(common, Win32Error, "the file cannot be read");
        if (got == 0)
            Fail(common, UnknownImageFormat, "the file ends before its picture does");
        reader.Offset += got;
        if (!reader.LeavingOut) {
            // A slice at a time, to stop walking soon after the first scan starts.
            const std::int64_t start = reader.Offset - got;
            constexpr std::int64_t slice = 64 << 10;
            for (std::int64_t at = 0; at < got && reader.Limit < 0 && !reader.WalkBroken; at += slice) {
                JpegScanFilter& walk = *reader.Walk;
                const std::int64_t count = std::min(slice, got - at);
                reader.WalkBroken = !walk.Feed(chunk + at, static_cast<std::size_t>(count), nullptr);
                if (walk.InScan())
                    reader.Limit = start + at + count + walk.ScanBytesLeft() + ChunkBytes;
                else if (walk.Ended())
                    reader.Limit = start + at + count;
            }
            reader.Manager.next_input_byte = chunk;
            reader.Manager.bytes_in_buffer = static_cast<std::size_t>(got);
            return TRUE;
        }
        reader.Passed.clear();
        if (!reader.Walk->Feed(chunk, static_cast<std::size_t>(got), &reader.Passed))
            FailWalk(common, *reader.Walk);
        if (!reader.Passed.empty()) {
            reader.Manager.next_input_byte = reader.Passed.data();
            reader.Manager.bytes_in_buffer = reader.Passed.size();
            return TRUE;
        }
        if (reader.Walk->Ended())
            Fail(common, UnknownImageFormat, "the file ends before its picture does");
    }
}

// Skipped bytes are read all the same, for the walk to follow the file.
void SkipBytes(j_decompress_ptr Info, long Count)
{
    jpeg_source_mgr& source = *Info->src;
    if (Count <= 0)
        return;
    auto count = static_cast<std::size_t>(Count);
    while (count > source.bytes_in_buffer) {
        count -= source.bytes_in_buffer;
        source.bytes_in_buffer = 0;
        (*source.fill_input_buffer)(Info);
    }
    source.next_input_byte += count;
    source.bytes_in_buffer -= count;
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
    jpeg_source_mgr* Source = &Reader.Manager; // where the library reads from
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
    Jpeg.Info.src = Jpeg.Source;
    Run();
    return true;
}

// Reads the header from the file's start, without the AC scans of the DcOnly components.
void ReadHeader(Decompressor& Jpeg, JpegScanFilter::Components DcOnly)
{
    Jpeg.Reader.Offset = 0;
    Jpeg.Reader.Manager.bytes_in_buffer = 0;
    Jpeg.Reader.Manager.next_input_byte = nullptr;
    Jpeg.Reader.Walk.emplace(DcOnly);
    Jpeg.Reader.LeavingOut = DcOnly.any();
    Jpeg.Reader.WalkBroken = false;
    Jpeg.Reader.Limit = -1;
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
// too, after the work of the scans before it: what this counts. End is where the walk stopped.
std::int64_t ScanWork(const ImageSource& File, JpegScanFilter::Components DcOnly, std::int64_t& End)
{
    End = 0;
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
    End = walk.Walked();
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

// ---- A baseline file decoded in pieces, on several cores ----
//
// Restart markers end the entropy coder's state: from one, the data decodes with nothing from
// before it. Where they fall at the starts of rows of sampling units (MCUs), the rows between two
// of them are a picture of their own: the file's headers with the frame's height changed, the
// data from just past one marker to the next with the markers within renumbered from RST0, and
// an end-of-image marker. Each piece decodes on a thread of its own into a band of rows, and the
// bands go to the sink in order. Upsampling that mixes rows (4:2:0 and 4:4:0 chroma) needs the
// rows on either side of a piece's edges: such a piece decodes one more period of rows above and
// below and drops their rows, so that every row it keeps is computed from the same samples as in
// the decode of the whole file, byte for byte.

// A thread is worth its start and its share of the picture's edges from this many stored pixels.
constexpr std::int64_t PixelsPerThread = std::int64_t{1} << 20;
constexpr int MostThreads = 16;
// The rows the pieces in flight hold, all threads together.
constexpr std::int64_t BandBudgetBytes = std::int64_t{64} << 20;
// The restart markers' places the planning holds at most.
constexpr std::int64_t RestartsBudgetBytes = std::int64_t{64} << 20;
// A file whose headers are larger than this (metadata in megabytes) decodes on one thread.
constexpr std::int64_t LongestHeaderBytes = std::int64_t{16} << 20;

// The cores this process may run on: the machine's, or fewer where its affinity says so.
int AvailableCores()
{
    int cores = static_cast<int>(std::thread::hardware_concurrency());
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0)
        cores = cores > 0 ? std::min(cores, CPU_COUNT(&set)) : CPU_COUNT(&set);
    return std::max(cores, 1);
}

// What the header read tells of a file that may decode in pieces.
struct PieceShape
{
    bool Wanted = false;
    int Threads = 1;
    int Denominator = 1;
    int Height = 0;              // stored
    int OutputWidth = 0, OutputHeight = 0;
    std::int64_t Interval = 0;   // MCUs between restart markers
    std::int64_t UnitsPerRow = 0;
    std::int64_t Rows = 0;       // rows of MCUs
    int RowPixels = 0;           // stored pixel rows in a row of MCUs
    bool RowsMix = false;        // upsampling mixes neighbouring rows
    bool Cmyk = false;
    std::int64_t ScanBlocks = 0;   // the blocks of the scan, every component's
    std::int64_t LibraryBytes = 0; // what the library holds for one piece
};

// The shape of a single-scan baseline file with restart markers worth decoding on several
// threads; Wanted stays false for any other.
PieceShape ShapeOf(jpeg_decompress_struct& Info, int Denominator)
{
    PieceShape shape;
    if (Info.progressive_mode || Info.arith_code || Info.restart_interval == 0 ||
        jpeg_has_multiple_scans(&Info) || Info.data_precision != 8)
        return shape;
    const std::int64_t pixels = std::int64_t{Info.image_width} * Info.image_height;
    shape.Threads = static_cast<int>(std::min<std::int64_t>({AvailableCores(), MostThreads, pixels / PixelsPerThread}));
    if (shape.Threads < 2)
        return shape;
    shape.Denominator = Denominator;
    shape.Height = static_cast<int>(Info.image_height);
    shape.OutputWidth = static_cast<int>(Info.output_width);
    shape.OutputHeight = static_cast<int>(Info.output_height);
    shape.Interval = Info.restart_interval;
    if (Info.num_components == 1) { // one component is never interleaved: an MCU is a block
        shape.UnitsPerRow = Info.comp_info[0].width_in_blocks;
        shape.Rows = Info.comp_info[0].height_in_blocks;
        shape.RowPixels = DCTSIZE;
    } else {
        const std::int64_t unitWidth = std::int64_t{DCTSIZE} * Info.max_h_samp_factor;
        shape.RowPixels = DCTSIZE * Info.max_v_samp_factor;
        shape.UnitsPerRow = (Info.image_width + unitWidth - 1) / unitWidth;
        shape.Rows = (Info.image_height + shape.RowPixels - 1) / shape.RowPixels;
    }
    if (shape.RowPixels % Denominator != 0)
        return shape;
    shape.LibraryBytes = 64 << 10;
    for (int i = 0; i < Info.num_components; ++i) {
        const jpeg_component_info& component = Info.comp_info[i];
        // A component upsampled in height takes its rows from neighbouring groups of rows.
        if (component.v_samp_factor * component.DCT_scaled_size != Info.max_v_samp_factor * Info.min_DCT_scaled_size)
            shape.RowsMix = true;
        // Its samples for three groups of rows (the ones around as context), and its upsampled rows.
        shape.ScanBlocks += Info.num_components == 1
                                ? std::int64_t{component.width_in_blocks} * component.height_in_blocks
                                : shape.UnitsPerRow * shape.Rows * component.h_samp_factor * component.v_samp_factor;
        shape.LibraryBytes += std::int64_t{component.width_in_blocks} * component.DCT_scaled_size *
                                  component.v_samp_factor * component.DCT_scaled_size * 3 +
                              std::int64_t{Info.output_width} * Info.max_v_samp_factor * component.DCT_scaled_size;
    }
    shape.LibraryBytes += (std::int64_t{Info.output_width} + 1) * 4;
    shape.Cmyk = Info.out_color_space == JCS_CMYK;
    shape.Wanted = true;
    return shape;
}

struct Piece
{
    std::int64_t FirstRow = 0, EndRow = 0;   // rows of MCUs decoded
    int OutputFirst = 0;                     // its first output row, of the whole picture
    int KeptFirst = 0, KeptEnd = 0;          // the output rows it keeps
    std::int64_t DataAt = 0, DataEnd = 0;    // its entropy-coded data in the file
    int Shift = 0;                           // added to the numbers of its restart markers
    int Height = 0;                          // its frame's height

    // Filled by the thread that decodes it.
    std::vector<std::uint32_t> Band; // the kept rows, a stride apart
    GpStatus Status = Ok;
    char Message[JMSG_LENGTH_MAX] = {};
};

struct PiecePlan
{
    std::vector<unsigned char> Header; // SOI to the scan header, what the library reads of it
    std::size_t HeightAt = 0;          // the frame's height in it
    int Threads = 1;
    int Denominator = 1;
    int OutputWidth = 0;
    int Stride = 0;                    // pixels from one row of a band to the next
    bool Cmyk = false;
    std::int64_t ChunkSize = 0;
    std::int64_t LibraryBytes = 0;
    std::int64_t ThreadBytes = 0;      // what each thread holds
    std::vector<Piece> Pieces;
};

// The headers as the library reads them, without the application segments other than JFIF's
// (APP0) and Adobe's (APP14), which tell the colours, and without comments: SOI to the scan
// header, which Bytes ends with. False when the frame header is not there.
bool KeepDecodingHeaders(const std::vector<unsigned char>& Bytes, PiecePlan& Plan)
{
    const std::size_t size = Bytes.size();
    Plan.Header.assign({0xFF, 0xD8});
    Plan.HeightAt = 0;
    for (std::size_t at = 2; at < size;) {
        while (at < size && Bytes[at] == 0xFF)
            ++at; // the marker's prefix and fill
        if (at + 3 > size)
            return false;
        const unsigned char code = Bytes[at++];
        if ((code >= 0xD0 && code <= 0xD7) || code == 0x01)
            continue; // no length, no body
        const std::size_t length = std::size_t{Bytes[at]} << 8 | Bytes[at + 1];
        if (length < 2 || at + length > size)
            return false;
        const bool unread = (code >= 0xE1 && code <= 0xED) || code == 0xEF || code == 0xFE;
        if (!unread) {
            if ((code == 0xC0 || code == 0xC1) && length >= 8)
                Plan.HeightAt = Plan.Header.size() + 5; // FF, code, length, precision
            Plan.Header.push_back(0xFF);
            Plan.Header.push_back(code);
            Plan.Header.insert(Plan.Header.end(), Bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               Bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
        at += length;
    }
    return Plan.HeightAt != 0;
}

// Runs Task(0) to Task(Count - 1), each on a thread of its own but the first, which the calling
// thread takes, as do those whose threads could not be started.
template <typename Work>
void RunOnThreads(int Count, Work&& Task)
{
    std::vector<std::thread> threads;
    int started = 0;
    try {
        for (; started < Count - 1; ++started)
            threads.emplace_back(Task, started + 1);
    } catch (const std::system_error&) {
    }
    Task(0);
    for (int i = started + 1; i < Count; ++i)
        Task(i);
    for (std::thread& thread : threads)
        thread.join();
}

// A stretch of the scan's entropy-coded data, surveyed on a thread of its own: where its restart
// markers lie and the first marker that ends the scan.
struct ScanStretch
{
    std::int64_t From = 0, To = 0;
    std::vector<std::int64_t> Restarts; // offsets of their FF
    std::vector<unsigned char> Codes;
    std::int64_t EndAt = -1; // the marker that ends the scan, its FF
    unsigned char EndCode = 0;
    bool Unread = false; // a read failed, or the file ended within the stretch
};

// In entropy-coded data an FF is always the first byte of a pair, whatever came before: stuffing
// (00), fill (FF, the next FF starts the pair), a restart marker, or the marker after the scan.
// So a stretch can be surveyed from anywhere; a pair whose FF ends the stretch is its own.
// A stretch holds at most Most restart markers, the frame's. Once a stretch before it has found
// the end of the scan (Ended is the first such stretch), a stretch stops: it lies past the scan,
// in whatever follows the file's end (a phone's video, say).
void Survey(const ImageSource& File, ScanStretch& Stretch, int Index, std::atomic<int>& Ended, std::int64_t Most)
try {
    const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[ChunkBytes + 1]);
    if (!buffer) {
        Stretch.Unread = true;
        return;
    }
    const unsigned char* const bytes = buffer.get();
    for (std::int64_t offset = Stretch.From; offset < Stretch.To && Ended.load(std::memory_order_relaxed) > Index;) {
        const std::int64_t wanted = std::min(ChunkBytes, Stretch.To - offset);
        const std::int64_t got = File.ReadAt(offset, buffer.get(), wanted + 1); // and the code after a last FF
        if (got < wanted) {
            Stretch.Unread = true;
            return;
        }
        for (std::int64_t at = 0;;) {
            const auto* found = static_cast<const unsigned char*>(std::memchr(bytes + at, 0xFF, static_cast<std::size_t>(wanted - at)));
            if (!found)
                break;
            const std::int64_t prefix = found - bytes;
            if (prefix + 1 >= got) {
                Stretch.Unread = true; // the file ends with it
                return;
            }
            const unsigned char code = bytes[prefix + 1];
            at = prefix + 1;
            if (code >= 0xD0 && code <= 0xD7) {
                if (static_cast<std::int64_t>(Stretch.Restarts.size()) >= Most) {
                    Stretch.Unread = true;
                    return;
                }
                Stretch.Restarts.push_back(offset + prefix);
                Stretch.Codes.push_back(code);
            } else if (code != 0x00 && code != 0xFF) {
                Stretch.EndAt = offset + prefix;
                Stretch.EndCode = code;
                for (int first = Ended.load(); Index < first && !Ended.compare_exchange_weak(first, Index);) {
                }
                return;
            }
        }
        offset += wanted;
    }
} catch (const std::bad_alloc&) {
    Stretch.Unread = true;
}

// Finds the file's restart markers and cuts it into pieces; false when the file is not one the
// pieces decode as the whole would be decoded (markers out of order or missing, anything after
// its scan but the end, a walk that breaks): that file decodes on one thread, which fails where
// it should. The headers are walked as every decode walks them; the scan's data, no further than
// it can reach, in stretches on as many threads as will decode it.
bool PlanPieces(const ImageSource& File, const PieceShape& Shape, PiecePlan& Plan)
{
    // Rows of MCUs that start with a restart: every Period-th.
    const std::int64_t period = Shape.Interval / std::gcd(Shape.Interval, Shape.UnitsPerRow);
    const std::int64_t periods = (Shape.Rows + period - 1) / period;
    const std::int64_t overlap = Shape.RowsMix ? 1 : 0; // periods above and below
    const std::int64_t fewest = Shape.RowsMix ? 4 : 1;  // periods a piece keeps, at the least
    const int rowsOut = Shape.RowPixels / Shape.Denominator;
    Plan.Threads = static_cast<int>(std::min<std::int64_t>(Shape.Threads, periods / fewest));
    const std::int64_t units = Shape.UnitsPerRow * Shape.Rows;
    const std::int64_t intervals = (units + Shape.Interval - 1) / Shape.Interval;
    // Where the restart markers are, 8 bytes each, and their codes, as every stretch may find them.
    if (Plan.Threads < 2 || intervals * 9 * Plan.Threads > RestartsBudgetBytes)
        return false;

    std::int64_t dataAt = -1;
    {
        JpegScanFilter walk;
        constexpr std::int64_t size = 64 << 10; // headers are small: read little past them
        const std::unique_ptr<unsigned char[]> buffer(new (std::nothrow) unsigned char[size]);
        if (!buffer)
            return false;
        for (std::int64_t offset = 0; walk.FirstScanAt() < 0 && offset <= LongestHeaderBytes;) {
            const std::int64_t got = File.ReadAt(offset, buffer.get(), size);
            // The walk may go on into the scan's data within the chunk; only the headers count.
            if (got <= 0 || (!walk.Feed(buffer.get(), static_cast<std::size_t>(got), nullptr) && walk.FirstScanAt() < 0))
                return false;
            offset += got;
        }
        dataAt = walk.FirstScanAt();
    }
    if (dataAt < 0 || dataAt > LongestHeaderBytes)
        return false;

    std::vector<ScanStretch> stretches(static_cast<std::size_t>(Plan.Threads));
    {
        const std::int64_t end = std::min(File.Size(), dataAt + JpegScanFilter::LongestScanData(Shape.ScanBlocks, false));
        const std::int64_t each = (end - dataAt + Plan.Threads - 1) / Plan.Threads;
        for (std::size_t i = 0; i < stretches.size(); ++i) {
            stretches[i].From = std::min(end, dataAt + static_cast<std::int64_t>(i) * each);
            stretches[i].To = std::min(end, stretches[i].From + each);
        }
        const auto ended = std::make_unique<std::atomic<int>>(Plan.Threads);
        RunOnThreads(Plan.Threads, [&](int Index) {
            Survey(File, stretches[static_cast<std::size_t>(Index)], Index, *ended, intervals - 1);
        });
    }
    std::vector<std::int64_t> restarts;
    std::int64_t dataEnd = -1;
    for (const ScanStretch& stretch : stretches) {
        if (stretch.Unread)
            return false;
        for (std::size_t i = 0; i < stretch.Codes.size(); ++i) {
            if (stretch.Codes[i] != 0xD0 + restarts.size() % 8)
                return false;
            restarts.push_back(stretch.Restarts[i]);
        }
        if (stretch.EndAt >= 0) {
            if (stretch.EndCode != 0xD9)
                return false;
            dataEnd = stretch.EndAt;
            break;
        }
    }
    if (dataEnd < 0 || static_cast<std::int64_t>(restarts.size()) != intervals - 1)
        return false;
    {
        std::vector<unsigned char> header;
        try {
            header.resize(static_cast<std::size_t>(dataAt));
        } catch (const std::bad_alloc&) {
            return false;
        }
        if (File.ReadAt(0, header.data(), dataAt) != dataAt || !KeepDecodingHeaders(header, Plan))
            return false;
    }

    Plan.Denominator = Shape.Denominator;
    Plan.OutputWidth = Shape.OutputWidth;
    Plan.Stride = (Shape.OutputWidth + 3) / 4 * 4; // rows on 16 bytes
    Plan.Cmyk = Shape.Cmyk;
    Plan.LibraryBytes = Shape.LibraryBytes;
    const auto bandBytes = [&](std::int64_t Periods) { return Periods * period * rowsOut * Plan.Stride * 4; };
    // As many pieces as threads where each costs rows decoded twice; where none does, two a
    // thread, taken in turn, so that a thread that gets less of a core, or a piece that holds
    // more detail, delays the end less. More where their bands would hold too much.
    const std::int64_t pieces = Plan.Threads * (overlap > 0 ? 1 : 2);
    std::int64_t keep = std::max(fewest, (periods + pieces - 1) / pieces);
    while (keep > fewest && Plan.Threads * bandBytes(keep) > BandBudgetBytes)
        keep = std::max(fewest, keep * 3 / 4);
    if (Plan.Threads * bandBytes(keep) > BandBudgetBytes)
        return false;
    std::int64_t longestData = 0;
    for (std::int64_t first = 0; first < periods; first += keep) {
        Piece piece;
        const std::int64_t end = std::min(first + keep, periods);
        piece.FirstRow = std::max<std::int64_t>(first - overlap, 0) * period;
        piece.EndRow = std::min((end + overlap) * period, Shape.Rows);
        piece.OutputFirst = static_cast<int>(piece.FirstRow * rowsOut);
        piece.KeptFirst = static_cast<int>(first * period * rowsOut);
        piece.KeptEnd = static_cast<int>(std::min<std::int64_t>(end * period * rowsOut, Shape.OutputHeight));
        const std::int64_t firstInterval = piece.FirstRow * Shape.UnitsPerRow / Shape.Interval;
        const std::int64_t endInterval =
            piece.EndRow == Shape.Rows ? intervals : piece.EndRow * Shape.UnitsPerRow / Shape.Interval;
        piece.DataAt = firstInterval == 0 ? dataAt : restarts[static_cast<std::size_t>(firstInterval - 1)] + 2;
        piece.DataEnd = endInterval == intervals ? dataEnd : restarts[static_cast<std::size_t>(endInterval - 1)];
        piece.Shift = static_cast<int>((8 - firstInterval % 8) % 8);
        piece.Height = static_cast<int>(std::min<std::int64_t>(piece.EndRow * Shape.RowPixels, Shape.Height) -
                                        piece.FirstRow * Shape.RowPixels);
        longestData = std::max(longestData, piece.DataEnd - piece.DataAt);
        Plan.Pieces.push_back(std::move(piece));
    }
    Plan.ChunkSize = std::clamp<std::int64_t>(longestData, 1, ChunkBytes);
    Plan.ThreadBytes = bandBytes(keep) + Plan.ChunkSize + Plan.LibraryBytes + static_cast<std::int64_t>(Plan.Header.size());
    return true;
}

// One piece as a file of its own, for the library: its headers, its entropy-coded data read
// from the file with its restart markers renumbered, the end-of-image marker.
struct PieceReader
{
    jpeg_source_mgr Manager; // first: the library knows only this part
    const ImageSource* File = nullptr;
    const Piece* Part = nullptr;
    std::vector<unsigned char> Header;
    std::unique_ptr<unsigned char[]> Chunk;
    std::size_t ChunkSize = 0;
    std::int64_t Offset = 0;
    bool HeaderGiven = false, EndGiven = false;
    bool AfterFF = false; // the last byte read was FF

    void Renumber(unsigned char* Bytes, std::size_t Count)
    {
        if (Part->Shift == 0 || Count == 0)
            return;
        const auto renumber = [&](unsigned char& Code) {
            if (Code >= 0xD0 && Code <= 0xD7)
                Code = static_cast<unsigned char>(0xD0 + ((Code - 0xD0 + Part->Shift) & 7));
        };
        if (AfterFF)
            renumber(Bytes[0]);
        AfterFF = false;
        for (std::size_t at = 0;;) {
            const auto* found = static_cast<unsigned char*>(std::memchr(Bytes + at, 0xFF, Count - at));
            if (!found)
                break;
            at = static_cast<std::size_t>(found - Bytes) + 1;
            if (at == Count) {
                AfterFF = true;
                break;
            }
            renumber(Bytes[at]);
        }
    }
};

boolean FillPiece(j_decompress_ptr Info)
{
    auto& reader = *reinterpret_cast<PieceReader*>(Info->src);
    const auto common = reinterpret_cast<j_common_ptr>(Info);
    static const unsigned char end[2] = {0xFF, 0xD9};
    if (!reader.HeaderGiven) {
        reader.HeaderGiven = true;
        reader.Manager.next_input_byte = reader.Header.data();
        reader.Manager.bytes_in_buffer = reader.Header.size();
        return TRUE;
    }
    if (reader.Offset < reader.Part->DataEnd) {
        const std::int64_t count = std::min<std::int64_t>(static_cast<std::int64_t>(reader.ChunkSize),
                                                          reader.Part->DataEnd - reader.Offset);
        const std::int64_t got = reader.File->ReadAt(reader.Offset, reader.Chunk.get(), count);
        if (got < 0)
            Fail(common, Win32Error, "the file cannot be read");
        if (got == 0)
            Fail(common, UnknownImageFormat, "the file ends before its picture does");
        reader.Offset += got;
        reader.Renumber(reader.Chunk.get(), static_cast<std::size_t>(got));
        reader.Manager.next_input_byte = reader.Chunk.get();
        reader.Manager.bytes_in_buffer = static_cast<std::size_t>(got);
        return TRUE;
    }
    if (!reader.EndGiven) {
        reader.EndGiven = true;
        reader.Manager.next_input_byte = end;
        reader.Manager.bytes_in_buffer = sizeof end;
        return TRUE;
    }
    Fail(common, UnknownImageFormat, "the file ends before its picture does");
}

// Decodes Part into its band, on the calling thread; stops early once Abandoned.
void DecodePiece(const ImageSource& File, const PiecePlan& Plan, Piece& Part, const std::atomic<bool>& Abandoned)
{
    const int rows = Part.KeptEnd - Part.KeptFirst;
    PieceReader reader;
    try {
        Part.Band.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(Plan.Stride));
        reader.Header = Plan.Header;
        reader.ChunkSize = static_cast<std::size_t>(Plan.ChunkSize);
        reader.Chunk = std::make_unique<unsigned char[]>(reader.ChunkSize);
    } catch (const std::bad_alloc&) {
        Part.Status = OutOfMemory;
        std::snprintf(Part.Message, sizeof Part.Message, "no memory to decode a part of the picture");
        return;
    }
    reader.Header[Plan.HeightAt] = static_cast<unsigned char>(Part.Height >> 8);
    reader.Header[Plan.HeightAt + 1] = static_cast<unsigned char>(Part.Height);
    reader.File = &File;
    reader.Part = &Part;
    reader.Offset = Part.DataAt;
    reader.Manager.init_source = StartReading;
    reader.Manager.fill_input_buffer = FillPiece;
    reader.Manager.skip_input_data = SkipBytes;
    reader.Manager.resync_to_restart = jpeg_resync_to_restart;
    reader.Manager.term_source = StopReading;
    reader.Manager.bytes_in_buffer = 0;
    reader.Manager.next_input_byte = nullptr;

    Decompressor jpeg(File);
    jpeg.Source = &reader.Manager;
    const bool decoded = Guarded(jpeg, [&] {
        jpeg_decompress_struct& info = jpeg.Info;
        jpeg_read_header(&info, TRUE);
        ChooseOutput(jpeg, Plan.Denominator);
        // The piece's rows must be those the plan expects of it, or they would not fit its band.
        if (static_cast<int>(info.output_width) != Plan.OutputWidth ||
            Part.OutputFirst + static_cast<int>(info.output_height) < Part.KeptEnd)
            Fail(jpeg.Common(), UnknownImageFormat, "a part of the picture does not decode to its size");
        info.mem->max_memory_to_use = static_cast<long>(Plan.LibraryBytes + (1 << 20));
        const JSAMPROW spare = (*info.mem->alloc_sarray)(jpeg.Common(), JPOOL_IMAGE, info.output_width * 4, 1)[0];
        jpeg_start_decompress(&info);
        while (info.output_scanline < info.output_height) {
            if (Abandoned.load(std::memory_order_relaxed))
                Fail(jpeg.Common(), Aborted, "abandoned");
            const int y = Part.OutputFirst + static_cast<int>(info.output_scanline);
            JSAMPROW row = y >= Part.KeptFirst && y < Part.KeptEnd
                               ? reinterpret_cast<JSAMPROW>(Part.Band.data() + static_cast<std::size_t>(y - Part.KeptFirst) *
                                                                                  static_cast<std::size_t>(Plan.Stride))
                               : spare;
            jpeg_read_scanlines(&info, &row, 1);
            if (Plan.Cmyk)
                CmykToRgb32(row, info.output_width);
        }
        jpeg_finish_decompress(&info);
    });
    if (!decoded) {
        Part.Status = jpeg.Error.Status;
        std::memcpy(Part.Message, jpeg.Error.Message, sizeof Part.Message);
    }
}

// Decodes the plan's pieces on its threads, at most as many pieces at once as threads, and gives
// their bands to Sink in order, on the calling thread. A piece that fails ends the decode with
// its reason, after the rows of the pieces before it: where the one-thread decode would fail.
GpStatus DecodeInPieces(const ImageSource& File, PiecePlan& Plan, PictureSink& Sink, QString& Explanation)
{
    const std::int64_t outputHeight = Plan.Pieces.back().KeptEnd;
    const std::int64_t decoderBytes = Plan.Threads * Plan.ThreadBytes;
    if (const GpStatus status = Sink.Begin(QSize(Plan.OutputWidth, static_cast<int>(outputHeight)), false,
                                           decoderBytes, Explanation);
        status != Ok)
        return status;

    // The threads claim pieces in order; one starts a piece only once the pieces given to the
    // sink leave room for its band among Threads of them. A piece's band, status and reason are
    // its decoder's until its flag is up, then this thread's.
    const std::size_t pieces = Plan.Pieces.size();
    const auto window = static_cast<std::size_t>(Plan.Threads);
    std::atomic<std::size_t> next = 0;   // the next piece to claim
    std::atomic<std::size_t> handed = 0; // the pieces given to the sink
    std::atomic<bool> abandoned = false;
    std::vector<std::atomic<bool>> done(pieces);
    const auto work = [&] {
        for (std::size_t claimed; (claimed = next.fetch_add(1)) < pieces;) {
            for (std::size_t given; claimed >= (given = handed.load(std::memory_order_acquire)) + window;)
                handed.wait(given);
            if (!abandoned.load(std::memory_order_relaxed))
                DecodePiece(File, Plan, Plan.Pieces[claimed], abandoned);
            done[claimed].store(true, std::memory_order_release);
            done[claimed].notify_one();
        }
    };
    std::vector<std::thread> threads;
    try {
        for (int i = 0; i < Plan.Threads; ++i)
            threads.emplace_back(work);
    } catch (const std::system_error&) {
        // Fewer threads than planned: those there are do the work, or this one alone.
    }

    GpStatus status = Ok;
    for (std::size_t i = 0; i < pieces; ++i) {
        Piece& piece = Plan.Pieces[i];
        if (threads.empty())
            DecodePiece(File, Plan, piece, abandoned);
        else
            done[i].wait(false, std::memory_order_acquire);
        if (piece.Status != Ok) {
            status = piece.Status;
            Explanation = QString::fromLocal8Bit(piece.Message);
            break;
        }
        for (int y = piece.KeptFirst; y < piece.KeptEnd; ++y)
            Sink.Row(y, piece.Band.data() + static_cast<std::size_t>(y - piece.KeptFirst) * static_cast<std::size_t>(Plan.Stride));
        std::vector<std::uint32_t>().swap(piece.Band);
        handed.store(i + 1, std::memory_order_release);
        handed.notify_all();
    }
    // The pieces after a failed one are left: the threads skip those not started, stop those
    // under way, and none waits for room any more.
    abandoned = true;
    handed.store(pieces, std::memory_order_release);
    handed.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    return status;
}

// Decodes into Sink; the status of a refusal that is not the library's (the sink's) in Status.
// When Shape is given and the file would decode in pieces, only notes that in it.
void Decode(Decompressor& Jpeg, int Denominator, PictureSink& Sink, GpStatus& Status, QString& Explanation,
            PieceShape* Shape)
{
    jpeg_decompress_struct& info = Jpeg.Info;
    ReadHeader(Jpeg, {});
    ChooseOutput(Jpeg, Denominator);
    if (Shape) {
        *Shape = ShapeOf(info, Denominator);
        if (Shape->Wanted)
            return;
    }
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
        std::int64_t end = 0;
        const std::int64_t work = ScanWork(*Jpeg.Reader.File, dcOnly, end);
        if (!Jpeg.Reader.LeavingOut) // the reads may go on to the chunk the walk stopped in
            Jpeg.Reader.Limit = std::max(Jpeg.Reader.Limit, end + ChunkBytes);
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

// Decodes on the calling thread, as Decode does.
GpStatus DecodeWhole(const ImageSource& Source, int Denominator, PictureSink& Sink, QString& Explanation,
                     PieceShape* Shape)
{
    Decompressor jpeg(Source);
    GpStatus status = Ok;
    if (!Guarded(jpeg, [&] { Decode(jpeg, Denominator, Sink, status, Explanation, Shape); })) {
        Explanation = QString::fromLocal8Bit(jpeg.Error.Message);
        return jpeg.Error.Status;
    }
    return status;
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
    const int denominator = Request.ShrinkOnLoad ? JpegScaleDenominator(Request.Part.size(), Request.Target) : 1;
    PieceShape shape;
    const GpStatus status = DecodeWhole(Source, denominator, Sink, Explanation, &shape);
    if (!shape.Wanted)
        return status;
    PiecePlan plan;
    bool planned = false;
    try {
        planned = PlanPieces(Source, shape, plan);
    } catch (const std::bad_alloc&) {
        // no memory to plan with: the decode on one thread needs less
    }
    if (planned)
        return DecodeInPieces(Source, plan, Sink, Explanation);
    return DecodeWhole(Source, denominator, Sink, Explanation, nullptr);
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

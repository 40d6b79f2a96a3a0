#include "gdiplus/formats/TiffDecoder.h"
#include "gdiplus/source/Signature.h"
#include "gdiplus/decoding/LibraryHandle.h"
#include "gdiplus/decoding/LoadedLibrary.h"

#include <tiffio.h>

#include "gdiplus/decoding/DecoderThreads.h"

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace {

struct TiffCalls
{
    static constexpr const char* Soname = "libtiff.so.6";
    LoadedLibrary& Library;
    LIBRARY_CALL(TIFFClientOpenExt);
    LIBRARY_CALL(TIFFClose);
    LIBRARY_CALL(TIFFComputeStrip);
    LIBRARY_CALL(TIFFComputeTile);
    LIBRARY_CALL(TIFFGetField);
    LIBRARY_CALL(TIFFGetFieldDefaulted);
    LIBRARY_CALL(TIFFIsTiled);
    LIBRARY_CALL(TIFFOpenOptionsAlloc);
    LIBRARY_CALL(TIFFOpenOptionsFree);
    LIBRARY_CALL(TIFFOpenOptionsSetErrorHandlerExtR);
    LIBRARY_CALL(TIFFOpenOptionsSetMaxSingleMemAlloc);
    LIBRARY_CALL(TIFFOpenOptionsSetWarningHandlerExtR);
    LIBRARY_CALL(TIFFRGBAImageBegin);
    LIBRARY_CALL(TIFFRGBAImageEnd);
    LIBRARY_CALL(TIFFRGBAImageGet);
    LIBRARY_CALL(TIFFRGBAImageOK);
    LIBRARY_CALL(TIFFReadBufferSetup);
    LIBRARY_CALL(TIFFReadEncodedStrip);
    LIBRARY_CALL(TIFFReadEncodedTile);
    LIBRARY_CALL(TIFFScanlineSize64);
    LIBRARY_CALL(TIFFSetErrorHandler);
    LIBRARY_CALL(TIFFSetWarningHandler);
    LIBRARY_CALL(TIFFStripSize64);
    LIBRARY_CALL(TIFFTileRowSize64);
    LIBRARY_CALL(TIFFTileSize64);
};

// The file as libtiff reads it: through the source, never mapped, never written.
struct TiffInput
{
    SourceReader Reader;
    QString Complaint; // the first of libtiff's messages that fails the decode
};

tmsize_t ReadProc(thandle_t Handle, void* Buffer, tmsize_t Count)
{
    const std::int64_t got = static_cast<TiffInput*>(Handle)->Reader.Read(Buffer, Count);
    return static_cast<tmsize_t>(got);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t)
{
    return -1;
}

toff_t SeekProc(thandle_t Handle, toff_t Offset, int Whence)
{
    SourceReader& reader = static_cast<TiffInput*>(Handle)->Reader;
    const auto offset = static_cast<std::int64_t>(Offset);
    const std::int64_t to = Whence == SEEK_SET   ? offset
                            : Whence == SEEK_CUR ? reader.Offset() + offset
                                                 : reader.Source().Size() + offset;
    if (to < 0)
        return static_cast<toff_t>(-1);
    reader.Seek(to);
    return static_cast<toff_t>(to);
}

int CloseProc(thandle_t)
{
    return 0;
}

toff_t SizeProc(thandle_t Handle)
{
    return static_cast<toff_t>(static_cast<TiffInput*>(Handle)->Reader.Source().Size());
}

int NoMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void NoUnmap(thandle_t, void*, toff_t) {}

// Whether a warning of libtiff's is about the picture's own data, by the rule the header gives:
// libtiff names the routine that warns.
bool AboutThePicturesData(const char* Module, const char* Format)
{
    const QByteArray module = QByteArray(Module ? Module : "").toLower();
    const bool decoding = module.contains("decode") && !module.contains("setupdecode") && !module.contains("predecode");
    const bool reading = module.contains("tiffreadencoded") || module.contains("tiffreadraw") || module.contains("tifffill");
    const bool jpeg = module.contains("jpeglib") || module.contains("libjpeg");
    return decoding || reading || jpeg || std::strstr(Format, "ByteCounts") || std::strstr(Format, "Offsets");
}

// Every error, and every warning about the picture's data, is kept and ends the decode; the other
// warnings are dropped. Returning 1 keeps libtiff's own handlers, which print, from running.
int Complain(TIFF*, void* User, const char* Module, const char* Format, va_list Arguments, bool Error)
{
    auto& input = *static_cast<TiffInput*>(User);
    if ((Error || AboutThePicturesData(Module, Format)) && input.Complaint.isEmpty()) {
        char words[512];
        std::vsnprintf(words, sizeof words, Format, Arguments);
        input.Complaint = QStringLiteral("%1%2").arg(Module ? QString::fromUtf8(Module) + QStringLiteral(": ") : QString(),
                                                          QString::fromUtf8(words));
    }
    return 1;
}

int ComplainOfError(TIFF* File, void* User, const char* Module, const char* Format, va_list Arguments)
{
    return Complain(File, User, Module, Format, Arguments, true);
}

int ComplainOfWarning(TIFF* File, void* User, const char* Module, const char* Format, va_list Arguments)
{
    return Complain(File, User, Module, Format, Arguments, false);
}

using Tiff = LibraryHandle<TIFF, decltype(&TIFFClose)>;

// Silences libtiff's process-wide handlers too, for messages that come before a file's own
// handlers are in place.
void SilenceGlobalHandlers(const TiffCalls& Calls)
{
    static const bool silenced = [&Calls] {
        Calls.TIFFSetErrorHandler(nullptr);
        Calls.TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

GpStatus Open(const TiffCalls& Calls, TiffInput& Input, Tiff& File, QString& Explanation)
{
    SilenceGlobalHandlers(Calls);
    const LibraryHandle<TIFFOpenOptions> options(Calls.TIFFOpenOptionsAlloc(), Calls.TIFFOpenOptionsFree);
    if (!options) {
        Explanation = QStringLiteral("no memory for the TIFF decoder");
        return OutOfMemory;
    }
    Calls.TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ComplainOfError, &Input);
    Calls.TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ComplainOfWarning, &Input);
    Calls.TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(DecodeBudgetBytes));
    // "m": the file is never mapped, only read.
    File = Tiff(Calls.TIFFClientOpenExt("picture", "rm", &Input, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc,
                                        NoMap, NoUnmap, options.get()),
                Calls.TIFFClose);
    if (!File || !Input.Complaint.isEmpty()) {
        Explanation = Input.Complaint.isEmpty() ? QStringLiteral("not a TIFF file") : Input.Complaint;
        return UnknownImageFormat;
    }
    return Ok;
}

// The band of rows the file is cut into: a strip, or a row of tiles, so that each is decoded once.
struct Bands
{
    bool Tiled = false;
    std::uint32_t Rows = 0;         // of a band
    std::uint32_t ChunkWidth = 0;   // of a strip or a tile
    std::int64_t ChunkBytes = 0;    // decoded, of one strip or tile of one plane
    std::int64_t ChunkRowBytes = 0; // of one row of it
};

Bands BandsOf(const TiffCalls& Calls, TIFF* File, int Width, int Height)
{
    Bands bands;
    bands.Tiled = Calls.TIFFIsTiled(File) != 0;
    if (bands.Tiled) {
        Calls.TIFFGetField(File, TIFFTAG_TILELENGTH, &bands.Rows);
        Calls.TIFFGetField(File, TIFFTAG_TILEWIDTH, &bands.ChunkWidth);
        bands.ChunkBytes = static_cast<std::int64_t>(Calls.TIFFTileSize64(File));
        bands.ChunkRowBytes = static_cast<std::int64_t>(Calls.TIFFTileRowSize64(File));
    } else {
        Calls.TIFFGetFieldDefaulted(File, TIFFTAG_ROWSPERSTRIP, &bands.Rows);
        bands.ChunkWidth = static_cast<std::uint32_t>(Width);
        bands.ChunkBytes = static_cast<std::int64_t>(Calls.TIFFStripSize64(File));
        bands.ChunkRowBytes = static_cast<std::int64_t>(Calls.TIFFScanlineSize64(File));
    }
    bands.Rows = std::clamp<std::uint32_t>(bands.Rows, 1, static_cast<std::uint32_t>(Height));
    return bands;
}

GpStatus DataFailure(const TiffInput& Input, QString& Explanation)
{
    Explanation = Input.Complaint.isEmpty() ? QStringLiteral("the picture's data does not decode") : Input.Complaint;
    return UnknownImageFormat;
}

// The pictures whose samples are grey levels, red, green and blue, or inks, in any of the sample
// formats libtiff reads, decoded here: libtiff's RGBA reader reads only unsigned samples of up to
// 16 bits, and gives grey with unassociated alpha without multiplying the alpha in.
struct Samples
{
    std::uint16_t Bits = 0;
    std::uint16_t Format = SAMPLEFORMAT_UINT;
    std::uint16_t Photometric = 0;
    std::uint16_t PerPixel = 0;
    bool Separate = false;
    int Colours = 0; // 1 grey, 3 RGB, 4 CMYK
    int Alpha = -1;  // the sample that is alpha, if any
    bool Associated = false;
};

// Whether the picture is one of those.
bool SamplesOf(const TiffCalls& Calls, TIFF* File, Samples& Picture)
{
    std::uint16_t planar = PLANARCONFIG_CONTIG, inks = INKSET_CMYK;
    Calls.TIFFGetFieldDefaulted(File, TIFFTAG_BITSPERSAMPLE, &Picture.Bits);
    Calls.TIFFGetFieldDefaulted(File, TIFFTAG_SAMPLEFORMAT, &Picture.Format);
    Calls.TIFFGetFieldDefaulted(File, TIFFTAG_SAMPLESPERPIXEL, &Picture.PerPixel);
    Calls.TIFFGetFieldDefaulted(File, TIFFTAG_PLANARCONFIG, &planar);
    Calls.TIFFGetFieldDefaulted(File, TIFFTAG_INKSET, &inks);
    Picture.Separate = planar == PLANARCONFIG_SEPARATE;
    if (!Calls.TIFFGetField(File, TIFFTAG_PHOTOMETRIC, &Picture.Photometric))
        return false;
    switch (Picture.Photometric) {
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_MINISWHITE: Picture.Colours = 1; break;
    case PHOTOMETRIC_RGB: Picture.Colours = 3; break;
    case PHOTOMETRIC_SEPARATED: Picture.Colours = inks == INKSET_CMYK ? 4 : 0; break;
    default: return false;
    }
    if (Picture.Colours == 0 || Picture.PerPixel < Picture.Colours)
        return false;
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    Calls.TIFFGetFieldDefaulted(File, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (extraCount > 0 && extraCount <= Picture.PerPixel - Picture.Colours &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        Picture.Alpha = Picture.PerPixel - extraCount;
        Picture.Associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    return true;
}

double HalfToDouble(std::uint16_t Half)
{
    const int exponent = Half >> 10 & 0x1F, fraction = Half & 0x3FF;
    const double magnitude = exponent == 0    ? std::ldexp(fraction, -24)
                             : exponent == 31 ? (fraction ? std::nan("") : HUGE_VAL)
                                              : std::ldexp(fraction + 1024, exponent - 25);
    return Half & 0x8000 ? -magnitude : magnitude;
}

// 0.0 is black and 1.0 white; what lies outside is clamped, and NaN is black.
std::uint8_t FloatToByte(double Value)
{
    return Value > 0 ? static_cast<std::uint8_t>(std::min(Value, 1.0) * 255 + 0.5) : 0;
}

template <typename Word>
Word NativeWord(const std::uint8_t* Bytes)
{
    Word word;
    std::memcpy(&word, Bytes, sizeof word);
    return word;
}

// Samples of the picture's kind scaled to 8 bits. Integers are scaled by their range, signed ones
// from the most negative (black) to the most positive (white): flipping the sign bit puts them in
// that order. libtiff gives samples of 8, 16, 32 and 64 bits in the machine's order, and packs the
// others from the most significant bit down.
class SampleScale
{
public:
    // Empty with the reason in Explanation for samples libtiff does not read.
    bool Prepare(const Samples& Picture, QString& Explanation)
    {
        FBits = Picture.Bits;
        FFloat = Picture.Format == SAMPLEFORMAT_IEEEFP;
        const bool integers = Picture.Format == SAMPLEFORMAT_UINT || Picture.Format == SAMPLEFORMAT_INT ||
                              Picture.Format == SAMPLEFORMAT_VOID;
        if (FFloat ? FBits != 16 && FBits != 32 && FBits != 64 : !integers || FBits < 1 || FBits > 32) {
            Explanation = QStringLiteral("samples of %1 bits in sample format %2 are not read")
                              .arg(FBits)
                              .arg(Picture.Format);
            return false;
        }
        FSign = Picture.Format == SAMPLEFORMAT_INT ? std::uint32_t{1} << (FBits - 1) : 0;
        if (!FFloat && FBits <= 16) {
            FTable.resize(std::size_t{1} << FBits);
            for (std::uint32_t value = 0; value < FTable.size(); ++value)
                FTable[value] = Scaled(value);
        }
        return true;
    }

    // Count samples from In to every Step-th byte of Out.
    void Scale(const std::uint8_t* In, std::int64_t Count, std::uint8_t* Out, int Step) const
    {
        if (FFloat && FBits == 16) {
            for (std::int64_t i = 0; i < Count; ++i, Out += Step)
                *Out = FloatToByte(HalfToDouble(NativeWord<std::uint16_t>(In + 2 * i)));
        } else if (FFloat && FBits == 32) {
            for (std::int64_t i = 0; i < Count; ++i, Out += Step)
                *Out = FloatToByte(NativeWord<float>(In + 4 * i));
        } else if (FFloat) {
            for (std::int64_t i = 0; i < Count; ++i, Out += Step)
                *Out = FloatToByte(NativeWord<double>(In + 8 * i));
        } else if (FBits == 8 && FSign == 0 && Step == 1) {
            std::memcpy(Out, In, static_cast<std::size_t>(Count));
        } else if (FBits == 8) {
            for (std::int64_t i = 0; i < Count; ++i, Out += Step)
                *Out = FTable[In[i]];
        } else if (FBits == 16) {
            for (std::int64_t i = 0; i < Count; ++i, Out += Step)
                *Out = FTable[NativeWord<std::uint16_t>(In + 2 * i)];
        } else if (FBits == 32) {
            for (std::int64_t i = 0; i < Count; ++i, Out += Step)
                *Out = Scaled(NativeWord<std::uint32_t>(In + 4 * i));
        } else {
            // Packed: a window of bits filled a byte at a time.
            const std::uint64_t mask = (std::uint64_t{1} << FBits) - 1;
            std::uint64_t window = 0;
            unsigned held = 0;
            for (std::int64_t i = 0; i < Count; ++i, Out += Step) {
                while (held < FBits) {
                    window = window << 8 | *In++;
                    held += 8;
                }
                held -= FBits;
                const auto value = static_cast<std::uint32_t>(window >> held & mask);
                *Out = FBits <= 16 ? FTable[value] : Scaled(value);
            }
        }
    }

private:
    std::uint8_t Scaled(std::uint32_t Value) const
    {
        const std::uint64_t largest = (std::uint64_t{1} << FBits) - 1;
        return static_cast<std::uint8_t>(((Value ^ FSign) * std::uint64_t{255} + largest / 2) / largest);
    }

    unsigned FBits = 8;
    bool FFloat = false;
    std::uint32_t FSign = 0;
    std::vector<std::uint8_t> FTable;
};

// A row of 8-bit samples, pixel after pixel, as sink pixels; ColourOf gives a pixel's colour as
// 0xRRGGBB from its samples.
template <typename ColourOf>
void PixelsOf(const Samples& Picture, const std::uint8_t* In, int Width, std::uint32_t* Pixels, ColourOf Colour)
{
    const int step = Picture.PerPixel, alpha = Picture.Alpha;
    if (alpha < 0) {
        for (int x = 0; x < Width; ++x, In += step)
            Pixels[x] = 0xFF000000u | Colour(In);
    } else if (Picture.Associated) {
        // Stored multiplied by alpha already: a colour above its alpha is clamped to it.
        for (int x = 0; x < Width; ++x, In += step) {
            const std::uint32_t a = In[alpha], c = Colour(In);
            Pixels[x] = a << 24 | std::min(c >> 16, a) << 16 | std::min(c >> 8 & 0xFF, a) << 8 | std::min(c & 0xFF, a);
        }
    } else {
        for (int x = 0; x < Width; ++x, In += step) {
            const std::uint32_t c = Colour(In);
            Pixels[x] = SinkPixel(c >> 16, c >> 8 & 0xFF, c & 0xFF, In[alpha]);
        }
    }
}

void PixelsOfSamples(const Samples& Picture, const std::uint8_t* In, int Width, std::uint32_t* Pixels)
{
    switch (Picture.Colours) {
    case 1:
        if (Picture.Photometric == PHOTOMETRIC_MINISWHITE)
            PixelsOf(Picture, In, Width, Pixels, [](const std::uint8_t* S) { return (255u - S[0]) * 0x010101u; });
        else
            PixelsOf(Picture, In, Width, Pixels, [](const std::uint8_t* S) { return S[0] * 0x010101u; });
        break;
    case 3:
        PixelsOf(Picture, In, Width, Pixels, [](const std::uint8_t* S) {
            return std::uint32_t{S[0]} << 16 | std::uint32_t{S[1]} << 8 | S[2];
        });
        break;
    default:
        // Inks subtract from white: each colour is what its ink and the black ink let through.
        PixelsOf(Picture, In, Width, Pixels, [](const std::uint8_t* S) {
            const std::uint32_t white = 255u - S[3];
            return white * (255u - S[0]) / 255 << 16 | white * (255u - S[1]) / 255 << 8 | white * (255u - S[2]) / 255;
        });
        break;
    }
}

// How the samples of a picture are laid out in the file and read from it.
struct SampleLayout
{
    int Width = 0, Height = 0;
    Bands Chunks;
    int Planes = 1;       // of a picture whose samples lie in planes apart, one per sample
    int ChunkSamples = 1; // in a pixel of a strip or tile
    std::uint16_t Compression = COMPRESSION_NONE;

    bool operator==(const SampleLayout& Other) const
    {
        return Width == Other.Width && Height == Other.Height && Chunks.Tiled == Other.Chunks.Tiled &&
               Chunks.Rows == Other.Chunks.Rows && Chunks.ChunkWidth == Other.Chunks.ChunkWidth &&
               Chunks.ChunkBytes == Other.Chunks.ChunkBytes && Chunks.ChunkRowBytes == Other.Chunks.ChunkRowBytes &&
               Planes == Other.Planes && ChunkSamples == Other.ChunkSamples && Compression == Other.Compression;
    }
};

SampleLayout LayoutOf(const TiffCalls& Calls, TIFF* File, const Samples& Picture)
{
    SampleLayout layout;
    std::uint32_t width = 0, height = 0;
    Calls.TIFFGetField(File, TIFFTAG_IMAGEWIDTH, &width);
    Calls.TIFFGetField(File, TIFFTAG_IMAGELENGTH, &height);
    layout.Width = static_cast<int>(width);
    layout.Height = static_cast<int>(height);
    layout.Chunks = BandsOf(Calls, File, layout.Width, layout.Height);
    layout.Planes = Picture.Separate ? Picture.PerPixel : 1;
    layout.ChunkSamples = Picture.Separate ? 1 : Picture.PerPixel;
    Calls.TIFFGetFieldDefaulted(File, TIFFTAG_COMPRESSION, &layout.Compression);
    return layout;
}

// The band of rows from Top: each strip or tile of each plane read into Chunk, its samples scaled
// into Band, Width samples of a pixel each a row. False when libtiff fails or complains.
bool DecodeBand(const TiffCalls& Calls, TIFF* File, const TiffInput& Input, const Samples& Picture,
                const SampleLayout& Layout, const SampleScale& Scale, int Top, std::vector<std::uint8_t>& Chunk,
                std::uint8_t* Band)
{
    const Bands& bands = Layout.Chunks;
    const int rows = std::min(static_cast<int>(bands.Rows), Layout.Height - Top);
    for (int plane = 0; plane < Layout.Planes; ++plane)
        for (int left = 0; left < Layout.Width; left += static_cast<int>(bands.ChunkWidth)) {
            const auto x = static_cast<std::uint32_t>(left), y = static_cast<std::uint32_t>(Top);
            const auto sample = static_cast<std::uint16_t>(plane);
            const auto size = static_cast<tmsize_t>(Chunk.size());
            const tmsize_t got =
                bands.Tiled
                    ? Calls.TIFFReadEncodedTile(File, Calls.TIFFComputeTile(File, x, y, 0, sample), Chunk.data(), size)
                    : Calls.TIFFReadEncodedStrip(File, Calls.TIFFComputeStrip(File, y, sample), Chunk.data(), size);
            if (got < 0 || !Input.Complaint.isEmpty())
                return false;
            const std::int64_t count =
                std::int64_t{std::min(static_cast<int>(bands.ChunkWidth), Layout.Width - left)} * Layout.ChunkSamples;
            for (int row = 0; row < rows; ++row)
                Scale.Scale(Chunk.data() + row * bands.ChunkRowBytes, count,
                            Band + (std::int64_t{row} * Layout.Width + left) * Picture.PerPixel + plane,
                            Layout.Planes);
        }
    return true;
}

// The pixels of each thread's share of a large picture decoded on several.
constexpr std::int64_t PixelsEach = std::int64_t{1} << 20;

// The most the samples of a picture decoded on several threads may take: a larger picture is
// decoded a band at a time on one.
constexpr std::int64_t ThreadedBytes = DecodeBudgetBytes / 4;

// The threads a picture's bands are decoded on: several only for a large picture whose strips or
// tiles each decode on their own, with codecs known to keep no state from one to the next.
int ThreadsFor(const Samples& Picture, const SampleLayout& Layout)
{
    switch (Layout.Compression) {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD:
    case COMPRESSION_WEBP:
    case COMPRESSION_JPEG: break;
    default: return 1;
    }
    const std::int64_t pixels = std::int64_t{Layout.Width} * Layout.Height;
    const std::int64_t bandCount = (Layout.Height + Layout.Chunks.Rows - 1) / Layout.Chunks.Rows;
    if (pixels * Picture.PerPixel > ThreadedBytes)
        return 1;
    return static_cast<int>(std::clamp<std::int64_t>(bandCount / 2, 1, DecoderThreads(pixels, PixelsEach)));
}

// The bands from First to Last (excluded) of the picture, decoded on a handle of the worker's own
// into the picture's samples at Out, each band at its place; false with the reason when they
// cannot be.
bool DecodeBandsApart(const TiffCalls& Calls, const ImageSource& Source, const Samples& Expected,
                      const SampleLayout& Layout, const SampleScale& Scale, int First, int Last, std::uint8_t* Out,
                      QString& Explanation)
{
    TiffInput input{SourceReader(Source), {}};
    Tiff file(nullptr, Calls.TIFFClose);
    if (Open(Calls, input, file, Explanation) != Ok)
        return false;
    Samples picture;
    if (!SamplesOf(Calls, file.get(), picture) || picture.Bits != Expected.Bits ||
        picture.Format != Expected.Format || picture.PerPixel != Expected.PerPixel ||
        picture.Separate != Expected.Separate || !(LayoutOf(Calls, file.get(), picture) == Layout)) {
        Explanation = QStringLiteral("the file changed since it was loaded");
        return false;
    }
    std::vector<std::uint8_t> chunk;
    const auto makeChunk = [&] { chunk.resize(static_cast<std::size_t>(Layout.Chunks.ChunkBytes)); };
    if (Allocated("the TIFF rows", Explanation, makeChunk) != Ok)
        return false;
    const std::int64_t rowBytes = std::int64_t{Layout.Width} * Expected.PerPixel;
    for (int band = First; band < Last; ++band) {
        const int top = band * static_cast<int>(Layout.Chunks.Rows);
        if (!DecodeBand(Calls, file.get(), input, Expected, Layout, Scale, top, chunk, Out + top * rowBytes)) {
            DataFailure(input, Explanation);
            return false;
        }
    }
    return true;
}

GpStatus DecodeSamples(const TiffCalls& Calls, const ImageSource& Source, TIFF* File, TiffInput& Input,
                       const Samples& Picture, PictureSink& Sink, QString& Explanation)
{
    SampleScale scale;
    if (!scale.Prepare(Picture, Explanation))
        return UnknownImageFormat;
    const SampleLayout layout = LayoutOf(Calls, File, Picture);
    const int width = layout.Width, height = layout.Height;
    const Bands& bands = layout.Chunks;
    if (bands.ChunkBytes <= 0 || bands.ChunkWidth == 0 || bands.ChunkRowBytes * bands.Rows > bands.ChunkBytes ||
        bands.ChunkRowBytes * 8 < std::int64_t{bands.ChunkWidth} * layout.ChunkSamples * Picture.Bits)
        return DataFailure(Input, Explanation);
    // A large picture's bands are decoded on several threads, each with a handle of its own on the
    // file, into the picture's samples whole; a picture decoded on one thread needs one band.
    const int threads = ThreadsFor(Picture, layout);
    const std::int64_t rowBytes = std::int64_t{width} * Picture.PerPixel;
    const std::int64_t samplesBytes = rowBytes * (threads > 1 ? height : static_cast<int>(bands.Rows));
    const std::int64_t threadBytes = (threads - 1) * (DecoderThreadBytes + bands.ChunkBytes);
    // Opaque RGB of 8 bits reaches the sink as the bytes it is.
    const bool rgbBytes = Picture.Colours == 3 && Picture.PerPixel == 3;
    if (const GpStatus status =
            Sink.Begin(QSize(width, height), Picture.Alpha >= 0,
                       samplesBytes + bands.ChunkBytes + 4 * std::int64_t{width} + threadBytes, Explanation);
        status != Ok)
        return status;
    // The samples are left unset: every band written is written whole, and on several threads
    // each page is first touched by the thread that decodes its rows.
    std::unique_ptr<std::uint8_t[]> samples;
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint32_t> pixels;
    if (const GpStatus status = Allocated("the TIFF rows", Explanation, [&] {
            samples.reset(new std::uint8_t[static_cast<std::size_t>(samplesBytes)]);
            chunk.resize(static_cast<std::size_t>(bands.ChunkBytes));
            pixels.resize(rgbBytes ? 0 : static_cast<std::size_t>(width));
        });
        status != Ok)
        return status;
    const auto giveRows = [&](int Top, int Rows, const std::uint8_t* Band) {
        for (int row = 0; row < Rows; ++row) {
            const std::uint8_t* line = Band + row * rowBytes;
            if (rgbBytes) {
                Sink.RowOfRgb(Top + row, line);
            } else {
                PixelsOfSamples(Picture, line, width, pixels.data());
                Sink.Row(Top + row, pixels.data());
            }
        }
    };
    if (threads <= 1) {
        for (int top = 0; top < height; top += static_cast<int>(bands.Rows)) {
            if (!DecodeBand(Calls, File, Input, Picture, layout, scale, top, chunk, samples.get()))
                return DataFailure(Input, Explanation);
            giveRows(top, std::min(static_cast<int>(bands.Rows), height - top), samples.get());
        }
        return Ok;
    }
    // Each thread a run of bands in order; this one the first, on the handle it has, and those of
    // the threads that could not be started.
    const int bandCount = (height + static_cast<int>(bands.Rows) - 1) / static_cast<int>(bands.Rows);
    const auto firstOf = [&](int Thread) { return static_cast<int>(std::int64_t{bandCount} * Thread / threads); };
    std::vector<QString> failures(static_cast<std::size_t>(threads));
    std::vector<std::thread> workers;
    int started = 1;
    try {
        for (; started < threads; ++started)
            workers.emplace_back([&, thread = started] {
                QString& failure = failures[static_cast<std::size_t>(thread)];
                if (!DecodeBandsApart(Calls, Source, Picture, layout, scale, firstOf(thread), firstOf(thread + 1),
                                      samples.get(), failure) &&
                    failure.isEmpty())
                    failure = QStringLiteral("the picture's data does not decode");
            });
    } catch (const std::system_error&) {
    }
    bool decoded = true;
    for (int band = 0; decoded && band < bandCount; band = band + 1 == firstOf(1) ? firstOf(started) : band + 1) {
        const int top = band * static_cast<int>(bands.Rows);
        decoded = DecodeBand(Calls, File, Input, Picture, layout, scale, top, chunk, samples.get() + top * rowBytes);
    }
    for (std::thread& worker : workers)
        worker.join();
    // The first failure in the picture's order, as a decode on one thread would meet it.
    if (!decoded)
        return DataFailure(Input, Explanation);
    for (const QString& failure : failures)
        if (!failure.isEmpty()) {
            Explanation = failure;
            return UnknownImageFormat;
        }
    giveRows(0, height, samples.get());
    return Ok;
}

// The other pictures (palettes, YCbCr, CIE L*a*b*, ...) through libtiff's RGBA reader, which
// converts their colours to RGB as libtiff does.
GpStatus DecodeRgba(const TiffCalls& Calls, TIFF* File, TiffInput& Input, PictureSink& Sink,
                    QString& Explanation)
{
    char message[1024] = {};
    if (!Calls.TIFFRGBAImageOK(File, message)) {
        Explanation = QString::fromUtf8(message);
        return UnknownImageFormat;
    }
    TIFFRGBAImage image{};
    if (!Calls.TIFFRGBAImageBegin(&image, File, 0, message) || !Input.Complaint.isEmpty()) {
        Explanation = Input.Complaint.isEmpty() ? QString::fromUtf8(message) : Input.Complaint;
        return UnknownImageFormat;
    }
    const LibraryHandle<TIFFRGBAImage> ending(&image, Calls.TIFFRGBAImageEnd);
    // The rows as stored, top first, whatever orientation the tags ask for: the program shows
    // pictures as stored.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    const Bands bands = BandsOf(Calls, File, width, height);
    const std::int64_t bandBytes = PictureBytes(width, bands.Rows);
    if (const GpStatus status = Sink.Begin(QSize(width, height), image.alpha != 0,
                                           bandBytes + 2 * bands.ChunkBytes + 4 * std::int64_t{width}, Explanation);
        status != Ok)
        return status;
    std::vector<std::uint32_t> band, pixels;
    std::vector<std::uint8_t> raw;
    if (const GpStatus status = Allocated("the TIFF rows", Explanation, [&] {
            band.resize(static_cast<std::size_t>(width) * bands.Rows);
            pixels.resize(static_cast<std::size_t>(width));
            // The reader refuses an uncompressed tile read into a buffer of libtiff's own, which
            // libtiff rounds up to whole kilobytes: read into one of exactly a tile's size, which
            // libtiff never frees or grows.
            std::uint16_t compression = COMPRESSION_NONE;
            Calls.TIFFGetFieldDefaulted(File, TIFFTAG_COMPRESSION, &compression);
            if (bands.Tiled && compression == COMPRESSION_NONE && bands.ChunkBytes > 0) {
                raw.resize(static_cast<std::size_t>(bands.ChunkBytes));
                Calls.TIFFReadBufferSetup(File, raw.data(), static_cast<tmsize_t>(raw.size()));
            }
        });
        status != Ok)
        return status;
    for (int top = 0; top < height; top += static_cast<int>(bands.Rows)) {
        const int rows = std::min(static_cast<int>(bands.Rows), height - top);
        image.row_offset = top;
        image.col_offset = 0;
        if (!Calls.TIFFRGBAImageGet(&image, band.data(), static_cast<std::uint32_t>(width),
                                    static_cast<std::uint32_t>(rows)) ||
            !Input.Complaint.isEmpty())
            return DataFailure(Input, Explanation);
        // libtiff's pixels are R, G, B, A in a word's bytes from the lowest up, the colours
        // premultiplied (libtiff multiplies unassociated alpha in): only the order changes.
        for (int y = 0; y < rows; ++y) {
            const std::uint32_t* row = band.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = row[x];
                pixels[static_cast<std::size_t>(x)] = TIFFGetA(p) << 24 | TIFFGetR(p) << 16 | TIFFGetG(p) << 8 | TIFFGetB(p);
            }
            Sink.Row(top + y, pixels.data());
        }
    }
    return Ok;
}

} // namespace

bool LooksLikeTiff(const std::uint8_t* Head, int Length)
{
    using namespace std::string_view_literals;
    for (const std::string_view magic : {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv})
        if (HasSignature(Head, Length, magic))
            return true;
    return false;
}

GpStatus InspectTiff(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    // libtiff is loaded at the first TIFF.
    const TiffCalls* calls = LoadedCalls<TiffCalls>(Explanation);
    if (!calls)
        return UnknownImageFormat;
    TiffInput input{SourceReader(Source), {}};
    Tiff file(nullptr, calls->TIFFClose);
    if (const GpStatus status = Open(*calls, input, file, Explanation); status != Ok)
        return status;
    std::uint32_t width = 0, height = 0;
    if (!calls->TIFFGetField(file.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !calls->TIFFGetField(file.get(), TIFFTAG_IMAGELENGTH, &height) ||
        width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        Explanation = QStringLiteral("no usable size");
        return UnknownImageFormat;
    }
    Size = QSize(static_cast<int>(width), static_cast<int>(height));
    return Ok;
}

GpStatus DecodeTiff(const ImageSource& Source, const DecodeRequest&, PictureSink& Sink, QString& Explanation)
{
    // libtiff is loaded at the first TIFF.
    const TiffCalls* calls = LoadedCalls<TiffCalls>(Explanation);
    if (!calls)
        return UnknownImageFormat;
    TiffInput input{SourceReader(Source), {}};
    Tiff file(nullptr, calls->TIFFClose);
    if (const GpStatus status = Open(*calls, input, file, Explanation); status != Ok)
        return status;
    Samples samples;
    return SamplesOf(*calls, file.get(), samples)
               ? DecodeSamples(*calls, Source, file.get(), input, samples, Sink, Explanation)
               : DecodeRgba(*calls, file.get(), input, Sink, Explanation);
}

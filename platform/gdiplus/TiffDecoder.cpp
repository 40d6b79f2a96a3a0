#include "gdiplus/TiffDecoder.h"

#include <tiffio.h>

#include <QByteArray>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The file as libtiff reads it: through the source, never mapped, never written.
struct TiffInput
{
    SourceReader Reader;
    QString Complaint; // libtiff's first error or warning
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

// Whether a warning of libtiff's is about the picture's own data, the rule the header gives.
bool AboutThePicturesData(const char* Module, const char* Format)
{
    const QByteArray module = QByteArray(Module ? Module : "").toLower();
    const bool decoding = module.contains("decode") && !module.contains("setupdecode") && !module.contains("predecode");
    return decoding || module.contains("jpeglib") || module.contains("libjpeg") || module.contains("tiffreadencoded") ||
           module.contains("tiffreadraw") || module.contains("tifffill") || std::strstr(Format, "ByteCounts") || std::strstr(Format, "Offsets");
}

// Every error, and every warning about the picture's data, is kept and ends the decode; the other
// warnings are dropped. Returning 1 keeps libtiff's own handlers, which print, from running.
int Complain(TIFF*, void* User, const char* Module, const char* Format, va_list Arguments, bool Error)
{
    auto& input = *static_cast<TiffInput*>(User);
    if ((Error || AboutThePicturesData(Module, Format)) && input.Complaint.isEmpty()) {
        char words[512];
        std::vsnprintf(words, sizeof words, Format, Arguments);
        input.Complaint = QStringLiteral("TIFF: %1%2").arg(Module ? QString::fromUtf8(Module) + QStringLiteral(": ") : QString(),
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

struct TiffCloser
{
    void operator()(TIFF* File) const { TIFFClose(File); }
};
using Tiff = std::unique_ptr<TIFF, TiffCloser>;

struct OptionsFreer
{
    void operator()(TIFFOpenOptions* Options) const { TIFFOpenOptionsFree(Options); }
};

// Silences libtiff's process-wide handlers too, for messages that come before a file's own
// handlers are in place.
void SilenceGlobalHandlers()
{
    static const bool silenced = [] {
        TIFFSetErrorHandler(nullptr);
        TIFFSetWarningHandler(nullptr);
        return true;
    }();
    (void)silenced;
}

GpStatus Open(TiffInput& Input, Tiff& File, QString& Explanation)
{
    SilenceGlobalHandlers();
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    if (!options) {
        Explanation = QStringLiteral("no memory for the TIFF decoder");
        return OutOfMemory;
    }
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), ComplainOfError, &Input);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), ComplainOfWarning, &Input);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(DecodeBudgetBytes));
    // "m": the file is never mapped, only read.
    File.reset(TIFFClientOpenExt("picture", "rm", &Input, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, NoMap,
                                 NoUnmap, options.get()));
    if (!File || !Input.Complaint.isEmpty()) {
        Explanation = Input.Complaint.isEmpty() ? QStringLiteral("TIFF: not a TIFF file") : Input.Complaint;
        return UnknownImageFormat;
    }
    return Ok;
}

} // namespace

GpStatus InspectTiff(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    TiffInput input{SourceReader(Source), {}};
    Tiff file;
    if (const GpStatus status = Open(input, file, Explanation); status != Ok)
        return status;
    std::uint32_t width = 0, height = 0;
    if (!TIFFGetField(file.get(), TIFFTAG_IMAGEWIDTH, &width) || !TIFFGetField(file.get(), TIFFTAG_IMAGELENGTH, &height) ||
        width > 0x7FFFFFFF || height > 0x7FFFFFFF) {
        Explanation = QStringLiteral("TIFF: no usable size");
        return UnknownImageFormat;
    }
    Size = QSize(static_cast<int>(width), static_cast<int>(height));
    return Ok;
}


namespace {

// The band of rows the file is cut into: a strip, or a row of tiles, so that each is decoded once.
struct Bands
{
    bool Tiled = false;
    std::uint32_t Rows = 0;         // of a band
    std::uint32_t ChunkWidth = 0;   // of a strip or a tile
    std::int64_t ChunkBytes = 0;    // decoded, of one strip or tile of one plane
    std::int64_t ChunkRowBytes = 0; // of one row of it
};

Bands BandsOf(TIFF* File, int Width, int Height)
{
    Bands bands;
    bands.Tiled = TIFFIsTiled(File) != 0;
    if (bands.Tiled) {
        TIFFGetField(File, TIFFTAG_TILELENGTH, &bands.Rows);
        TIFFGetField(File, TIFFTAG_TILEWIDTH, &bands.ChunkWidth);
        bands.ChunkBytes = static_cast<std::int64_t>(TIFFTileSize64(File));
        bands.ChunkRowBytes = static_cast<std::int64_t>(TIFFTileRowSize64(File));
    } else {
        TIFFGetFieldDefaulted(File, TIFFTAG_ROWSPERSTRIP, &bands.Rows);
        bands.ChunkWidth = static_cast<std::uint32_t>(Width);
        bands.ChunkBytes = static_cast<std::int64_t>(TIFFStripSize64(File));
        bands.ChunkRowBytes = static_cast<std::int64_t>(TIFFScanlineSize64(File));
    }
    bands.Rows = std::clamp<std::uint32_t>(bands.Rows, 1, static_cast<std::uint32_t>(Height));
    return bands;
}

GpStatus DataFailure(const TiffInput& Input, QString& Explanation)
{
    Explanation = Input.Complaint.isEmpty() ? QStringLiteral("TIFF: the picture's data does not decode") : Input.Complaint;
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
    int Colours = 0;     // 1 grey, 3 RGB, 4 CMYK
    int Alpha = -1;      // the sample that is alpha, if any
    bool Associated = false;
};

// Whether the picture is one of those, with the reason in Explanation when it is but its samples
// are of a kind libtiff does not read.
bool SamplesOf(TIFF* File, Samples& Picture, QString& Explanation)
{
    TIFFGetFieldDefaulted(File, TIFFTAG_BITSPERSAMPLE, &Picture.Bits);
    TIFFGetFieldDefaulted(File, TIFFTAG_SAMPLEFORMAT, &Picture.Format);
    TIFFGetFieldDefaulted(File, TIFFTAG_SAMPLESPERPIXEL, &Picture.PerPixel);
    std::uint16_t planar = PLANARCONFIG_CONTIG, inks = INKSET_CMYK;
    TIFFGetFieldDefaulted(File, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(File, TIFFTAG_INKSET, &inks);
    Picture.Separate = planar == PLANARCONFIG_SEPARATE;
    if (!TIFFGetField(File, TIFFTAG_PHOTOMETRIC, &Picture.Photometric))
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
    TIFFGetFieldDefaulted(File, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
    if (extraCount > 0 && extraCount <= Picture.PerPixel - Picture.Colours &&
        (extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA)) {
        Picture.Alpha = Picture.PerPixel - extraCount;
        Picture.Associated = extra[0] == EXTRASAMPLE_ASSOCALPHA;
    }
    const bool integers = Picture.Format == SAMPLEFORMAT_UINT || Picture.Format == SAMPLEFORMAT_INT ||
                          Picture.Format == SAMPLEFORMAT_VOID;
    const bool floats = Picture.Format == SAMPLEFORMAT_IEEEFP &&
                        (Picture.Bits == 16 || Picture.Bits == 32 || Picture.Bits == 64);
    if (!(integers && Picture.Bits >= 1 && Picture.Bits <= 32) && !floats) {
        Explanation = QStringLiteral("TIFF: samples of %1 bits in sample format %2 are not read")
                          .arg(Picture.Bits)
                          .arg(Picture.Format);
        return true;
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

std::uint8_t FloatToByte(double Value)
{
    // 0.0 is black and 1.0 white; what lies outside is clamped, and NaN is black.
    return Value > 0 ? static_cast<std::uint8_t>(std::min(Value, 1.0) * 255 + 0.5) : 0;
}

template <typename Word>
Word NativeWord(const std::uint8_t* Bytes)
{
    Word word;
    std::memcpy(&word, Bytes, sizeof word);
    return word;
}

// Count samples of the picture's kind from In, scaled to 8 bits, to every Step-th byte of Out.
// Integers are scaled by their range, signed ones from the most negative (black) to the most
// positive (white); libtiff gives samples of 8, 16, 32 and 64 bits in the machine's order, and
// packs the others from the most significant bit down.
void ScaleSamples(const Samples& Picture, const std::uint8_t* In, std::int64_t Count, std::uint8_t* Out, int Step)
{
    const unsigned bits = Picture.Bits;
    if (Picture.Format == SAMPLEFORMAT_IEEEFP) {
        for (std::int64_t i = 0; i < Count; ++i, Out += Step)
            *Out = bits == 16   ? FloatToByte(HalfToDouble(NativeWord<std::uint16_t>(In + 2 * i)))
                   : bits == 32 ? FloatToByte(NativeWord<float>(In + 4 * i))
                                : FloatToByte(NativeWord<double>(In + 8 * i));
        return;
    }
    const std::uint64_t largest = (std::uint64_t{1} << bits) - 1;
    const std::uint64_t sign = Picture.Format == SAMPLEFORMAT_INT ? std::uint64_t{1} << (bits - 1) : 0;
    const auto scaled = [&](std::uint64_t Value) {
        return static_cast<std::uint8_t>(((Value ^ sign) * 255 + largest / 2) / largest);
    };
    if (bits == 8 || bits == 16 || bits == 32) {
        for (std::int64_t i = 0; i < Count; ++i, Out += Step)
            *Out = scaled(bits == 8    ? In[i]
                          : bits == 16 ? NativeWord<std::uint16_t>(In + 2 * i)
                                       : NativeWord<std::uint32_t>(In + 4 * i));
        return;
    }
    // Packed: a window of bits filled a byte at a time.
    std::uint64_t window = 0;
    unsigned held = 0;
    for (std::int64_t i = 0; i < Count; ++i, Out += Step) {
        while (held < bits) {
            window = window << 8 | *In++;
            held += 8;
        }
        held -= bits;
        *Out = scaled(window >> held & largest);
    }
}

// A band of 8-bit samples, pixel after pixel, as sink pixels.
void PixelsOfSamples(const Samples& Picture, const std::uint8_t* In, int Width, std::uint32_t* Pixels)
{
    const int step = Picture.PerPixel;
    for (int x = 0; x < Width; ++x, In += step) {
        unsigned red = In[0], green = red, blue = red;
        if (Picture.Colours == 3) {
            green = In[1];
            blue = In[2];
        } else if (Picture.Colours == 4) {
            // Inks subtract from white: each colour is what its ink and the black ink let through.
            const unsigned white = 255u - In[3];
            red = white * (255u - In[0]) / 255;
            green = white * (255u - In[1]) / 255;
            blue = white * (255u - In[2]) / 255;
        } else if (Picture.Photometric == PHOTOMETRIC_MINISWHITE) {
            red = green = blue = 255u - red;
        }
        if (Picture.Alpha < 0) {
            Pixels[x] = 0xFF000000u | red << 16 | green << 8 | blue;
        } else if (Picture.Associated) {
            const unsigned alpha = In[Picture.Alpha];
            Pixels[x] = alpha << 24 | std::min(red, alpha) << 16 | std::min(green, alpha) << 8 | std::min(blue, alpha);
        } else {
            Pixels[x] = SinkPixel(red, green, blue, In[Picture.Alpha]);
        }
    }
}

GpStatus DecodeSamples(TIFF* File, TiffInput& Input, const Samples& Picture, PictureSink& Sink, QString& Explanation)
{
    std::uint32_t storedWidth = 0, storedHeight = 0;
    TIFFGetField(File, TIFFTAG_IMAGEWIDTH, &storedWidth);
    TIFFGetField(File, TIFFTAG_IMAGELENGTH, &storedHeight);
    const int width = static_cast<int>(storedWidth), height = static_cast<int>(storedHeight);
    const Bands bands = BandsOf(File, width, height);
    const int planes = Picture.Separate ? Picture.PerPixel : 1;
    const int chunkSamples = Picture.Separate ? 1 : Picture.PerPixel;
    const std::int64_t bandBytes = std::int64_t{width} * bands.Rows * Picture.PerPixel;
    if (bands.ChunkBytes <= 0 || bands.ChunkWidth == 0 ||
        bands.ChunkRowBytes * std::min<std::int64_t>(bands.Rows, height) > bands.ChunkBytes ||
        bands.ChunkRowBytes * 8 < std::int64_t{bands.ChunkWidth} * chunkSamples * Picture.Bits)
        return DataFailure(Input, Explanation);
    if (const GpStatus status = Sink.Begin(QSize(width, height), Picture.Alpha >= 0,
                                           bandBytes + bands.ChunkBytes + 4 * std::int64_t{width}, Explanation);
        status != Ok)
        return status;
    std::vector<std::uint8_t> band, chunk;
    std::vector<std::uint32_t> pixels;
    try {
        band.resize(static_cast<std::size_t>(bandBytes));
        chunk.resize(static_cast<std::size_t>(bands.ChunkBytes));
        pixels.resize(static_cast<std::size_t>(width));
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for the TIFF rows");
        return OutOfMemory;
    }
    for (int top = 0; top < height; top += static_cast<int>(bands.Rows)) {
        const int rows = std::min(static_cast<int>(bands.Rows), height - top);
        for (int plane = 0; plane < planes; ++plane)
            for (int left = 0; left < width; left += static_cast<int>(bands.ChunkWidth)) {
                const auto x = static_cast<std::uint32_t>(left), y = static_cast<std::uint32_t>(top);
                const auto sample = static_cast<std::uint16_t>(plane);
                const tmsize_t got =
                    bands.Tiled ? TIFFReadEncodedTile(File, TIFFComputeTile(File, x, y, 0, sample), chunk.data(),
                                                      static_cast<tmsize_t>(chunk.size()))
                                : TIFFReadEncodedStrip(File, TIFFComputeStrip(File, y, sample), chunk.data(),
                                                       static_cast<tmsize_t>(chunk.size()));
                if (got < 0 || !Input.Complaint.isEmpty())
                    return DataFailure(Input, Explanation);
                const int columns = std::min(static_cast<int>(bands.ChunkWidth), width - left);
                for (int row = 0; row < rows; ++row)
                    ScaleSamples(Picture, chunk.data() + row * bands.ChunkRowBytes, std::int64_t{columns} * chunkSamples,
                                 band.data() + (std::int64_t{row} * width + left) * Picture.PerPixel + plane,
                                 planes);
            }
        for (int row = 0; row < rows; ++row) {
            PixelsOfSamples(Picture, band.data() + std::int64_t{row} * width * Picture.PerPixel, width, pixels.data());
            Sink.Row(top + row, pixels.data());
        }
    }
    return Ok;
}

// The other pictures (palettes, YCbCr, CIE L*a*b*, ...) through libtiff's RGBA reader, which
// converts their colours to RGB as libtiff does.
GpStatus DecodeRgba(TIFF* File, TiffInput& Input, PictureSink& Sink, QString& Explanation)
{
    char message[1024] = {};
    if (!TIFFRGBAImageOK(File, message)) {
        Explanation = QStringLiteral("TIFF: %1").arg(QString::fromUtf8(message));
        return UnknownImageFormat;
    }
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, File, 0, message) || !Input.Complaint.isEmpty()) {
        Explanation = Input.Complaint.isEmpty() ? QStringLiteral("TIFF: %1").arg(QString::fromUtf8(message))
                                                : Input.Complaint;
        return UnknownImageFormat;
    }
    const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> ending(&image, TIFFRGBAImageEnd);
    // The rows as stored, top first, whatever orientation the tags ask for: the program shows
    // pictures as stored.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);
    const Bands bands = BandsOf(File, width, height);
    const std::int64_t bandBytes = PictureBytes(width, bands.Rows);
    if (const GpStatus status = Sink.Begin(QSize(width, height), image.alpha != 0,
                                           bandBytes + 2 * bands.ChunkBytes + 4 * std::int64_t{width}, Explanation);
        status != Ok)
        return status;
    std::vector<std::uint32_t> band, pixels;
    std::vector<std::uint8_t> raw;
    try {
        band.resize(static_cast<std::size_t>(width) * bands.Rows);
        pixels.resize(static_cast<std::size_t>(width));
        // The reader refuses an uncompressed tile read into a buffer of libtiff's own, which
        // libtiff rounds up to whole kilobytes: read into one of exactly a tile's size.
        std::uint16_t compression = COMPRESSION_NONE;
        TIFFGetFieldDefaulted(File, TIFFTAG_COMPRESSION, &compression);
        if (bands.Tiled && compression == COMPRESSION_NONE && bands.ChunkBytes > 0) {
            raw.resize(static_cast<std::size_t>(bands.ChunkBytes));
            TIFFReadBufferSetup(File, raw.data(), static_cast<tmsize_t>(raw.size()));
        }
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for the TIFF rows");
        return OutOfMemory;
    }
    for (int top = 0; top < height; top += static_cast<int>(bands.Rows)) {
        const int rows = std::min(static_cast<int>(bands.Rows), height - top);
        image.row_offset = top;
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, band.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows)) ||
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

GpStatus DecodeTiff(const ImageSource& Source, const DecodeRequest&, PictureSink& Sink, QString& Explanation)
{
    TiffInput input{SourceReader(Source), {}};
    Tiff file;
    if (const GpStatus status = Open(input, file, Explanation); status != Ok)
        return status;
    Samples samples;
    if (SamplesOf(file.get(), samples, Explanation))
        return Explanation.isEmpty() ? DecodeSamples(file.get(), input, samples, Sink, Explanation) : UnknownImageFormat;
    return DecodeRgba(file.get(), input, Sink, Explanation);
}

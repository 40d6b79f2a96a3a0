#include "gdiplus/TiffDecoder.h"

#include <tiffio.h>

#include <algorithm>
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

// Errors and warnings alike are kept and end the decode, but for the warning that a tag is
// unknown: the format lets every writer add tags of its own, which readers pass over. Returning
// 1 keeps libtiff's own handlers, which print, from running.
int Complain(TIFF*, void* User, const char* Module, const char* Format, va_list Arguments)
{
    auto& input = *static_cast<TiffInput*>(User);
    if (std::strncmp(Format, "Unknown field with tag", 22) == 0)
        return 1;
    if (input.Complaint.isEmpty()) {
        char words[512];
        std::vsnprintf(words, sizeof words, Format, Arguments);
        input.Complaint = QStringLiteral("TIFF: %1%2").arg(Module ? QString::fromUtf8(Module) + QStringLiteral(": ") : QString(),
                                                          QString::fromUtf8(words));
    }
    return 1;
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
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), Complain, &Input);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), Complain, &Input);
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

GpStatus DecodeTiff(const ImageSource& Source, const DecodeRequest&, PictureSink& Sink, QString& Explanation)
{
    TiffInput input{SourceReader(Source), {}};
    Tiff file;
    if (const GpStatus status = Open(input, file, Explanation); status != Ok)
        return status;
    char message[1024] = {};
    if (!TIFFRGBAImageOK(file.get(), message)) {
        Explanation = QStringLiteral("TIFF: %1").arg(QString::fromUtf8(message));
        return UnknownImageFormat;
    }
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, file.get(), 0, message) || !input.Complaint.isEmpty()) {
        Explanation = input.Complaint.isEmpty() ? QStringLiteral("TIFF: %1").arg(QString::fromUtf8(message))
                                                : input.Complaint;
        return UnknownImageFormat;
    }
    const std::unique_ptr<TIFFRGBAImage, void (*)(TIFFRGBAImage*)> ending(&image, TIFFRGBAImageEnd);
    // The rows as stored, top first, whatever orientation the tags ask for: the program shows
    // pictures as stored.
    image.req_orientation = ORIENTATION_TOPLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    const int width = static_cast<int>(image.width), height = static_cast<int>(image.height);

    // A band of rows at a time, as the file is cut: a strip, or a row of tiles, so that each is
    // decoded once.
    std::uint32_t bandRows = 0;
    std::int64_t chunkBytes = 0;
    if (TIFFIsTiled(file.get())) {
        TIFFGetField(file.get(), TIFFTAG_TILELENGTH, &bandRows);
        chunkBytes = static_cast<std::int64_t>(TIFFTileSize64(file.get()));
    } else {
        TIFFGetFieldDefaulted(file.get(), TIFFTAG_ROWSPERSTRIP, &bandRows);
        chunkBytes = static_cast<std::int64_t>(TIFFStripSize64(file.get()));
    }
    bandRows = std::clamp<std::uint32_t>(bandRows, 1, static_cast<std::uint32_t>(height));
    const std::int64_t bandBytes = PictureBytes(width, bandRows);
    const bool transparent = image.alpha != 0;
    if (const GpStatus status = Sink.Begin(QSize(width, height), transparent, bandBytes + 2 * chunkBytes + 4 * std::int64_t{width},
                                           Explanation);
        status != Ok)
        return status;
    std::vector<std::uint32_t> band, pixels;
    try {
        band.resize(static_cast<std::size_t>(width) * bandRows);
        pixels.resize(static_cast<std::size_t>(width));
    } catch (const std::bad_alloc&) {
        Explanation = QStringLiteral("no memory for the TIFF rows");
        return OutOfMemory;
    }
    for (int top = 0; top < height; top += static_cast<int>(bandRows)) {
        const int rows = std::min(static_cast<int>(bandRows), height - top);
        image.row_offset = top;
        image.col_offset = 0;
        if (!TIFFRGBAImageGet(&image, band.data(), static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(rows)) ||
            !input.Complaint.isEmpty()) {
            Explanation = input.Complaint.isEmpty() ? QStringLiteral("TIFF: the picture's data does not decode")
                                                    : input.Complaint;
            return UnknownImageFormat;
        }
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

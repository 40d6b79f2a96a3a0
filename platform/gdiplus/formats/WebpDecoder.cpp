#include "gdiplus/formats/WebpDecoder.h"

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/decoding/DecodeScale.h"
#include "gdiplus/source/WholeFile.h"
#include "gdiplus/source/Signature.h"
#include "gdiplus/decoding/DecoderThreads.h"
#include "gdiplus/decoding/LibraryHandle.h"
#include "gdiplus/decoding/LoadedLibrary.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

// libwebp's header makes some of its calls inline ones that pass its version on to the library:
// those are made here as the header makes them.
struct WebpCalls
{
    static constexpr const char* Soname = "libwebp.so.7";
    LoadedLibrary& Library;
    LIBRARY_CALL(WebPGetInfo);
    LIBRARY_CALL(WebPGetFeaturesInternal);
    LIBRARY_CALL(WebPInitDecoderConfigInternal);
    LIBRARY_CALL(WebPIDecode);
    LIBRARY_CALL(WebPIAppend);
    LIBRARY_CALL(WebPIDelete);
    LIBRARY_CALL(WebPDecode);

    VP8StatusCode GetFeatures(const std::uint8_t* Data, std::size_t Size, WebPBitstreamFeatures* Features) const
    {
        return WebPGetFeaturesInternal(Data, Size, Features, WEBP_DECODER_ABI_VERSION);
    }
    bool InitDecoderConfig(WebPDecoderConfig* Config) const
    {
        return WebPInitDecoderConfigInternal(Config, WEBP_DECODER_ABI_VERSION) != 0;
    }
};

// The demuxer, for animations alone.
struct WebpDemuxCalls
{
    static constexpr const char* Soname = "libwebpdemux.so.2";
    LoadedLibrary& Library;
    LIBRARY_CALL(WebPDemuxInternal);
    LIBRARY_CALL(WebPDemuxDelete);
    LIBRARY_CALL(WebPDemuxGetI);
    LIBRARY_CALL(WebPDemuxGetFrame);
    LIBRARY_CALL(WebPDemuxReleaseIterator);

    WebPDemuxer* Demux(const WebPData* Data) const
    {
        return WebPDemuxInternal(Data, 0, nullptr, WEBP_DEMUX_ABI_VERSION);
    }
};

QString WordsOf(VP8StatusCode Status)
{
    switch (Status) {
    case VP8_STATUS_OUT_OF_MEMORY: return QStringLiteral("out of memory");
    case VP8_STATUS_INVALID_PARAM: return QStringLiteral("invalid parameter");
    case VP8_STATUS_BITSTREAM_ERROR: return QStringLiteral("damaged data");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return QStringLiteral("unsupported feature");
    case VP8_STATUS_SUSPENDED: return QStringLiteral("suspended");
    case VP8_STATUS_USER_ABORT: return QStringLiteral("abandoned");
    case VP8_STATUS_NOT_ENOUGH_DATA: return QStringLiteral("the file is cut short");
    default: return QStringLiteral("failure");
    }
}

GpStatus Failure(VP8StatusCode Status, QString& Explanation)
{
    Explanation = WordsOf(Status);
    return Status == VP8_STATUS_OUT_OF_MEMORY ? OutOfMemory : UnknownImageFormat;
}

// The RIFF header and the first chunk's are enough for the size.
constexpr std::int64_t HeaderBytes = 64;

} // namespace

bool LooksLikeWebp(const std::uint8_t* Head, int Length)
{
    return HasSignature(Head, Length, "RIFF") && HasSignature(Head, Length, "WEBP", 8);
}

GpStatus InspectWebp(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    const WebpCalls* webp = LoadedCalls<WebpCalls>(Explanation);
    if (!webp)
        return UnknownImageFormat;
    std::uint8_t head[HeaderBytes] = {};
    const std::int64_t got = Source.ReadAt(0, head, HeaderBytes);
    int width = 0, height = 0;
    if (got <= 0 || !webp->WebPGetInfo(head, static_cast<std::size_t>(got), &width, &height)) {
        Explanation = QStringLiteral("the header does not parse");
        return UnknownImageFormat;
    }
    Size = QSize(width, height);
    return Ok;
}

namespace {

// The pixels of a lossy picture from which its filtering goes to a thread of its own.
constexpr std::int64_t FilterThreadPixels = std::int64_t{1} << 20;

// The bytes read from the file and given to libwebp at a time.
constexpr std::int64_t FeedBytes = std::int64_t{1} << 20;

using IncrementalDecoder = LibraryHandle<WebPIDecoder>;

// The file's first bytes, as many as libwebp needs to tell the picture's features (an extended
// file's optional chunks come before its picture data), into Head and Input.
GpStatus ReadFeatures(const WebpCalls& Webp, const ImageSource& Source, std::vector<std::uint8_t>& Head,
                      WebPBitstreamFeatures& Input, QString& Explanation)
{
    const std::int64_t size = Source.Size();
    std::int64_t wanted = std::min<std::int64_t>(size, 64 << 10);
    for (;;) {
        if (!WithinDecodeBudget(wanted, QStringLiteral("the WebP file's headers"), Explanation))
            return OutOfMemory;
        const std::size_t had = Head.size();
        if (const GpStatus status = Allocated("the WebP file's headers", Explanation, [&] {
                Head.resize(static_cast<std::size_t>(wanted));
            });
            status != Ok)
            return status;
        const std::int64_t got = Source.ReadAt(static_cast<std::int64_t>(had), Head.data() + had,
                                               wanted - static_cast<std::int64_t>(had));
        if (got < 0) {
            return CannotRead(Explanation);
        }
        Head.resize(had + static_cast<std::size_t>(got));
        const VP8StatusCode result = Webp.GetFeatures(Head.data(), Head.size(), &Input);
        if (result != VP8_STATUS_NOT_ENOUGH_DATA || got == 0 || static_cast<std::int64_t>(Head.size()) >= size)
            return result == VP8_STATUS_OK ? Ok : Failure(result, Explanation);
        wanted = std::min<std::int64_t>(size, 2 * static_cast<std::int64_t>(Head.size()));
    }
}

// Where the picture's data ends in a file of FileSize bytes that begins with Head: the end of its
// "VP8 " or "VP8L" chunk, found by walking the RIFF chunks in Head; the file's size when that
// chunk's header is not in Head. libwebp keeps no more than this of the file, and what follows
// (metadata) is never read.
std::int64_t PictureDataEnd(const std::vector<std::uint8_t>& Head, std::int64_t FileSize)
{
    std::size_t at = 12; // "RIFF", its size, "WEBP"
    while (at + 8 <= Head.size()) {
        const std::uint8_t* header = Head.data() + at;
        const std::int64_t length = std::int64_t{header[4]} | std::int64_t{header[5]} << 8 |
                                    std::int64_t{header[6]} << 16 | std::int64_t{header[7]} << 24;
        const std::int64_t end = static_cast<std::int64_t>(at) + 8 + length + (length & 1);
        if (std::memcmp(header, "VP8 ", 4) == 0 || std::memcmp(header, "VP8L", 4) == 0 || end >= FileSize)
            return std::min(end, FileSize);
        at = static_cast<std::size_t>(end);
    }
    return FileSize;
}

using Demuxer = LibraryHandle<WebPDemuxer>;

// An animation shows its first frame as the animation starts: the frame laid at its place on a
// transparent canvas, blended or not alike as there is nothing under it yet. The background
// colour the file names is not used, so the panel's white shows around the frame as around any
// transparent picture. The whole file is read, as the
// demuxer wants it in memory; the frame is decoded at its stored size.
GpStatus DecodeFirstFrame(const WebpCalls& Webp, const ImageSource& Source, QSize Canvas, PictureSink& Sink,
                          QString& Explanation)
{
    const WebpDemuxCalls* demux = LoadedCalls<WebpDemuxCalls>(Explanation);
    if (!demux)
        return UnknownImageFormat;
    const std::int64_t canvasRow = 4 * std::int64_t{Canvas.width()};
    std::vector<std::uint8_t> bytes;
    if (const GpStatus status =
            ReadWholeFile(Source, canvasRow, QStringLiteral("the animated WebP file"), bytes, Explanation);
        status != Ok)
        return status;
    const WebPData data{bytes.data(), bytes.size()};
    const Demuxer demuxer(demux->Demux(&data), demux->WebPDemuxDelete);
    if (!demuxer) {
        Explanation = QStringLiteral("the animation is damaged or cut short");
        return UnknownImageFormat;
    }
    WebPIterator frame{};
    if (!demux->WebPDemuxGetFrame(demuxer.get(), 1, &frame)) {
        Explanation = QStringLiteral("the animation has no frame");
        return UnknownImageFormat;
    }
    const LibraryHandle<WebPIterator> release(&frame, demux->WebPDemuxReleaseIterator);
    const QRect place(frame.x_offset, frame.y_offset, frame.width, frame.height);
    WebPDecoderConfig config;
    if (!Webp.InitDecoderConfig(&config)) {
        Explanation = QStringLiteral("the library does not match its header");
        return GenericError;
    }
    if (const VP8StatusCode result = Webp.GetFeatures(frame.fragment.bytes, frame.fragment.size, &config.input);
        result != VP8_STATUS_OK)
        return Failure(result, Explanation);
    if (!frame.complete || place.isEmpty() || !QRect(QPoint(0, 0), Canvas).contains(place) ||
        QSize(config.input.width, config.input.height) != place.size()) {
        Explanation = QStringLiteral("the first frame does not fit its canvas");
        return UnknownImageFormat;
    }
    // The frame's pixels, and as many again for a lossless frame's own, beside the file.
    const std::int64_t framePixels = PictureBytes(place.width(), place.height());
    const std::int64_t libraryBytes = static_cast<std::int64_t>(bytes.size()) + (std::int64_t{1} << 20) +
                                      2 * framePixels + canvasRow;
    if (const GpStatus status = Sink.Begin(Canvas, true, libraryBytes, Explanation); status != Ok)
        return status;
    std::vector<std::uint32_t> pixels, row;
    if (const GpStatus status = Allocated("the WebP picture", Explanation, [&] {
            pixels.resize(static_cast<std::size_t>(framePixels / 4));
            row.assign(static_cast<std::size_t>(Canvas.width()), 0);
        });
        status != Ok)
        return status;
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(pixels.data());
    config.output.u.RGBA.stride = 4 * place.width();
    config.output.u.RGBA.size = pixels.size() * 4;
    if (const VP8StatusCode result = Webp.WebPDecode(frame.fragment.bytes, frame.fragment.size, &config);
        result != VP8_STATUS_OK)
        return Failure(result, Explanation);
    // Rows above and below the frame are wholly transparent; those it crosses have it in their
    // middle and transparency either side.
    if (place.top() > 0)
        Sink.Rows(0, place.top(), row.data());
    for (int y = 0; y < place.height(); ++y) {
        std::memcpy(row.data() + place.left(), pixels.data() + static_cast<std::size_t>(y) * place.width(),
                    4 * static_cast<std::size_t>(place.width()));
        Sink.Row(place.top() + y, row.data());
    }
    std::fill(row.begin(), row.end(), 0u);
    if (place.bottom() + 1 < Canvas.height())
        Sink.Rows(place.bottom() + 1, Canvas.height() - place.bottom() - 1, row.data());
    return Ok;
}

} // namespace

// The file goes to libwebp's incremental decoder a mebibyte at a time. A lossy picture of one
// token partition (what libwebp's encoder writes unless told otherwise) then costs the
// partition of its modes (at most 512 KiB), a few macroblock rows and the feed, whatever the
// file's size; of several, libwebp keeps the data from the first token partition on, as each
// row reads from another; a lossless one keeps all its data.
GpStatus DecodeWebp(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    const WebpCalls* webp = LoadedCalls<WebpCalls>(Explanation);
    if (!webp)
        return UnknownImageFormat;
    WebPDecoderConfig config;
    if (!webp->InitDecoderConfig(&config)) {
        Explanation = QStringLiteral("the library does not match its header");
        return GenericError;
    }
    std::vector<std::uint8_t> head;
    if (const GpStatus status = ReadFeatures(*webp, Source, head, config.input, Explanation); status != Ok)
        return status;
    // The picture's size as its header says now: the decode holds to it even in a file changed
    // since the load, which fails once the decode is done.
    const QSize stored(config.input.width, config.input.height);
    const QSize decoded = Request.ShrinkOnLoad
                              ? QSize(TwiceCoveringLength(stored.width(), Request.Part.width(), Request.Target.width()),
                                      TwiceCoveringLength(stored.height(), Request.Part.height(), Request.Target.height()))
                              : stored;
    if (config.input.has_animation)
        return DecodeFirstFrame(*webp, Source, stored, Sink, Explanation);
    const bool transparent = config.input.has_alpha != 0;
    // What libwebp holds besides its output: for a lossy picture a few rows of the stored width
    // (and its alpha plane whole); for a lossless one every pixel, as its lossless decoder keeps
    // the whole picture. Its copy of the file's data is counted up to the picture's end, as it
    // may keep all of it.
    const std::int64_t dataEnd = PictureDataEnd(head, Source.Size());
    std::int64_t libraryBytes = (std::int64_t{1} << 20) + 64 * 4 * std::int64_t{stored.width()} + dataEnd +
                                2 * FeedBytes + static_cast<std::int64_t>(head.size());
    if (config.input.format == 2)
        libraryBytes += PictureBytes(stored.width(), stored.height());
    else if (transparent)
        libraryBytes += std::int64_t{stored.width()} * stored.height();
    // A large lossy picture's in-loop filter runs on a thread of libwebp's beside the decode (the
    // pixels are the same either way), which keeps two more bands of 16 rows of samples and a
    // second row of macroblock data.
    const bool filterThread = config.input.format != 2 &&
                              DecoderThreads(std::int64_t{stored.width()} * stored.height(), FilterThreadPixels) > 1;
    if (filterThread)
        libraryBytes += DecoderThreadBytes + 128 * std::int64_t{stored.width()};
    if (const GpStatus status =
            Sink.Begin(decoded, transparent, PictureBytes(decoded.width(), decoded.height()) + libraryBytes, Explanation);
        status != Ok)
        return status;
    std::vector<std::uint32_t> pixels;
    std::vector<std::uint8_t> feed;
    if (const GpStatus status = Allocated("the WebP picture", Explanation, [&] {
            pixels.resize(static_cast<std::size_t>(decoded.width()) * static_cast<std::size_t>(decoded.height()));
            feed.resize(static_cast<std::size_t>(std::min(FeedBytes, dataEnd)));
        });
        status != Ok)
        return status;
    if (decoded != stored) {
        config.options.use_scaling = 1;
        config.options.scaled_width = decoded.width();
        config.options.scaled_height = decoded.height();
    }
    config.options.use_threads = filterThread ? 1 : 0;
    // Premultiplied BGRA is Format_ARGB32_Premultiplied, and with opaque pixels Format_RGB32, on
    // a little-endian machine.
    config.output.colorspace = transparent ? MODE_bgrA : MODE_BGRA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<std::uint8_t*>(pixels.data());
    config.output.u.RGBA.stride = 4 * decoded.width();
    config.output.u.RGBA.size = pixels.size() * 4;
    const IncrementalDecoder decoder(webp->WebPIDecode(nullptr, 0, &config), webp->WebPIDelete);
    if (!decoder) {
        Explanation = QStringLiteral("out of memory");
        return OutOfMemory;
    }
    VP8StatusCode result = webp->WebPIAppend(decoder.get(), head.data(), head.size());
    std::int64_t offset = static_cast<std::int64_t>(head.size());
    std::vector<std::uint8_t>().swap(head);
    while (result == VP8_STATUS_SUSPENDED && offset < dataEnd) {
        const std::int64_t got =
            Source.ReadAt(offset, feed.data(), std::min(static_cast<std::int64_t>(feed.size()), dataEnd - offset));
        if (got < 0) {
            return CannotRead(Explanation);
        }
        if (got == 0)
            break;
        offset += got;
        result = webp->WebPIAppend(decoder.get(), feed.data(), static_cast<std::size_t>(got));
    }
    if (result == VP8_STATUS_SUSPENDED)
        result = VP8_STATUS_NOT_ENOUGH_DATA;
    if (result != VP8_STATUS_OK)
        return Failure(result, Explanation);
    for (int y = 0; y < decoded.height(); ++y)
        Sink.Row(y, pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(decoded.width()));
    return Ok;
}

#include "gdiplus/formats/JxlDecoder.h"

#include "gdiplus/decoding/CaughtMessages.h"
#include "gdiplus/source/WholeFile.h"
#include "gdiplus/decoding/DecoderThreads.h"
#include "gdiplus/decoding/LibraryHandle.h"
#include "gdiplus/decoding/LoadedLibrary.h"

#include <jxl/decode.h>
#include <jxl/encode.h> // JxlColorEncodingSetToSRGB, which the decoder takes too
#include <jxl/thread_parallel_runner.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct JxlCalls
{
    static constexpr const char* Soname = "libjxl.so.0.7";
    LoadedLibrary& Library;
    LIBRARY_CALL(JxlDecoderCreate);
    LIBRARY_CALL(JxlDecoderDestroy);
    LIBRARY_CALL(JxlDecoderSubscribeEvents);
    LIBRARY_CALL(JxlDecoderSetKeepOrientation);
    LIBRARY_CALL(JxlDecoderSetUnpremultiplyAlpha);
    LIBRARY_CALL(JxlDecoderSetParallelRunner);
    LIBRARY_CALL(JxlDecoderSetInput);
    LIBRARY_CALL(JxlDecoderCloseInput);
    LIBRARY_CALL(JxlDecoderProcessInput);
    LIBRARY_CALL(JxlDecoderGetBasicInfo);
    LIBRARY_CALL(JxlDecoderSetPreferredColorProfile);
    LIBRARY_CALL(JxlDecoderImageOutBufferSize);
    LIBRARY_CALL(JxlDecoderSetImageOutBuffer);
    LIBRARY_CALL(JxlColorEncodingSetToSRGB);
};

// libjxl's pool of threads, for large pictures.
struct JxlThreadCalls
{
    static constexpr const char* Soname = "libjxl_threads.so.0.7";
    LoadedLibrary& Library;
    LIBRARY_CALL(JxlThreadParallelRunner);
    LIBRARY_CALL(JxlThreadParallelRunnerCreate);
    LIBRARY_CALL(JxlThreadParallelRunnerDestroy);
};

using Decoder = LibraryHandle<JxlDecoder>;
using Runner = LibraryHandle<void>;

// The pixels of each thread's share of a picture: libjxl decodes groups of 256 x 256 pixels, each
// on one thread, and a thread gets four of them at least.
constexpr std::int64_t PixelsEach = std::int64_t{4} << 16;

// What each thread but the first holds while it decodes its groups: their coefficients and
// samples as floats, and its stages' rows.
constexpr std::int64_t ThreadBytes = DecoderThreadBytes + (std::int64_t{8} << 20);

// A decoder over the whole of Bytes, for the events asked, that keeps the pixels as stored: the
// orientation of the header is not applied, as no other format's is.
GpStatus StartDecoder(const JxlCalls& Jxl, const std::vector<std::uint8_t>& Bytes, int Events, Decoder& Result,
                      QString& Explanation)
{
    Result = Decoder(Jxl.JxlDecoderCreate(nullptr), Jxl.JxlDecoderDestroy);
    if (!Result) {
        Explanation = QStringLiteral("no memory for the JPEG XL decoder");
        return OutOfMemory;
    }
    if (Jxl.JxlDecoderSubscribeEvents(Result.get(), Events) != JXL_DEC_SUCCESS ||
        Jxl.JxlDecoderSetKeepOrientation(Result.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl.JxlDecoderSetUnpremultiplyAlpha(Result.get(), JXL_TRUE) != JXL_DEC_SUCCESS ||
        Jxl.JxlDecoderSetInput(Result.get(), Bytes.data(), Bytes.size()) != JXL_DEC_SUCCESS) {
        Explanation = QStringLiteral("the decoder refuses its settings");
        return GenericError;
    }
    Jxl.JxlDecoderCloseInput(Result.get());
    return Ok;
}

GpStatus Failure(JxlDecoderStatus Status, QString& Explanation)
{
    Explanation = Status == JXL_DEC_NEED_MORE_INPUT ? QStringLiteral("the file is cut short")
                                                     : QStringLiteral("damaged data");
    return UnknownImageFormat;
}

// The header's size, read from the first bytes of the file and as many more as it takes.
GpStatus ReadBasicInfo(const JxlCalls& Jxl, const ImageSource& Source, JxlBasicInfo& Info, QString& Explanation)
{
    std::vector<std::uint8_t> bytes;
    for (std::int64_t length = 4096;; length *= 4) {
        bytes.resize(static_cast<std::size_t>(std::min(length, Source.Size())));
        if (Source.ReadAt(0, bytes.data(), static_cast<std::int64_t>(bytes.size())) !=
            static_cast<std::int64_t>(bytes.size())) {
            return CannotRead(Explanation);
        }
        Decoder decoder(nullptr, Jxl.JxlDecoderDestroy);
        if (const GpStatus status = StartDecoder(Jxl, bytes, JXL_DEC_BASIC_INFO, decoder, Explanation); status != Ok)
            return status;
        const JxlDecoderStatus result = Jxl.JxlDecoderProcessInput(decoder.get());
        if (result == JXL_DEC_BASIC_INFO) {
            if (Jxl.JxlDecoderGetBasicInfo(decoder.get(), &Info) != JXL_DEC_SUCCESS)
                return Failure(JXL_DEC_ERROR, Explanation);
            return Ok;
        }
        if (result != JXL_DEC_NEED_MORE_INPUT || length >= Source.Size())
            return Failure(result, Explanation);
    }
}

// What libjxl 0.7 holds besides the output while it decodes a picture on one thread, measured at
// 16 and 24 megapixels: about 3 bytes a pixel for a lossy (VarDCT) picture, up to 14 for a
// lossless one, 31 to 33 for any picture with alpha or another extra channel. The header tells
// only whether there are extra channels and whether the colours are kept as stored (not XYB), as
// a lossless picture's are and a recompressed JPEG's too; a lossy picture of modular data, up to
// 23, cannot be told from a VarDCT one and is not allowed for.
std::int64_t LibraryBytes(const JxlBasicInfo& Info)
{
    const int perPixel = Info.num_extra_channels > 0 ? 36 : Info.uses_original_profile ? 16 : 8;
    // More pixels than the budget has bytes are over it at any rate: no product may overflow.
    const std::int64_t pixels = std::min(std::int64_t{Info.xsize} * Info.ysize, DecodeBudgetBytes);
    return (std::int64_t{4} << 20) + perPixel * pixels;
}

GpStatus InspectQuietly(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    const JxlCalls* jxl = LoadedCalls<JxlCalls>(Explanation);
    if (!jxl)
        return UnknownImageFormat;
    JxlBasicInfo info{};
    if (const GpStatus status = ReadBasicInfo(*jxl, Source, info, Explanation); status != Ok)
        return status;
    if (info.xsize > INT_MAX || info.ysize > INT_MAX) {
        Explanation = QStringLiteral("the picture is too large");
        return UnknownImageFormat;
    }
    Size = QSize(static_cast<int>(info.xsize), static_cast<int>(info.ysize));
    return Ok;
}

// The first frame, decoded whole at the stored size however small it is drawn. libjxl can stop
// after a frame's DC data (JXL_DEC_FRAME_PROGRESSION, JxlDecoderFlushImage), but it gives that
// 1:8 image only enlarged to the stored size, in the same output buffer or through the output
// callback: measured, that takes longer than the whole decode, in as much memory (twice as much
// through the callback). And once the rest of the frame is skipped, libjxl reports success
// without looking for it, so a file cut after its DC data would show.
GpStatus DecodeQuietly(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink,
                       QString& Explanation)
{
    const JxlCalls* calls = LoadedCalls<JxlCalls>(Explanation);
    if (!calls)
        return UnknownImageFormat;
    const JxlCalls& jxl = *calls;
    const QSize stored = Request.Stored;
    const std::int64_t outputBytes = PictureBytes(stored.width(), stored.height());
    if (!WithinDecodeBudget(outputBytes, QStringLiteral("the decoded picture"), Explanation))
        return OutOfMemory;
    // The least libjxl may hold beside the file; what the header asks for is known only once the
    // file is read.
    JxlBasicInfo least{};
    least.xsize = static_cast<std::uint32_t>(stored.width());
    least.ysize = static_cast<std::uint32_t>(stored.height());
    std::vector<std::uint8_t> bytes;
    if (const GpStatus status = ReadWholeFile(Source, outputBytes + LibraryBytes(least),
                                              QStringLiteral("the JPEG XL file"), bytes, Explanation);
        status != Ok)
        return status;
    Decoder decoder(nullptr, jxl.JxlDecoderDestroy);
    if (const GpStatus status =
            StartDecoder(jxl, bytes, JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING | JXL_DEC_FULL_IMAGE, decoder,
                         Explanation);
        status != Ok)
        return status;
    // A large picture's groups are decoded on libjxl's threads, to the same pixels.
    const int threads = DecoderThreads(std::int64_t{stored.width()} * stored.height(), PixelsEach);
    const std::int64_t threadBytes = (threads - 1) * ThreadBytes;
    Runner runner(nullptr, nullptr);
    if (threads > 1) {
        const JxlThreadCalls* pool = LoadedCalls<JxlThreadCalls>(Explanation);
        if (!pool)
            return UnknownImageFormat;
        runner = Runner(pool->JxlThreadParallelRunnerCreate(nullptr, static_cast<std::size_t>(threads)),
                        pool->JxlThreadParallelRunnerDestroy);
        if (!runner ||
            jxl.JxlDecoderSetParallelRunner(decoder.get(), pool->JxlThreadParallelRunner, runner.get()) !=
                JXL_DEC_SUCCESS) {
            Explanation = QStringLiteral("libjxl cannot start its threads");
            return OutOfMemory;
        }
    }
    JxlBasicInfo info{};
    bool transparent = false;
    // Left unset: libjxl writes every byte, and on its threads each page is first touched by the
    // thread that decodes its rows.
    std::unique_ptr<std::uint8_t[]> pixels;
    for (;;) {
        const JxlDecoderStatus result = jxl.JxlDecoderProcessInput(decoder.get());
        if (result == JXL_DEC_BASIC_INFO) {
            if (jxl.JxlDecoderGetBasicInfo(decoder.get(), &info) != JXL_DEC_SUCCESS)
                return Failure(JXL_DEC_ERROR, Explanation);
            transparent = info.alpha_bits > 0;
            if (const GpStatus status = Sink.Begin(
                    stored, transparent,
                    static_cast<std::int64_t>(bytes.size()) + outputBytes + LibraryBytes(info) + threadBytes,
                    Explanation);
                status != Ok)
                return status;
        } else if (result == JXL_DEC_COLOR_ENCODING) {
            // Colours coded as XYB are no display's numbers: libjxl turns them into the header's
            // encoding where it can name one, into linear light where the header holds an ICC
            // profile. Either way the panel wants sRGB, which libjxl makes when asked. Other
            // colours are kept as stored, as in every other format.
            if (!info.uses_original_profile) {
                JxlColorEncoding sRgb{};
                jxl.JxlColorEncodingSetToSRGB(&sRgb, info.num_color_channels == 1);
                if (jxl.JxlDecoderSetPreferredColorProfile(decoder.get(), &sRgb) != JXL_DEC_SUCCESS) {
                    Explanation = QStringLiteral("libjxl cannot give the picture's colours in sRGB");
                    return UnknownImageFormat;
                }
            }
        } else if (result == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            // R, G, B, and A when the picture has alpha: rows as the sink takes them.
            const JxlPixelFormat format{transparent ? 4u : 3u, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
            std::size_t size = 0;
            if (jxl.JxlDecoderImageOutBufferSize(decoder.get(), &format, &size) != JXL_DEC_SUCCESS ||
                size != format.num_channels * static_cast<std::size_t>(stored.width()) *
                            static_cast<std::size_t>(stored.height()))
                return Failure(JXL_DEC_ERROR, Explanation);
            if (const GpStatus status = Allocated("the JPEG XL picture", Explanation, [&] {
                    pixels.reset(new std::uint8_t[size]);
                });
                status != Ok)
                return status;
            if (jxl.JxlDecoderSetImageOutBuffer(decoder.get(), &format, pixels.get(), size) != JXL_DEC_SUCCESS)
                return Failure(JXL_DEC_ERROR, Explanation);
        } else if (result == JXL_DEC_FULL_IMAGE) {
            break; // the first frame is the picture
        } else if (result == JXL_DEC_SUCCESS) {
            Explanation = QStringLiteral("the file holds no picture");
            return UnknownImageFormat;
        } else {
            return Failure(result, Explanation);
        }
    }
    if (!pixels)
        return Failure(JXL_DEC_ERROR, Explanation);
    const std::size_t rowBytes = (transparent ? 4 : 3) * static_cast<std::size_t>(stored.width());
    std::vector<std::uint32_t> row(transparent ? static_cast<std::size_t>(stored.width()) : 0);
    for (int y = 0; y < stored.height(); ++y)
        GiveRowOfBytes(Sink, y, pixels.get() + static_cast<std::size_t>(y) * rowBytes, stored.width(), transparent,
                       row.data());
    return Ok;
}

} // namespace

// A bare codestream begins with its two signature bytes, a file in the container with its
// signature box; told here without libjxl, which is loaded only for a JPEG XL picture.
bool LooksLikeJxl(const std::uint8_t* Head, int Length)
{
    static constexpr std::uint8_t Codestream[] = {0xFF, 0x0A};
    static constexpr std::uint8_t Container[] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
    const auto begins = [&](const auto& Signature) {
        return Length >= static_cast<int>(sizeof Signature) && std::memcmp(Head, Signature, sizeof Signature) == 0;
    };
    return begins(Codestream) || begins(Container);
}

GpStatus InspectJxl(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    return WithCaughtMessages(Explanation, [&] { return InspectQuietly(Source, Size, Explanation); });
}

GpStatus DecodeJxl(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    return WithCaughtMessages(Explanation, [&] { return DecodeQuietly(Source, Request, Sink, Explanation); });
}

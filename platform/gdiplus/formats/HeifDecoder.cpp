#include "gdiplus/formats/HeifDecoder.h"

#include "gdiplus/decoding/CaughtMessages.h"
#include "gdiplus/formats/HeifItems.h"
#include "gdiplus/decoding/LibraryHandle.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The file's bytes as libheif asks for them: it reads the boxes it needs and, when decoding, the
// coded data of the image it decodes, and no more.
struct HeifInput
{
    const ImageSource& Source;
    std::int64_t Position = 0;
};

std::int64_t PositionOf(void* Input)
{
    return static_cast<HeifInput*>(Input)->Position;
}

int ReadInput(void* Data, std::size_t Size, void* Input)
{
    HeifInput& input = *static_cast<HeifInput*>(Input);
    const auto count = static_cast<std::int64_t>(Size);
    if (input.Source.ReadAt(input.Position, Data, count) != count)
        return 1;
    input.Position += count;
    return 0;
}

int SeekInput(std::int64_t Position, void* Input)
{
    HeifInput& input = *static_cast<HeifInput*>(Input);
    if (Position < 0 || Position > input.Source.Size())
        return 1;
    input.Position = Position;
    return 0;
}

heif_reader_grow_status WaitForSize(std::int64_t Size, void* Input)
{
    return Size <= static_cast<HeifInput*>(Input)->Source.Size() ? heif_reader_grow_status_size_reached
                                                                   : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader SourceReader{1, PositionOf, ReadInput, SeekInput, WaitForSize};

using Context = LibraryHandle<heif_context, heif_context_free>;
using Handle = LibraryHandle<heif_image_handle, heif_image_handle_release>;

GpStatus Failure(const heif_error& Error, QString& Explanation)
{
    Explanation = QString::fromUtf8(Error.message ? Error.message : "failure");
    return Error.code == heif_error_Memory_allocation_error ? OutOfMemory : UnknownImageFormat;
}

// The file's primary image, read through Input, which must outlive the context.
GpStatus OpenPrimary(HeifInput& Input, Context& File, Handle& Primary, QString& Explanation)
{
    File.reset(heif_context_alloc());
    if (!File) {
        Explanation = QStringLiteral("no memory for the HEIF file");
        return OutOfMemory;
    }
    // Grids are put together on this thread, as everything else a paint decodes.
    heif_context_set_max_decoding_threads(File.get(), 0);
    if (const heif_error error = heif_context_read_from_reader(File.get(), &SourceReader, &Input, nullptr);
        error.code != heif_error_Ok) {
        // libheif reads still images alone, and its message for a file without them is of no help.
        if (!HasMetaBox(Input.Source)) {
            Explanation = QStringLiteral("the file has no still image; the pictures of an image sequence that "
                                         "only its tracks hold are not read");
            return UnknownImageFormat;
        }
        return Failure(error, Explanation);
    }
    heif_image_handle* primary = nullptr;
    if (const heif_error error = heif_context_get_primary_image_handle(File.get(), &primary);
        error.code != heif_error_Ok)
        return Failure(error, Explanation);
    Primary.reset(primary);
    return Ok;
}

QSize SizeOf(const heif_image_handle* Image)
{
    return QSize(heif_image_handle_get_width(Image), heif_image_handle_get_height(Image));
}

// Whether a picture of Decoded pixels covers the request at twice its size, as the whole
// picture at the stored size would be drawn: the same shape, and each drawn pixel two of its
// own in both directions.
bool CoversTwice(QSize Decoded, const DecodeRequest& Request)
{
    const auto covers = [](std::int64_t Length, std::int64_t Stored, std::int64_t Source, std::int64_t Target) {
        return Length * Source >= 2 * Target * Stored;
    };
    const std::int64_t w = Decoded.width(), h = Decoded.height();
    const std::int64_t sw = Request.Stored.width(), sh = Request.Stored.height();
    const bool sameShape = std::abs(w * sh - h * sw) <= std::max(sw, sh);
    return sameShape && covers(w, sw, Request.Source.width(), Request.Target.width()) &&
           covers(h, sh, Request.Source.height(), Request.Target.height());
}

// The smallest thumbnail that covers the request at twice its size, with the transparency of the
// primary image; none when the primary image must be decoded.
Handle ThumbnailFor(const heif_image_handle* Primary, const DecodeRequest& Request)
{
    const int count = heif_image_handle_get_number_of_thumbnails(Primary);
    if (count <= 0)
        return {};
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    heif_image_handle_get_list_of_thumbnail_IDs(Primary, ids.data(), count);
    Handle best;
    for (const heif_item_id id : ids) {
        heif_image_handle* thumbnail = nullptr;
        if (heif_image_handle_get_thumbnail(Primary, id, &thumbnail).code != heif_error_Ok)
            continue;
        Handle candidate(thumbnail);
        const QSize size = SizeOf(thumbnail);
        if (size.isEmpty() || !CoversTwice(size, Request) ||
            heif_image_handle_has_alpha_channel(thumbnail) != heif_image_handle_has_alpha_channel(Primary))
            continue;
        if (!best || std::int64_t{size.width()} * size.height() <
                         std::int64_t{SizeOf(best.get()).width()} * SizeOf(best.get()).height())
            best = std::move(candidate);
    }
    return best;
}

GpStatus InspectQuietly(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    HeifInput input{Source};
    Context file;
    Handle primary;
    if (const GpStatus status = OpenPrimary(input, file, primary, Explanation); status != Ok)
        return status;
    Size = SizeOf(primary.get());
    return Ok;
}

GpStatus DecodeQuietly(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink,
                       QString& Explanation)
{
    HeifInput input{Source};
    Context file;
    Handle primary;
    if (const GpStatus status = OpenPrimary(input, file, primary, Explanation); status != Ok)
        return status;
    if (SizeOf(primary.get()) != Request.Stored) {
        Explanation = QStringLiteral("the file changed since it was loaded");
        return UnknownImageFormat;
    }
    if (HasAv1ImageWithoutData(Source)) {
        Explanation = QStringLiteral("an AV1 image of the file has no coded data");
        return UnknownImageFormat;
    }
    Handle thumbnail = Request.ShrinkOnLoad ? ThumbnailFor(primary.get(), Request) : Handle();
    const heif_image_handle* chosen = thumbnail ? thumbnail.get() : primary.get();
    const QSize decoded = SizeOf(chosen);
    const bool transparent = heif_image_handle_has_alpha_channel(chosen) != 0;
    // The coded data, which is at most the file; the decoder's planes, of up to 16 bits a sample
    // with alpha; and the interleaved picture converted from them.
    const std::int64_t pixels = std::int64_t{decoded.width()} * decoded.height();
    if (!WithinDecodeBudget(PictureBytes(decoded.width(), decoded.height()), QStringLiteral("the decoded picture"),
                            Explanation))
        return OutOfMemory;
    const std::int64_t libraryBytes = Source.Size() + 8 * pixels + 4 * pixels;
    if (const GpStatus status = Sink.Begin(decoded, transparent, libraryBytes, Explanation); status != Ok)
        return status;

    const LibraryHandle<heif_decoding_options, heif_decoding_options_free> options(heif_decoding_options_alloc());
    if (!options) {
        Explanation = QStringLiteral("no memory for the HEIF decoder");
        return OutOfMemory;
    }
    // Rotation and mirroring are part of the image: they stay. Deeper samples are brought to
    // eight bits. Damage is an error, not a warning beside a picture: libheif's strict decoding
    // would refuse it itself, but its AV1 decoders then leave behind the picture they made and
    // the frame dav1d decoded, on every paint. Decoded leniently, the picture comes back with its
    // warnings, and is refused here.
    options->ignore_transformations = 0;
    options->convert_hdr_to_8bit = 1;
    options->strict_decoding = 0;
    heif_image* picture = nullptr;
    if (const heif_error error =
            heif_decode_image(chosen, &picture, heif_colorspace_RGB,
                              transparent ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get());
        error.code != heif_error_Ok)
        return Failure(error, Explanation);
    const LibraryHandle<heif_image, heif_image_release> image(picture);
    if (const int warnings = heif_image_get_decoding_warnings(picture, 0, nullptr, 0); warnings > 0) {
        // libheif gives every warning from the one asked for on, whatever room it is given, each
        // message over the one before: the last alone is asked for.
        heif_error warning{};
        heif_image_get_decoding_warnings(picture, warnings - 1, &warning, 1);
        return Failure(warning, Explanation);
    }
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(picture, heif_channel_interleaved, &stride);
    if (!plane || heif_image_get_width(picture, heif_channel_interleaved) != decoded.width() ||
        heif_image_get_height(picture, heif_channel_interleaved) != decoded.height() ||
        heif_image_get_bits_per_pixel_range(picture, heif_channel_interleaved) != 8) {
        Explanation = QStringLiteral("the decoded picture is not what its header gives");
        return UnknownImageFormat;
    }
    const bool premultiplied = transparent && heif_image_handle_is_premultiplied_alpha(chosen) != 0;
    std::vector<std::uint32_t> row(transparent ? static_cast<std::size_t>(decoded.width()) : 0);
    for (int y = 0; y < decoded.height(); ++y) {
        const std::uint8_t* bytes = plane + static_cast<std::ptrdiff_t>(y) * stride;
        if (!premultiplied) {
            GiveRowOfBytes(Sink, y, bytes, decoded.width(), transparent, row.data());
            continue;
        }
        for (int x = 0; x < decoded.width(); ++x, bytes += 4)
            row[static_cast<std::size_t>(x)] = qRgba(std::min(bytes[0], bytes[3]), std::min(bytes[1], bytes[3]),
                                                     std::min(bytes[2], bytes[3]), bytes[3]);
        Sink.Row(y, row.data());
    }
    return Ok;
}

} // namespace

// libheif's own check knows a file by its major brand alone, and takes neither an image
// sequence (major brand "avis", "msf1") nor a plain "mif1" file, though it reads the primary
// image of any file that lists one of the brands it decodes. So the brands in the head of the
// file type box count too, major or compatible.
bool LooksLikeHeif(const std::uint8_t* Head, int Length)
{
    if (Length < 12 || std::memcmp(Head + 4, "ftyp", 4) != 0)
        return false;
    if (heif_check_filetype(Head, Length) == heif_filetype_yes_supported)
        return true;
    const std::uint32_t boxSize = std::uint32_t{Head[0]} << 24 | std::uint32_t{Head[1]} << 16 |
                                  std::uint32_t{Head[2]} << 8 | Head[3];
    const int end = static_cast<int>(std::min<std::uint32_t>(boxSize, static_cast<std::uint32_t>(Length)));
    // The major brand at 8, the minor version at 12, the compatible brands from 16 on.
    for (int at = 8; at + 4 <= end; at += at == 8 ? 8 : 4)
        for (const char* brand : {"heic", "heix", "avif", "mif1"})
            if (std::memcmp(Head + at, brand, 4) == 0)
                return true;
    return false;
}

GpStatus InspectHeif(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    return WithCaughtMessages(Explanation, [&] { return InspectQuietly(Source, Size, Explanation); });
}

GpStatus DecodeHeif(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink, QString& Explanation)
{
    return WithCaughtMessages(Explanation, [&] { return DecodeQuietly(Source, Request, Sink, Explanation); });
}

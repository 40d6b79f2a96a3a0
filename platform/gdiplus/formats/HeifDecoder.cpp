#include "gdiplus/formats/HeifDecoder.h"

#include "gdiplus/decoding/CaughtMessages.h"
#include "gdiplus/decoding/DecodeScale.h"
#include "gdiplus/decoding/DecoderThreads.h"
#include "gdiplus/formats/HeifItems.h"
#include "gdiplus/decoding/LibraryHandle.h"
#include "gdiplus/decoding/LoadedLibrary.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct HeifCalls
{
    static constexpr const char* Soname = "libheif.so.1";
    LoadedLibrary& Library;
    LIBRARY_CALL(heif_check_filetype);
    LIBRARY_CALL(heif_context_alloc);
    LIBRARY_CALL(heif_context_free);
    LIBRARY_CALL(heif_context_set_max_decoding_threads);
    LIBRARY_CALL(heif_context_read_from_reader);
    LIBRARY_CALL(heif_context_get_primary_image_handle);
    LIBRARY_CALL(heif_image_handle_release);
    LIBRARY_CALL(heif_image_handle_get_width);
    LIBRARY_CALL(heif_image_handle_get_height);
    LIBRARY_CALL(heif_image_handle_has_alpha_channel);
    LIBRARY_CALL(heif_image_handle_is_premultiplied_alpha);
    LIBRARY_CALL(heif_image_handle_get_number_of_thumbnails);
    LIBRARY_CALL(heif_image_handle_get_list_of_thumbnail_IDs);
    LIBRARY_CALL(heif_image_handle_get_thumbnail);
    LIBRARY_CALL(heif_decoding_options_alloc);
    LIBRARY_CALL(heif_decoding_options_free);
    LIBRARY_CALL(heif_decode_image);
    LIBRARY_CALL(heif_image_release);
    LIBRARY_CALL(heif_image_get_decoding_warnings);
    LIBRARY_CALL(heif_image_get_plane_readonly);
    LIBRARY_CALL(heif_image_get_width);
    LIBRARY_CALL(heif_image_get_height);
    LIBRARY_CALL(heif_image_get_bits_per_pixel_range);
};

// The file's bytes as libheif asks for them: it reads the boxes it needs and, when decoding, the
// coded data of the image it decodes, and no more. libheif asks first whether the bytes it wants
// are there, and once told so stops the process when a read of them fails: the answers are the
// size the file had at load, and a read that then finds fewer bytes (the file was cut or could
// not be read meanwhile) is given zeros for the rest and spoils the decode, whatever libheif
// makes of them.
struct HeifFile
{
    SourceReader Reader;
    bool Spoilt = false; // a read found fewer bytes than it was promised
};

HeifFile& FileOf(void* File)
{
    return *static_cast<HeifFile*>(File);
}

std::int64_t PositionOf(void* File)
{
    return FileOf(File).Reader.Offset();
}

int ReadFile(void* Data, std::size_t Size, void* File)
{
    SourceReader& reader = FileOf(File).Reader;
    const auto wanted = static_cast<std::int64_t>(Size);
    const std::int64_t got = std::max<std::int64_t>(reader.Read(Data, wanted), 0);
    if (got < wanted) {
        std::memset(static_cast<char*>(Data) + got, 0, static_cast<std::size_t>(wanted - got));
        reader.Seek(reader.Offset() + wanted - got);
        FileOf(File).Spoilt = true;
    }
    return 0;
}

int SeekFile(std::int64_t Position, void* File)
{
    SourceReader& reader = FileOf(File).Reader;
    if (Position < 0 || Position > reader.Source().Size())
        return 1;
    reader.Seek(Position);
    return 0;
}

heif_reader_grow_status WaitForSize(std::int64_t Size, void* File)
{
    return Size <= FileOf(File).Reader.Source().Size() ? heif_reader_grow_status_size_reached
                                                       : heif_reader_grow_status_size_beyond_eof;
}

constexpr heif_reader HeifFileReader{1, PositionOf, ReadFile, SeekFile, WaitForSize};

using Context = LibraryHandle<heif_context>;
using Handle = LibraryHandle<heif_image_handle, decltype(&heif_image_handle_release)>;

GpStatus Failure(const heif_error& Error, QString& Explanation)
{
    Explanation = QString::fromUtf8(Error.message ? Error.message : "failure");
    return Error.code == heif_error_Memory_allocation_error ? OutOfMemory : UnknownImageFormat;
}

// The file's primary image, read through File, which must outlive the context.
GpStatus OpenPrimary(const HeifCalls& Heif, HeifFile& File, int Threads, Context& Image, Handle& Primary,
                     QString& Explanation)
{
    Image = Context(Heif.heif_context_alloc(), Heif.heif_context_free);
    if (!Image) {
        Explanation = QStringLiteral("no memory for the HEIF file");
        return OutOfMemory;
    }
    // The tiles of a grid are decoded on that many threads of libheif's, none but this one at 1.
    Heif.heif_context_set_max_decoding_threads(Image.get(), Threads > 1 ? Threads : 0);
    const heif_error error = Heif.heif_context_read_from_reader(Image.get(), &HeifFileReader, &File, nullptr);
    if (File.Spoilt)
        return FileChanged(Explanation);
    if (error.code != heif_error_Ok) {
        // libheif reads still images alone, and its message for a file without them is of no help.
        if (!HasMetaBox(File.Reader.Source())) {
            Explanation = QStringLiteral("the file has no still image; the pictures of an image sequence that "
                                         "only its tracks hold are not read");
            return UnknownImageFormat;
        }
        return Failure(error, Explanation);
    }
    heif_image_handle* primary = nullptr;
    if (const heif_error found = Heif.heif_context_get_primary_image_handle(Image.get(), &primary);
        found.code != heif_error_Ok)
        return Failure(found, Explanation);
    Primary = Handle(primary, Heif.heif_image_handle_release);
    return Ok;
}

QSize SizeOf(const HeifCalls& Heif, const heif_image_handle* Image)
{
    return QSize(Heif.heif_image_handle_get_width(Image), Heif.heif_image_handle_get_height(Image));
}

// Whether a picture of Decoded pixels covers the request at twice its size, as the whole
// picture at the stored size would be drawn: the same shape, and each drawn pixel two of its
// own in both directions.
bool CoversTwice(QSize Decoded, const DecodeRequest& Request)
{
    const auto covers = [](std::int64_t Length, std::int64_t Stored, std::int64_t Source, std::int64_t Target) {
        return ::CoversTwice(Length * Source, Stored, Target);
    };
    const std::int64_t w = Decoded.width(), h = Decoded.height();
    const std::int64_t sw = Request.Stored.width(), sh = Request.Stored.height();
    const bool sameShape = std::abs(w * sh - h * sw) <= std::max(sw, sh);
    return sameShape && covers(w, sw, Request.Part.width(), Request.Target.width()) &&
           covers(h, sh, Request.Part.height(), Request.Target.height());
}

// The smallest thumbnail that covers the request at twice its size, with the transparency of the
// primary image; none when the primary image must be decoded.
Handle ThumbnailFor(const HeifCalls& Heif, const heif_image_handle* Primary, const DecodeRequest& Request)
{
    Handle best(nullptr, Heif.heif_image_handle_release);
    const int count = Heif.heif_image_handle_get_number_of_thumbnails(Primary);
    if (count <= 0)
        return best;
    std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
    Heif.heif_image_handle_get_list_of_thumbnail_IDs(Primary, ids.data(), count);
    for (const heif_item_id id : ids) {
        heif_image_handle* thumbnail = nullptr;
        if (Heif.heif_image_handle_get_thumbnail(Primary, id, &thumbnail).code != heif_error_Ok)
            continue;
        Handle candidate(thumbnail, Heif.heif_image_handle_release);
        const QSize size = SizeOf(Heif, thumbnail);
        if (size.isEmpty() || !CoversTwice(size, Request) ||
            Heif.heif_image_handle_has_alpha_channel(thumbnail) != Heif.heif_image_handle_has_alpha_channel(Primary))
            continue;
        if (!best || std::int64_t{size.width()} * size.height() <
                         std::int64_t{SizeOf(Heif, best.get()).width()} * SizeOf(Heif, best.get()).height())
            best = std::move(candidate);
    }
    return best;
}

GpStatus InspectQuietly(const ImageSource& Source, QSize& Size, QString& Explanation)
{
    const HeifCalls* heif = LoadedCalls<HeifCalls>(Explanation);
    if (!heif)
        return UnknownImageFormat;
    HeifFile file{SourceReader(Source)};
    Context image(nullptr, heif->heif_context_free);
    Handle primary(nullptr, heif->heif_image_handle_release);
    if (const GpStatus status = OpenPrimary(*heif, file, 1, image, primary, Explanation); status != Ok)
        return status;
    Size = SizeOf(*heif, primary.get());
    return Ok;
}

// The pixels of each decoding thread's share of a grid's tiles: four of the 512 x 512 tiles that
// cameras and libheif's encoder write.
constexpr std::int64_t PixelsEach = std::int64_t{1} << 20;

GpStatus DecodeQuietly(const ImageSource& Source, const DecodeRequest& Request, PictureSink& Sink,
                       QString& Explanation)
{
    const HeifCalls* calls = LoadedCalls<HeifCalls>(Explanation);
    if (!calls)
        return UnknownImageFormat;
    const HeifCalls& heif = *calls;
    const std::int64_t storedPixels = std::int64_t{Request.Stored.width()} * Request.Stored.height();
    const int threads = DecoderThreads(storedPixels, PixelsEach);
    HeifFile file{SourceReader(Source)};
    Context image(nullptr, heif.heif_context_free);
    Handle primary(nullptr, heif.heif_image_handle_release);
    if (const GpStatus status = OpenPrimary(heif, file, threads, image, primary, Explanation); status != Ok)
        return status;
    if (SizeOf(heif, primary.get()) != Request.Stored)
        return FileChanged(Explanation);
    if (HasAv1ImageWithoutData(Source)) {
        Explanation = QStringLiteral("an AV1 image of the file has no coded data");
        return UnknownImageFormat;
    }
    Handle thumbnail = Request.ShrinkOnLoad ? ThumbnailFor(heif, primary.get(), Request)
                                            : Handle(nullptr, heif.heif_image_handle_release);
    const heif_image_handle* chosen = thumbnail ? thumbnail.get() : primary.get();
    const QSize decoded = SizeOf(heif, chosen);
    const bool transparent = heif.heif_image_handle_has_alpha_channel(chosen) != 0;
    // The coded data, which is at most the file; the decoder's planes, of up to 16 bits a sample
    // with alpha; and the interleaved picture converted from them. Each thread but this one holds
    // its share of a grid's tiles as the decoder's planes, and the decoder's own state.
    const std::int64_t pixels = std::int64_t{decoded.width()} * decoded.height();
    if (!WithinDecodeBudget(PictureBytes(decoded.width(), decoded.height()), QStringLiteral("the decoded picture"),
                            Explanation))
        return OutOfMemory;
    const std::int64_t threadBytes = (threads - 1) * (DecoderThreadBytes + (std::int64_t{4} << 20) + 8 * PixelsEach);
    const std::int64_t libraryBytes = Source.Size() + 8 * pixels + 4 * pixels + threadBytes;
    if (const GpStatus status = Sink.Begin(decoded, transparent, libraryBytes, Explanation); status != Ok)
        return status;

    const LibraryHandle<heif_decoding_options> options(heif.heif_decoding_options_alloc(),
                                                       heif.heif_decoding_options_free);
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
    const heif_error error = heif.heif_decode_image(chosen, &picture, heif_colorspace_RGB,
                                                    transparent ? heif_chroma_interleaved_RGBA
                                                                : heif_chroma_interleaved_RGB,
                                                    options.get());
    const LibraryHandle<heif_image, decltype(&heif_image_release)> done(picture, heif.heif_image_release);
    if (file.Spoilt)
        return FileChanged(Explanation);
    if (error.code != heif_error_Ok)
        return Failure(error, Explanation);
    if (const int warnings = heif.heif_image_get_decoding_warnings(picture, 0, nullptr, 0); warnings > 0) {
        // libheif gives every warning from the one asked for on, whatever room it is given, each
        // message over the one before: the last alone is asked for.
        heif_error warning{};
        heif.heif_image_get_decoding_warnings(picture, warnings - 1, &warning, 1);
        return Failure(warning, Explanation);
    }
    int stride = 0;
    const std::uint8_t* plane = heif.heif_image_get_plane_readonly(picture, heif_channel_interleaved, &stride);
    if (!plane || heif.heif_image_get_width(picture, heif_channel_interleaved) != decoded.width() ||
        heif.heif_image_get_height(picture, heif_channel_interleaved) != decoded.height() ||
        heif.heif_image_get_bits_per_pixel_range(picture, heif_channel_interleaved) != 8) {
        Explanation = QStringLiteral("the decoded picture is not what its header gives");
        return UnknownImageFormat;
    }
    const bool premultiplied = transparent && heif.heif_image_handle_is_premultiplied_alpha(chosen) != 0;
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
    // libheif is asked only about a file that has a file type box, and only once it is loaded.
    QString unloaded;
    if (const HeifCalls* heif = LoadedCalls<HeifCalls>(unloaded);
        heif && heif->heif_check_filetype(Head, Length) == heif_filetype_yes_supported)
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

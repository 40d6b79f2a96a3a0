/*
 * Turns a QImage into the bytes of a whole file in memory, with one function for libheif and one
 * for libjxl, each steered by its own settings struct. The HEIF path copies the pixels into a
 * libheif image, encodes it into a context, optionally ties a thumbnail to it, and then has the
 * context written out through a callback that appends to a QByteArray. The JPEG XL path describes
 * the picture, hands over packed rows, closes the input and drains the encoder into a growing
 * buffer. The two paths share no state, and library objects sit in smart pointers so that early
 * returns release them.
 */
#pragma once
// HEIF, AVIF and JPEG XL files of pictures made in code, written at test time through the
// encoders of libheif (x265, aom) and libjxl. An empty result when the encoder refuses.

#include <jxl/encode.h>
#include <libheif/heif.h>

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

// The pointers are borrowed: what they point at must live until EncodeHeif returns.
struct HeifSettings
{
    heif_compression_format Compression = heif_compression_HEVC;
    int Quality = 90;
    heif_orientation Orientation = heif_orientation_normal; // written as irot/imir
    const QImage* Thumbnail = nullptr; // written as the primary image's thumbnail
    // Read only when Thumbnail is set.
    int ThumbnailSize = 0;             // the longer side of the thumbnail
    bool Fast = false;                 // the encoder's fastest settings, for large pictures
    int BitDepth = 8;                  // 8, or 10 or 12: the samples widened to that many bits
    bool Premultiplied = false;        // colours stored multiplied by their opacity, as the file says
    const heif_color_profile_nclx* Colours = nullptr; // the colour description of the coded stream
};

namespace heif_writers_detail {

// Deleters for unique_ptr, one for each libheif type, since each has its own release function.
struct Context
{
    void operator()(heif_context* C) const { heif_context_free(C); }
};
struct Encoder
{
    void operator()(heif_encoder* E) const { heif_encoder_release(E); }
};
struct Image
{
    void operator()(heif_image* I) const { heif_image_release(I); }
};
struct Handle
{
    void operator()(heif_image_handle* H) const { heif_image_handle_release(H); }
};
struct Options
{
    void operator()(heif_encoding_options* O) const { heif_encoding_options_free(O); }
};

// The picture as libheif's interleaved RGB, or RGBA when it has an alpha channel, of BitDepth
// bits a sample (wider than 8 as 16-bit little-endian samples), the colours multiplied by their
// opacity when Premultiplied.
inline std::unique_ptr<heif_image, Image> HeifImageOf(const QImage& Picture, int BitDepth = 8,
                                                      bool Premultiplied = false)
{
    const bool alpha = Picture.hasAlphaChannel();
    const QImage pixels = Picture.convertToFormat(
        alpha ? (Premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888)
              : QImage::Format_RGB888);
    // The plane's depth and the chroma must agree: above 8 bits each sample takes two bytes, at 8
    // bits one.
    const bool wide = BitDepth > 8;
    const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* created = nullptr;
    if (heif_image_create(pixels.width(), pixels.height(), heif_colorspace_RGB, chroma, &created).code !=
        heif_error_Ok)
        return {};
    // Owned from here on, so a failure to add the plane still frees the image.
    std::unique_ptr<heif_image, Image> image(created);
    if (heif_image_add_plane(created, heif_channel_interleaved, pixels.width(), pixels.height(), BitDepth).code !=
        heif_error_Ok)
        return {};
    // Set only when there is alpha, matching the pixel format chosen above; an opaque picture
    // ignores Premultiplied.
    heif_image_set_premultiplied_alpha(created, alpha && Premultiplied ? 1 : 0);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(created, heif_channel_interleaved, &stride);
    // Samples in a row without padding. QImage pads its rows to four bytes and libheif has its own
    // stride, so rows are copied one at a time: an RGB row 5 pixels wide has 15 samples but fills
    // 16 bytes in the QImage.
    const auto samples = static_cast<std::size_t>(pixels.width() * (alpha ? 4 : 3));
    for (int y = 0; y < pixels.height(); ++y) {
        const std::uint8_t* from = pixels.constScanLine(y);
        std::uint8_t* to = plane + static_cast<std::ptrdiff_t>(y) * stride;
        if (!wide) {
            std::memcpy(to, from, samples);
            continue;
        }
        for (std::size_t i = 0; i < samples; ++i) {
            // 8 bits widened so that 255 is the largest value of BitDepth bits.
            const unsigned value = (unsigned{from[i]} << (BitDepth - 8)) | (unsigned{from[i]} >> (16 - BitDepth));
            to[2 * i] = static_cast<std::uint8_t>(value & 0xFF);
            to[2 * i + 1] = static_cast<std::uint8_t>(value >> 8);
        }
    }
    return image;
}

// The write callback of heif_writer. Bytes is the user pointer given to heif_context_write and
// must be a QByteArray; data is appended, so it may come in several pieces. The message is a
// literal, so it outlives the call.
inline heif_error Append(heif_context*, const void* Data, std::size_t Size, void* Bytes)
{
    static_cast<QByteArray*>(Bytes)->append(static_cast<const char*>(Data), static_cast<qsizetype>(Size));
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

} // namespace heif_writers_detail

inline QByteArray EncodeHeif(const QImage& Picture, const HeifSettings& Settings = {})
{
    using namespace heif_writers_detail;
    // Declared first and so destroyed last, after the encoder, image, options and handle made
    // below.
    const std::unique_ptr<heif_context, Context> context(heif_context_alloc());
    heif_encoder* created = nullptr;
    if (heif_context_get_encoder_for_format(context.get(), Settings.Compression, &created).code != heif_error_Ok)
        return {};
    const std::unique_ptr<heif_encoder, Encoder> encoder(created);
    heif_encoder_set_logging_level(encoder.get(), 0);
    heif_encoder_set_lossy_quality(encoder.get(), Settings.Quality);
    // The encoders name their speed setting differently: a preset string for HEVC, an integer for
    // the other formats.
    if (Settings.Fast && Settings.Compression == heif_compression_HEVC)
        heif_encoder_set_parameter_string(encoder.get(), "preset", "ultrafast");
    else if (Settings.Fast)
        heif_encoder_set_parameter_integer(encoder.get(), "speed", 9);
    const auto image = HeifImageOf(Picture, Settings.BitDepth, Settings.Premultiplied);
    const std::unique_ptr<heif_encoding_options, Options> options(heif_encoding_options_alloc());
    if (!image || !options)
        return {};
    // The pixels are encoded as they are; a reader is told to turn them.
    options->image_orientation = Settings.Orientation;
    if (Settings.Colours) {
        // The picture's description, and the one to encode with; libheif only reads it.
        heif_image_set_nclx_color_profile(image.get(), Settings.Colours);
        options->output_nclx_profile = const_cast<heif_color_profile_nclx*>(Settings.Colours);
    }
    heif_image_handle* primary = nullptr;
    if (heif_context_encode_image(context.get(), image.get(), encoder.get(), options.get(), &primary).code !=
        heif_error_Ok)
        return {};
    // Keeps the primary image's handle alive while the thumbnail is attached to it through the raw
    // pointer.
    const std::unique_ptr<heif_image_handle, Handle> handle(primary);
    if (Settings.Thumbnail) {
        // Built with the defaults, 8 bits and straight alpha, whatever the settings say, though
        // encoded with the same encoder and options as the primary image.
        const auto thumbnailImage = HeifImageOf(*Settings.Thumbnail);
        heif_image_handle* thumbnail = nullptr;
        if (!thumbnailImage ||
            heif_context_encode_thumbnail(context.get(), thumbnailImage.get(), primary, encoder.get(), options.get(),
                                          Settings.ThumbnailSize, &thumbnail)
                    .code != heif_error_Ok)
            return {};
        // Only the handle goes; the encoded thumbnail stays in the context, which is written
        // below.
        heif_image_handle_release(thumbnail);
    }
    QByteArray bytes;
    heif_writer writer{1, Append};
    if (heif_context_write(context.get(), &writer, &bytes).code != heif_error_Ok)
        return {};
    return bytes;
}

struct JxlSettings
{
    // Exactly 0 selects the lossless mode; other values are passed on as the distance.
    float Distance = 1.0f; // 0: lossless
    bool Container = false;
    JxlOrientation Orientation = JXL_ORIENT_IDENTITY;
};

inline QByteArray EncodeJxl(const QImage& Picture, const JxlSettings& Settings = {})
{
    struct Deleter
    {
        void operator()(JxlEncoder* E) const { JxlEncoderDestroy(E); }
    };
    const std::unique_ptr<JxlEncoder, Deleter> encoder(JxlEncoderCreate(nullptr));
    if (!encoder)
        return {};
    const bool alpha = Picture.hasAlphaChannel();
    const bool lossless = Settings.Distance == 0.0f;
    const QImage pixels = Picture.convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = static_cast<std::uint32_t>(pixels.width());
    info.ysize = static_cast<std::uint32_t>(pixels.height());
    info.bits_per_sample = 8;
    info.num_color_channels = 3;
    info.num_extra_channels = alpha ? 1 : 0;
    info.alpha_bits = alpha ? 8 : 0;
    // Lossless coding needs the original colour space. When this is false libjxl converts to its
    // own XYB space, from which the exact samples don't come back.
    info.uses_original_profile = lossless ? JXL_TRUE : JXL_FALSE;
    info.orientation = Settings.Orientation;
    JxlColorEncoding colour;
    JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
    // The order matters: the basic info must be set before the colour encoding.
    if (JxlEncoderUseContainer(encoder.get(), Settings.Container ? JXL_TRUE : JXL_FALSE) != JXL_ENC_SUCCESS ||
        JxlEncoderSetBasicInfo(encoder.get(), &info) != JXL_ENC_SUCCESS ||
        JxlEncoderSetColorEncoding(encoder.get(), &colour) != JXL_ENC_SUCCESS)
        return {};
    // Describes extra channel 0, the one counted in the basic info. Its samples still arrive
    // interleaved, as the fourth of each pixel.
    if (alpha) {
        JxlExtraChannelInfo channel;
        JxlEncoderInitExtraChannelInfo(JXL_CHANNEL_ALPHA, &channel);
        if (JxlEncoderSetExtraChannelInfo(encoder.get(), 0, &channel) != JXL_ENC_SUCCESS)
            return {};
    }
    // Belongs to the encoder and is freed with it, hence the raw pointer.
    JxlEncoderFrameSettings* frame = JxlEncoderFrameSettingsCreate(encoder.get(), nullptr);
    if (!frame ||
        (lossless ? JxlEncoderSetFrameLossless(frame, JXL_TRUE) : JxlEncoderSetFrameDistance(frame, Settings.Distance)) !=
            JXL_ENC_SUCCESS)
        return {};
    // Tightly packed rows.
    const int channels = alpha ? 4 : 3;
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(pixels.width()) * pixels.height() * channels);
    for (int y = 0; y < pixels.height(); ++y)
        std::memcpy(samples.data() + static_cast<std::size_t>(y) * pixels.width() * channels, pixels.constScanLine(y),
                    static_cast<std::size_t>(pixels.width()) * channels);
    // The last 0 means no row alignment, which is why the QImage's row padding had to be dropped.
    const JxlPixelFormat format{static_cast<std::uint32_t>(channels), JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    if (JxlEncoderAddImageFrame(frame, &format, samples.data(), samples.size()) != JXL_ENC_SUCCESS)
        return {};
    // Tells the encoder that no more frames follow; without it the loop below could not finish the
    // file.
    JxlEncoderCloseInput(encoder.get());
    QByteArray bytes(64 << 10, Qt::Uninitialized);
    std::size_t written = 0;
    for (;;) {
        // Worked out anew each round, as the resize below may move the buffer.
        auto* next = reinterpret_cast<std::uint8_t*>(bytes.data()) + written;
        std::size_t room = static_cast<std::size_t>(bytes.size()) - written;
        const JxlEncoderStatus status = JxlEncoderProcessOutput(encoder.get(), &next, &room);
        // The total so far, not this round's share. A file of 100000 bytes overflows the first
        // 65536, the buffer doubles to 131072 keeping what was written, and the next rounds
        // continue behind it.
        written = static_cast<std::size_t>(next - reinterpret_cast<std::uint8_t*>(bytes.data()));
        if (status == JXL_ENC_SUCCESS)
            break;
        if (status != JXL_ENC_NEED_MORE_OUTPUT)
            return {};
        bytes.resize(bytes.size() * 2);
    }
    // Cuts off the unused, uninitialized tail.
    bytes.resize(static_cast<qsizetype>(written));
    return bytes;
}

// Writes a HEIC file of one grey 640 x 480 picture and COUNT metadata items beside it, with
// libheif's encoder: a file small on disk whose header libheif takes seconds to parse, as it
// relates every item to every other.
//   make_many_items_heic COUNT OUT

#include <libheif/heif.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3 || std::atoi(argv[1]) <= 0) {
        std::fprintf(stderr, "usage: make_many_items_heic COUNT OUT\n");
        return 2;
    }
    const int count = std::atoi(argv[1]);
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    heif_image* image = nullptr;
    heif_image_handle* handle = nullptr;
    if (heif_context_get_encoder_for_format(context, heif_compression_HEVC, &encoder).code != heif_error_Ok ||
        heif_image_create(640, 480, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &image).code != heif_error_Ok ||
        heif_image_add_plane(image, heif_channel_interleaved, 640, 480, 8).code != heif_error_Ok) {
        std::fprintf(stderr, "make_many_items_heic: libheif cannot encode HEVC here\n");
        return 1;
    }
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < 480; ++y)
        std::memset(pixels + static_cast<std::size_t>(y) * stride, 0x50, 640 * 3);
    if (heif_context_encode_image(context, image, encoder, nullptr, &handle).code != heif_error_Ok) {
        std::fprintf(stderr, "make_many_items_heic: the picture does not encode\n");
        return 1;
    }
    const std::vector<std::uint8_t> text(16, 'x');
    for (int item = 0; item < count; ++item)
        heif_context_add_generic_metadata(context, handle, text.data(), static_cast<int>(text.size()), "mime",
                                          "text/plain");
    const bool written = heif_context_write_to_file(context, argv[2]).code == heif_error_Ok;
    heif_image_handle_release(handle);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
    if (!written)
        std::fprintf(stderr, "make_many_items_heic: cannot write %s\n", argv[2]);
    return written ? 0 : 1;
}

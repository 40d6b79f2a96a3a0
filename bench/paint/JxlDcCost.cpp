// What a JPEG XL picture's DC (1:8) image costs from libjxl against the whole decode, on one
// thread, in a process of its own (peak memory under /usr/bin/time):
//   jxl_dc_cost whole <file>         the first frame whole into an output buffer, as the paint
//                                    decodes it
//   jxl_dc_cost dc <file>            stops at the frame's DC data (JXL_DEC_FRAME_PROGRESSION at
//                                    kDC), flushes it into an output buffer of the stored size,
//                                    skips the rest of the frame and averages 8 x 8 blocks
//   jxl_dc_cost dc-callback <file>   the same through the output callback, without the buffer
// Prints the milliseconds the decode took. For the DC modes the file is followed by 64 zero
// bytes: libjxl reports success after skipping the last frame whether or not its bytes are
// there, and only the bytes it leaves unread afterwards tell that the frame ended inside the file.

#include <jxl/decode.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t Padding = 64;

// The 8 x 8 block sums of the rows the decoder gives.
struct BlockSums
{
    std::size_t Width = 0;
    std::vector<std::uint32_t> Sums; // R, G, B, A of each block

    void Add(std::size_t X, std::size_t Y, std::size_t Count, const std::uint8_t* Rgba)
    {
        std::uint32_t* row = Sums.data() + Y / 8 * ((Width + 7) / 8) * 4;
        for (std::size_t i = 0; i < Count; ++i)
            for (int c = 0; c < 4; ++c)
                row[(X + i) / 8 * 4 + c] += Rgba[i * 4 + c];
    }
};

void TakeRun(void* Opaque, std::size_t X, std::size_t Y, std::size_t Count, const void* Pixels)
{
    static_cast<BlockSums*>(Opaque)->Add(X, Y, Count, static_cast<const std::uint8_t*>(Pixels));
}

int Decode(const std::string& Mode, std::vector<std::uint8_t> Bytes)
{
    const bool dc = Mode != "whole";
    const bool callback = Mode == "dc-callback";
    if (dc)
        Bytes.resize(Bytes.size() + Padding, 0);
    JxlDecoder* decoder = JxlDecoderCreate(nullptr);
    int events = JXL_DEC_BASIC_INFO | JXL_DEC_FRAME | JXL_DEC_FULL_IMAGE;
    if (dc)
        events |= JXL_DEC_FRAME_PROGRESSION;
    if (!decoder || JxlDecoderSubscribeEvents(decoder, events) != JXL_DEC_SUCCESS ||
        (dc && JxlDecoderSetProgressiveDetail(decoder, kDC) != JXL_DEC_SUCCESS) ||
        JxlDecoderSetInput(decoder, Bytes.data(), Bytes.size()) != JXL_DEC_SUCCESS)
        return 1;
    JxlDecoderCloseInput(decoder);
    const JxlPixelFormat format{4, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    JxlBasicInfo info{};
    std::vector<std::uint8_t> pixels;
    BlockSums blocks;
    bool skipped = false;
    const char* outcome = nullptr;
    while (!outcome) {
        const JxlDecoderStatus status = JxlDecoderProcessInput(decoder);
        if (status == JXL_DEC_BASIC_INFO) {
            JxlDecoderGetBasicInfo(decoder, &info);
            blocks.Width = info.xsize;
            blocks.Sums.assign((info.xsize + 7) / 8 * ((info.ysize + 7) / 8) * 4, 0);
        } else if (status == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            if (callback) {
                JxlDecoderSetImageOutCallback(decoder, &format, TakeRun, &blocks);
            } else {
                pixels.assign(std::size_t{info.xsize} * info.ysize * 4, 0);
                JxlDecoderSetImageOutBuffer(decoder, &format, pixels.data(), pixels.size());
            }
        } else if (status == JXL_DEC_FRAME_PROGRESSION) {
            if (JxlDecoderFlushImage(decoder) != JXL_DEC_SUCCESS || JxlDecoderSkipCurrentFrame(decoder) != JXL_DEC_SUCCESS)
                outcome = "no DC image";
            skipped = true;
        } else if (status == JXL_DEC_FULL_IMAGE && !skipped) {
            outcome = dc ? "whole: the frame has no DC step" : "whole";
        } else if ((status == JXL_DEC_FRAME && skipped) || status == JXL_DEC_SUCCESS) {
            outcome = JxlDecoderReleaseInput(decoder) >= Padding ? "DC" : "cut short";
        } else if (status != JXL_DEC_FRAME) {
            outcome = "damaged or cut short";
        }
    }
    if (dc && !callback && skipped)
        for (std::size_t y = 0; y < info.ysize; ++y)
            blocks.Add(0, y, info.xsize, pixels.data() + y * info.xsize * 4);
    JxlDecoderDestroy(decoder);
    std::printf("%s %ux%u: %s\n", Mode.c_str(), info.xsize, info.ysize, outcome);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 ? argv[1] : "";
    if (mode != "whole" && mode != "dc" && mode != "dc-callback") {
        std::fprintf(stderr, "usage: %s whole|dc|dc-callback FILE\n", argv[0]);
        return 2;
    }
    std::ifstream file(argv[2], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    const int result = Decode(mode, std::move(bytes));
    std::printf("%.0f ms\n", std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    return result;
}

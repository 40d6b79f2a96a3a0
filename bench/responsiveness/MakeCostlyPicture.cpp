// Writes one of the costly valid pictures of responsiveness.sh that no reference tool makes
// cheaply, each of one colour and small on disk for its size:
//   make_costly_picture gif-65535 OUT          GIF of 65535 x 65535, one colour
//   make_costly_picture png-60000-rgba16 OUT   PNG of 60000 x 60000, 16-bit RGBA, opaque
//   make_costly_picture png-60000-grey8 OUT    PNG of 60000 x 60000, 8-bit grey
//   make_costly_picture png-400-megapixels OUT the end-to-end tests' slow picture (20000 x 20000)
// A PNG's rows are Sub-filtered, so that past its first pixel a row is zeros, which zlib's
// run-length strategy packs a thousand to one; a GIF's codes grow the string of one colour a
// pixel longer each, from a clear code to the next.

#include "SlowPicture.h"

#include <zlib.h>

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

class Output
{
public:
    explicit Output(const char* path) : file(path, std::ios::binary) {}
    void Write(const void* data, std::size_t size) { file.write(static_cast<const char*>(data), static_cast<std::streamsize>(size)); }
    void Write(const QByteArray& bytes) { Write(bytes.constData(), static_cast<std::size_t>(bytes.size())); }
    void Byte(int value) { file.put(static_cast<char>(value)); }
    void Little16(int value) { Byte(value & 0xFF), Byte(value >> 8); }
    void Big32(std::uint32_t value)
    {
        for (int shift = 24; shift >= 0; shift -= 8)
            Byte(static_cast<int>((value >> shift) & 0xFF));
    }
    bool Good() { return static_cast<bool>(file.flush()); }

private:
    std::ofstream file;
};

// A GIF of Side x Side pixels of colour index 0: after each clear code the codes name the
// strings of 1, 2, 3, ... pixels the decoder has just made, up to the full table.
void WriteGif(Output& out, int side)
{
    out.Write("GIF89a", 6);
    out.Little16(side), out.Little16(side);
    out.Byte(0x91), out.Byte(0), out.Byte(0); // a global table of 4 colours
    const unsigned char colours[12] = {200, 40, 40, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    out.Write(colours, sizeof colours);
    out.Byte(','), out.Little16(0), out.Little16(0), out.Little16(side), out.Little16(side), out.Byte(0);
    constexpr int MinimumCodeSize = 2, Clear = 4, End = 5, First = 6;
    out.Byte(MinimumCodeSize);

    std::vector<unsigned char> block;
    std::uint32_t bits = 0;
    int bitCount = 0;
    auto flushBlock = [&] {
        out.Byte(static_cast<int>(block.size()));
        out.Write(block.data(), block.size());
        block.clear();
    };
    auto put = [&](int code, int width) {
        bits |= static_cast<std::uint32_t>(code) << bitCount;
        bitCount += width;
        while (bitCount >= 8) {
            block.push_back(static_cast<unsigned char>(bits & 0xFF));
            bits >>= 8, bitCount -= 8;
            if (block.size() == 255)
                flushBlock();
        }
    };

    // The decoder's state: the width it reads the next code at, the next entry it will add,
    // and whether the next code is the first after a clear (which adds none).
    int width = MinimumCodeSize + 1, next = First;
    bool first = true;
    auto send = [&](int code) {
        put(code, width);
        if (!first && next < 4096) {
            ++next;
            if (next == (1 << width) && width < 12)
                ++width;
        }
        first = false;
    };
    auto clear = [&] {
        put(Clear, width);
        width = MinimumCodeSize + 1, next = First, first = true;
    };

    std::uint64_t left = static_cast<std::uint64_t>(side) * static_cast<std::uint64_t>(side);
    clear();
    int length = 1; // of the string the next code names
    while (left > 0) {
        if (static_cast<std::uint64_t>(length) > left)
            length = static_cast<int>(left); // a shorter string the table already holds
        send(length == 1 ? 0 : length + Clear);
        left -= static_cast<std::uint64_t>(length);
        ++length;
        if (next == 4096) { // the table is full: start it anew
            clear();
            length = 1;
        }
    }
    put(End, width);
    if (bitCount > 0)
        block.push_back(static_cast<unsigned char>(bits & 0xFF));
    if (!block.empty())
        flushBlock();
    out.Byte(0);
    out.Byte(';');
}

void Chunk(Output& out, const char* type, const unsigned char* data, std::size_t size)
{
    out.Big32(static_cast<std::uint32_t>(size));
    out.Write(type, 4);
    out.Write(data, size);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
    if (size > 0) // with no buffer, crc32 starts anew
        crc = crc32(crc, data, static_cast<uInt>(size));
    out.Big32(static_cast<std::uint32_t>(crc));
}

// A PNG of Side x Side of one pixel value (`pixel`, its bytes as stored) repeated.
void WritePng(Output& out, int side, int bitDepth, int colourType, const std::vector<unsigned char>& pixel)
{
    out.Write("\x89PNG\r\n\x1a\n", 8);
    unsigned char header[13] = {};
    for (int i = 0; i < 4; ++i)
        header[i] = header[4 + i] = static_cast<unsigned char>(side >> (24 - 8 * i));
    header[8] = static_cast<unsigned char>(bitDepth), header[9] = static_cast<unsigned char>(colourType);
    Chunk(out, "IHDR", header, sizeof header);

    std::vector<unsigned char> row(1 + static_cast<std::size_t>(side) * pixel.size(), 0);
    row[0] = 1; // Sub: each byte the difference to the same byte of the pixel before
    std::memcpy(row.data() + 1, pixel.data(), pixel.size());
    z_stream stream{};
    deflateInit2(&stream, 1, Z_DEFLATED, 15, 9, Z_RLE);
    std::vector<unsigned char> buffer(1 << 20);
    auto drain = [&](int flush) {
        do {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, flush);
            const std::size_t made = buffer.size() - stream.avail_out;
            if (made > 0)
                Chunk(out, "IDAT", buffer.data(), made);
        } while (stream.avail_out == 0);
    };
    for (int y = 0; y < side; ++y) {
        stream.next_in = row.data();
        stream.avail_in = static_cast<uInt>(row.size());
        while (stream.avail_in > 0) {
            stream.next_out = buffer.data();
            stream.avail_out = static_cast<uInt>(buffer.size());
            deflate(&stream, Z_NO_FLUSH);
            const std::size_t made = buffer.size() - stream.avail_out;
            if (made > 0)
                Chunk(out, "IDAT", buffer.data(), made);
        }
    }
    stream.avail_in = 0;
    drain(Z_FINISH);
    deflateEnd(&stream);
    Chunk(out, "IEND", nullptr, 0);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_costly_picture gif-65535|png-60000-rgba16|png-60000-grey8|png-400-megapixels OUT\n");
        return 2;
    }
    // KIND-SIDE...: any side, for trying a smaller one.
    const std::string kind = argv[1];
    const int side = kind.find('-') != std::string::npos ? std::atoi(kind.c_str() + kind.find('-') + 1) : 0;
    Output out(argv[2]);
    if (kind.starts_with("gif-") && side > 0 && side <= 65535)
        WriteGif(out, side);
    else if (kind.starts_with("png-") && kind.ends_with("-rgba16") && side > 0)
        WritePng(out, side, 16, 6, {0xC8, 0x00, 0x28, 0x00, 0x28, 0x00, 0xFF, 0xFF});
    else if (kind.starts_with("png-") && kind.ends_with("-grey8") && side > 0)
        WritePng(out, side, 8, 0, {0x50});
    else if (kind == "png-400-megapixels")
        out.Write(MakeSlowPicture());
    else {
        std::fprintf(stderr, "make_costly_picture: no picture %s\n", argv[1]);
        return 2;
    }
    if (!out.Good()) {
        std::fprintf(stderr, "make_costly_picture: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

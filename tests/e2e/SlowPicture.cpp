/*
 * Builds the PNG by hand, because its pixels are too many to hold as an image first.
 * MakeSlowPicture deflates one filtered row at a time through zlib, cuts the compressed stream
 * into chunks and puts header, palette and end mark around them. SlowPictureAt paints the same
 * grid directly at a small size, so a test has something to compare the decoded picture with. Both
 * take their colours from one table, indexed by grid row * Columns + grid column.
 */
#include "SlowPicture.h"

#include <zlib.h>


#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace {

constexpr int Columns = 3, Rows = 5;
constexpr std::array<QRgb, Columns * Rows> Colours = {
    0xd02020, 0x20a040, 0x2040d0, 0xe0c020, 0xa020c0, 0x20b0c0, 0xe07020, 0x602010,
    0x106030, 0x303090, 0xc02080, 0x80c020, 0xc8c83c, 0x3cc8c8, 0x646464,
};

// The cell of the grid that the pixel at `at` of a picture of `size` lies in.
int Cell(int at, int size, int cells)
{
    // Rounds down, so `at` from 0 to size - 1 gives 0 to cells - 1: with 5 rows over 20000, pixel
    // 3999 is in cell 0 and 4000 in cell 1. `size` must not be 0.
    return static_cast<int>(static_cast<std::int64_t>(at) * cells / size);
}

QByteArray BigEndian(std::uint32_t value)
{
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>(value >> (24 - 8 * i));
    return bytes;
}

QByteArray Chunk(const char* type, const QByteArray& data)
{
    // PNG's checksum covers the type and the data but not the length, which in turn counts the
    // data alone.
    const QByteArray typeAndData = QByteArray(type) + data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(typeAndData.constData()),
                           static_cast<uInt>(typeAndData.size()));
    return BigEndian(static_cast<std::uint32_t>(data.size())) + typeAndData + BigEndian(static_cast<std::uint32_t>(crc));
}

} // namespace

QByteArray MakeSlowPicture()
{
    const int width = SlowPictureSize.width(), height = SlowPictureSize.height();
    z_stream stream{};
    if (deflateInit(&stream, 1) != Z_OK)
        throw std::runtime_error("deflateInit failed");
    QByteArray data;
    std::vector<unsigned char> out(1 << 20);
    auto pump = [&](const unsigned char* in, std::size_t count, int flush) {
        stream.next_in = const_cast<unsigned char*>(in);
        stream.avail_in = static_cast<uInt>(count);
        // A full output buffer may mean that deflate holds more, so it is called again until it
        // leaves room.
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            data.append(reinterpret_cast<const char*>(out.data()), static_cast<qsizetype>(out.size() - stream.avail_out));
        } while (stream.avail_out == 0);
    };
    // One Sub-filtered row for each row of the grid: each cell's first index as the difference
    // to the last, the rest zeros.
    std::vector<unsigned char> row(static_cast<std::size_t>(width) + 1);
    for (int y = 0; y < height; ++y) {
        if (y == 0 || Cell(y, height, Rows) != Cell(y - 1, height, Rows)) {
            std::fill(row.begin(), row.end(), 0);
            row[0] = 1; // Sub
            int previous = 0;
            for (int column = 0; column < Columns; ++column) {
                const int index = Cell(y, height, Rows) * Columns + column;
                // The + 1 skips the filter byte. Grid row 1 has indices 3, 4, 5, stored as 3, 1, 1
                // at pixels 0, 6666 and 13333.
                row[static_cast<std::size_t>(column * width / Columns) + 1] = static_cast<unsigned char>(index - previous);
                previous = index;
            }
        }
        pump(row.data(), row.size(), Z_NO_FLUSH);
    }
    // Writes out what deflate still holds and ends the stream; without it the picture would be cut
    // short.
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&stream);

    QByteArray palette;
    for (const QRgb colour : Colours)
        palette.append(static_cast<char>(qRed(colour))).append(static_cast<char>(qGreen(colour))).append(static_cast<char>(qBlue(colour)));
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    // The explicit 5 keeps the zero bytes, at which a plain C string would end.
    png += Chunk("IHDR", BigEndian(static_cast<std::uint32_t>(width)) + BigEndian(static_cast<std::uint32_t>(height)) +
                             QByteArray("\x08\x03\x00\x00\x00", 5)); // 8-bit palette indices, not interlaced
    png += Chunk("PLTE", palette);
    for (qsizetype at = 0; at < data.size(); at += 1 << 20)
        png += Chunk("IDAT", data.mid(at, 1 << 20));
    return png + Chunk("IEND", {});
}

QImage SlowPictureAt(QSize size)
{
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixel(x, y, Colours[static_cast<std::size_t>(Cell(y, size.height(), Rows) * Columns +
                                                                    Cell(x, size.width(), Columns))]);
    return picture;
}

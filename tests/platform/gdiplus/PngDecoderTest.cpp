// The PNG decoder: an interlaced picture of any small size, whose seven passes may be short or
// empty, gives the pixels of the same picture stored row after row; whatever libpng has to say of
// a file, error or warning, fails the decode with libpng's words and draws white, and nothing is
// printed; an opaque picture's rows, given as R, G, B bytes, draw what 32-bit rows draw.

#include "GdiplusTesting.h"
#include "gdiplus/formats/PngDecoder.h"

#include <QColorSpace>

#include <zlib.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <vector>

namespace {

QImage NoisePicture(int Width, int Height, unsigned Seed)
{
    std::mt19937 random(Seed);
    QImage picture(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            picture.setPixel(x, y, qRgb(static_cast<int>(random() % 256), static_cast<int>(random() % 256),
                                        static_cast<int>(random() % 256)));
    return picture;
}

QByteArray Compressed(const QByteArray& Data)
{
    QByteArray stream(static_cast<qsizetype>(compressBound(static_cast<uLong>(Data.size()))), '\0');
    uLongf length = static_cast<uLongf>(stream.size());
    compress(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(Data.constData()),
             static_cast<uLong>(Data.size()));
    stream.resize(static_cast<qsizetype>(length));
    return stream;
}

QByteArray WithWrongChecksum(QByteArray Chunk)
{
    Chunk[Chunk.size() - 1] = static_cast<char>(Chunk[Chunk.size() - 1] ^ 0x01);
    return Chunk;
}

// The chunks of an 8-bit RGB PNG of Picture, unfiltered, stored row after row or in the seven
// passes of Adam7, its compressed stream split into DataChunks data chunks of near one size: the
// header first, the data, the end last.
QByteArrayList ChunksOf(const QImage& Picture, bool Interlaced, int DataChunks = 1)
{
    struct Pass
    {
        int Left, Top, Across, Down;
    };
    const std::vector<Pass> passes = Interlaced ? std::vector<Pass>{{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                                                    {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}}
                                                : std::vector<Pass>{{0, 0, 1, 1}};
    QByteArray raw;
    for (const Pass& pass : passes) {
        // A pass without columns has no rows either: it is not stored.
        if (pass.Left >= Picture.width())
            continue;
        for (int y = pass.Top; y < Picture.height(); y += pass.Down) {
            raw.append('\0');
            for (int x = pass.Left; x < Picture.width(); x += pass.Across) {
                const QRgb pixel = Picture.pixel(x, y);
                raw.append(static_cast<char>(qRed(pixel))).append(static_cast<char>(qGreen(pixel)))
                    .append(static_cast<char>(qBlue(pixel)));
            }
        }
    }
    const QByteArray stream = Compressed(raw);
    QByteArrayList chunks{PngHeader(static_cast<std::uint32_t>(Picture.width()),
                                    static_cast<std::uint32_t>(Picture.height()), Interlaced)};
    const qsizetype part = (stream.size() + DataChunks - 1) / DataChunks;
    for (qsizetype at = 0; at < stream.size(); at += part)
        chunks.append(PngChunk("IDAT", stream.mid(at, part)));
    chunks.append(PngChunk("IEND", {}));
    return chunks;
}

QByteArray PngOfChunks(const QByteArrayList& Chunks)
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + Chunks.join();
}

// The PNG of Picture as ChunksOf makes it, with Extra (whole chunks) after the header.
QByteArray PngOf(const QImage& Picture, bool Interlaced, const QByteArray& Extra = {})
{
    QByteArrayList chunks = ChunksOf(Picture, Interlaced);
    chunks.insert(1, Extra);
    return PngOfChunks(chunks);
}

GpStatus Decode(const QByteArray& Png, QImage& Picture, QString& Explanation)
{
    const MemoryImageSource source(Png);
    PictureCollector collector;
    const GpStatus status = DecodePng(source, DecodeRequest{}, collector, Explanation);
    Picture = collector.Picture;
    return status;
}

} // namespace

TEST(PngDecoder, InterlacedPicturesOfEverySmallSizeGiveTheirPixels)
{
    for (int height = 1; height <= 18; ++height)
        for (int width = 1; width <= 18; ++width) {
            const QImage picture = NoisePicture(width, height, static_cast<unsigned>(width * 100 + height));
            for (const bool interlaced : {false, true}) {
                QImage decoded;
                QString explanation;
                ASSERT_EQ(Decode(PngOf(picture, interlaced), decoded, explanation), Ok)
                    << width << " x " << height << (interlaced ? " interlaced: " : ": ") << explanation.toStdString();
                ASSERT_EQ(decoded, picture) << width << " x " << height << (interlaced ? " interlaced" : "");
            }
        }
}

namespace {

// A valid picture but for one chunk libpng complains of.
struct ComplaintCase
{
    const char* name;
    QByteArray extra; // chunks after the header
};

void PrintTo(const ComplaintCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

const ComplaintCase complaintCases[] = {
    // Left to itself libpng only warns of this one and goes on.
    {"transparency_chunk_of_the_wrong_length", PngChunk("tRNS", QByteArray(4, '\x10'))},
    {"unknown_critical_chunk", PngChunk("CRIT", QByteArray(4, '\0'))},
    {"second_header", PngHeader(8, 8)},
};

class EveryComplaint : public GdiplusTest, public testing::WithParamInterface<ComplaintCase>
{
};

} // namespace

TEST_P(EveryComplaint, DrawsWhiteWithLibpngsWordsAndPrintsNothing)
{
    const ComplaintCase& c = GetParam();
    const QImage picture = NoisePicture(40, 30, 7);
    const std::string path = Folder() + "/complaint.png";
    ASSERT_TRUE(WriteBytes(path, PngOf(picture, false)));
    QImage surface = WhiteSurface(20, 15);
    ASSERT_EQ(LoadAndDraw(path, surface), Ok) << "the picture without the chunk: " << GdiplusDiagnostics::LastError();

    ASSERT_TRUE(WriteBytes(path, PngOf(picture, false, c.extra)));
    surface = WhiteSurface(20, 15);
    testing::internal::CaptureStderr();
    const GpStatus status = LoadAndDraw(path, surface);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_NE(status, Ok);
    EXPECT_TRUE(AllWhite(surface));
    const std::string error = GdiplusDiagnostics::LastError();
    EXPECT_NE(error.find("PNG: "), std::string::npos) << error;
    EXPECT_GT(error.size(), error.find("PNG: ") + 5) << "no words of libpng's: " << error;
}

INSTANTIATE_TEST_SUITE_P(PngDecoder, EveryComplaint, testing::ValuesIn(complaintCases),
                         [](const testing::TestParamInfo<ComplaintCase>& c) { return std::string(c.param.name); });

// An opaque PNG's rows reach the draw as R, G, B bytes, a BMP's as 32-bit pixels: the same
// picture draws the same, to the bit, shrunk or enlarged, whole or a part of it.
TEST_F(GdiplusTest, OpaquePngRowsDrawWhatThirtyTwoBitRowsDraw)
{
    const QImage picture = NoisePicture(40, 30, 11);
    const std::string png = Folder() + "/picture.png", bmp = Folder() + "/picture.bmp";
    ASSERT_TRUE(WriteBytes(png, PngOf(picture, false)));
    ASSERT_TRUE(picture.save(QString::fromStdString(bmp), "BMP"));
    const GpImagePtr images[2] = {Load(png), Load(bmp)};
    ASSERT_TRUE(images[0] && images[1]) << GdiplusDiagnostics::LastError();
    const struct
    {
        QRect destination, source;
    } draws[] = {
        {{3, 4, 20, 15}, {0, 0, 40, 30}},  {{3, 4, 90, 70}, {0, 0, 40, 30}}, {{3, 4, 40, 30}, {0, 0, 40, 30}},
        {{3, 4, 60, 40}, {7, 5, 20, 14}}, {{3, 4, 15, 11}, {7, 5, 30, 22}},
    };
    for (const auto& draw : draws) {
        QImage surfaces[2];
        for (int i = 0; i < 2; ++i) {
            surfaces[i] = WhiteSurface(100, 80);
            ASSERT_EQ(Draw(images[i].get(), surfaces[i], draw.destination, draw.source), Ok)
                << GdiplusDiagnostics::LastError();
        }
        EXPECT_FALSE(AllWhite(surfaces[0]));
        EXPECT_EQ(surfaces[0], surfaces[1]) << draw.destination.width() << " x " << draw.destination.height()
                                            << " from " << draw.source.x() << "," << draw.source.y();
    }
}

namespace {

// A picture in three data chunks (one when Interlaced), with one chunk damaged, added or cut.
struct ChecksumCase
{
    const char* name;
    bool interlaced;
    int dataChunks;
    void (*change)(QByteArrayList& Chunks); // Chunks: the header, the data chunks, the end
    bool shown;                              // the picture drawn whole; or white, the call failed
};

void PrintTo(const ChecksumCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

const ChecksumCase checksumCases[] = {
    // Chunks the picture is not made of: whatever their checksums say, the picture is whole.
    {"text_chunk_with_a_wrong_checksum", false, 3,
     [](QByteArrayList& c) { c.insert(1, WithWrongChecksum(PngChunk("tEXt", QByteArray("Comment\0hello", 13)))); }, true},
    {"private_chunk_with_a_wrong_checksum", false, 3,
     [](QByteArrayList& c) { c.insert(1, WithWrongChecksum(PngChunk("prVt", QByteArray(100, '\x5a')))); }, true},
    {"profile_chunk_with_a_wrong_checksum", false, 3,
     [](QByteArrayList& c) {
         c.insert(1, WithWrongChecksum(PngChunk("iCCP", QByteArray("P3\0\0", 4) + Compressed(QByteArray(400, '\x11')))));
     }, true},
    {"animation_chunk_with_a_wrong_checksum", false, 3,
     [](QByteArrayList& c) { c.insert(1, WithWrongChecksum(PngChunk("acTL", QByteArray("\0\0\0\1\0\0\0\0", 8)))); }, true},
    // Chunks after the one that holds the last row are never read.
    {"end_chunk_with_a_wrong_checksum", false, 3, [](QByteArrayList& c) { c.last() = WithWrongChecksum(c.last()); }, true},
    {"data_chunk_after_the_last_row_with_a_wrong_checksum", false, 1,
     [](QByteArrayList& c) {
         // The stream's last four bytes, its own checksum, in a chunk of their own.
         const QByteArray stream = c[1].mid(8, c[1].size() - 12);
         c[1] = PngChunk("IDAT", stream.left(stream.size() - 4));
         c.insert(2, WithWrongChecksum(PngChunk("IDAT", stream.right(4))));
     }, true},
    {"file_ending_after_the_chunk_that_holds_the_last_row", false, 3, [](QByteArrayList& c) { c.removeLast(); }, true},
    // Chunks the picture is made of: damaged, the picture is not shown.
    {"header_chunk_with_a_wrong_checksum", false, 3, [](QByteArrayList& c) { c[0] = WithWrongChecksum(c[0]); }, false},
    {"palette_chunk_with_a_wrong_checksum", false, 3,
     [](QByteArrayList& c) { c.insert(1, WithWrongChecksum(PngChunk("PLTE", QByteArray(12, '\x40')))); }, false},
    {"transparency_chunk_with_a_wrong_checksum", false, 3,
     [](QByteArrayList& c) { c.insert(1, WithWrongChecksum(PngChunk("tRNS", QByteArray(6, '\0')))); }, false},
    {"first_data_chunk_with_a_wrong_checksum", false, 3, [](QByteArrayList& c) { c[1] = WithWrongChecksum(c[1]); }, false},
    {"last_data_chunk_with_a_wrong_checksum", false, 3, [](QByteArrayList& c) { c[3] = WithWrongChecksum(c[3]); }, false},
    {"only_data_chunk_with_a_wrong_checksum", false, 1, [](QByteArrayList& c) { c[1] = WithWrongChecksum(c[1]); }, false},
    {"interlaced_last_data_chunk_with_a_wrong_checksum", true, 3,
     [](QByteArrayList& c) { c[3] = WithWrongChecksum(c[3]); }, false},
    {"file_ending_before_the_checksum_of_the_chunk_that_holds_the_last_row", false, 3,
     [](QByteArrayList& c) {
         c.removeLast();
         c.last().chop(4);
     }, false},
};

class EveryChecksum : public GdiplusTest, public testing::WithParamInterface<ChecksumCase>
{
};

} // namespace

TEST_P(EveryChecksum, ShowsThePictureWhenItIsWholeAndWhiteWhenItIsDamaged)
{
    const ChecksumCase& c = GetParam();
    const QImage picture = NoisePicture(40, 30, 5);
    QByteArrayList chunks = ChunksOf(picture, c.interlaced, c.dataChunks);
    ASSERT_EQ(chunks.size(), c.dataChunks + 2);
    c.change(chunks);
    const std::string path = Folder() + "/checksum.png";
    ASSERT_TRUE(WriteBytes(path, PngOfChunks(chunks)));

    testing::internal::CaptureStderr();
    GpStatus status = Ok;
    const GpImagePtr image = Load(path, &status);
    QImage surface = WhiteSurface(40, 30);
    if (status == Ok)
        status = DrawStretched(image.get(), surface);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::string error = GdiplusDiagnostics::LastError();
    if (c.shown) {
        EXPECT_EQ(status, Ok) << error;
        EXPECT_EQ(surface, picture);
    } else {
        EXPECT_NE(status, Ok);
        EXPECT_TRUE(AllWhite(surface));
        EXPECT_NE(error.find("PNG: "), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(PngDecoder, EveryChecksum, testing::ValuesIn(checksumCases),
                         [](const testing::TestParamInfo<ChecksumCase>& c) { return std::string(c.param.name); });

// The panel shows a file's colours as stored: no gamma, chromaticities, rendering intent or
// colour profile is applied, whatever the file says of its colours.
TEST_F(GdiplusTest, PngColourChunksLeaveTheStoredColours)
{
    const QByteArray profile = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    ASSERT_FALSE(profile.isEmpty());
    const struct
    {
        const char* name;
        QByteArray chunk;
    } cases[] = {
        {"gamma 1.0", PngChunk("gAMA", BigEndian32(100000))},
        {"gamma 0.1", PngChunk("gAMA", BigEndian32(10000))},
        {"chromaticities far from sRGB's", PngChunk("cHRM", BigEndian32(31270) + BigEndian32(32900) + BigEndian32(68000) +
                                                                 BigEndian32(32000) + BigEndian32(26500) +
                                                                 BigEndian32(69000) + BigEndian32(15000) + BigEndian32(6000))},
        {"sRGB", PngChunk("sRGB", QByteArray(1, '\0'))},
        {"a Display P3 profile", PngChunk("iCCP", QByteArray("Display P3\0\0", 12) + Compressed(profile))},
    };
    const QImage picture = NoisePicture(40, 30, 13);
    QByteArray all;
    for (const auto& c : cases)
        all += c.chunk;
    for (const auto& c : cases)
        for (const QByteArray& chunks : {c.chunk, all}) {
            QImage surface = WhiteSurface(40, 30);
            ASSERT_EQ(DrawBytes(Folder() + "/colours.png", PngOf(picture, false, chunks), surface), Ok)
                << c.name << ": " << GdiplusDiagnostics::LastError();
            EXPECT_EQ(surface, picture) << c.name << (chunks == all ? " among the others" : "");
        }
}

// A 16-bit sample v shows as the nearest 8-bit value, (v * 255 + 32767) / 65535: a 16-bit picture
// of every sample value, grey, drawn at its stored size.
TEST_F(GdiplusTest, SixteenBitPngSamplesRoundToTheNearestEightBitValue)
{
    QByteArray raw;
    for (int y = 0; y < 256; ++y) {
        raw.append('\0');
        for (int x = 0; x < 256; ++x)
            raw.append(static_cast<char>(y)).append(static_cast<char>(x));
    }
    const QByteArray header = BigEndian32(256) + BigEndian32(256) + QByteArray("\x10\x00\x00\x00\x00", 5);
    const QByteArray png = PngOfChunks({PngChunk("IHDR", header), PngChunk("IDAT", Compressed(raw)), PngChunk("IEND", {})});
    const std::string path = Folder() + "/sixteen.png";
    ASSERT_TRUE(WriteBytes(path, png));
    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    int wrong = 0;
    for (int v = 0; v < 65536; ++v) {
        const int expected = (v * 255 + 32767) / 65535;
        const QRgb pixel = drawn.pixel(v % 256, v / 256);
        if (pixel != qRgb(expected, expected, expected) && ++wrong <= 5)
            ADD_FAILURE() << "sample " << v << " shows as " << qRed(pixel) << ", not " << expected;
    }
    EXPECT_EQ(wrong, 0);
}

// An animated picture made chunk by chunk shows its data chunks' picture: the frames that follow
// it, of another size and colour, are never read, damaged or not.
TEST_F(GdiplusTest, AnimatedPngShowsItsDataChunksPicture)
{
    const QImage picture = NoisePicture(40, 30, 17), frame = NoisePicture(20, 10, 19);
    // A frame's control: its sequence number, size, place, delay and how it is laid.
    const auto control = [](std::uint32_t Sequence, const QImage& Frame) {
        return PngChunk("fcTL", BigEndian32(Sequence) + BigEndian32(static_cast<std::uint32_t>(Frame.width())) +
                                    BigEndian32(static_cast<std::uint32_t>(Frame.height())) + BigEndian32(0) +
                                    BigEndian32(0) + QByteArray("\0\1\0\x0a\0\0", 6));
    };
    const QByteArray frameData = ChunksOf(frame, false)[1].mid(8).chopped(4);
    for (const bool inAnimation : {true, false}) {
        QByteArrayList chunks = ChunksOf(picture, false);
        chunks.insert(1, PngChunk("acTL", BigEndian32(inAnimation ? 3 : 2) + BigEndian32(0)));
        if (inAnimation)
            chunks.insert(2, control(0, picture));
        std::uint32_t sequence = inAnimation ? 1 : 0;
        QByteArrayList frames;
        for (int i = 0; i < 2; ++i) {
            frames << control(sequence, frame);
            frames << PngChunk("fdAT", BigEndian32(sequence + 1) + frameData);
            sequence += 2;
        }
        frames.last() = WithWrongChecksum(frames.last());
        for (const QByteArray& chunk : frames)
            chunks.insert(chunks.size() - 1, chunk);
        QImage surface = WhiteSurface(40, 30);
        ASSERT_EQ(DrawBytes(Folder() + "/animated.png", PngOfChunks(chunks), surface), Ok)
            << GdiplusDiagnostics::LastError();
        EXPECT_EQ(surface, picture) << (inAnimation ? "the first frame" : "a default picture outside the animation");
    }
}

// The PNG decoder: an interlaced picture of any small size, whose seven passes may be short or
// empty, gives the pixels of the same picture stored row after row; whatever libpng has to say of
// a file, error or warning, fails the decode with libpng's words and draws white, and nothing is
// printed; an opaque picture's rows, given as R, G, B bytes, draw what 32-bit rows draw.

#include "GdiplusTesting.h"
#include "gdiplus/PngDecoder.h"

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

// The chunks of an 8-bit RGB PNG of Picture, unfiltered, stored row after row or in the seven
// passes of Adam7, with Extra (whole chunks) after the header.
QByteArray PngOf(const QImage& Picture, bool Interlaced, const QByteArray& Extra = {})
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
    QByteArray stream(static_cast<qsizetype>(compressBound(static_cast<uLong>(raw.size()))), '\0');
    uLongf length = static_cast<uLongf>(stream.size());
    compress(reinterpret_cast<Bytef*>(stream.data()), &length, reinterpret_cast<const Bytef*>(raw.constData()),
             static_cast<uLong>(raw.size()));
    stream.resize(static_cast<qsizetype>(length));
    return PngStart(static_cast<std::uint32_t>(Picture.width()), static_cast<std::uint32_t>(Picture.height()),
                    Interlaced) +
           Extra + PngChunk("IDAT", stream) + PngChunk("IEND", {});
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

QByteArray WithWrongChecksum(QByteArray Chunk)
{
    Chunk[Chunk.size() - 1] = static_cast<char>(Chunk[Chunk.size() - 1] ^ 0x01);
    return Chunk;
}

const ComplaintCase complaintCases[] = {
    // Left to itself libpng only warns of these two and goes on.
    {"text_chunk_with_a_wrong_checksum", WithWrongChecksum(PngChunk("tEXt", QByteArray("Comment\0hello", 13)))},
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

// The JPEG decoder: a progressive file decoded at 1/8 from its DC scans alone gives, byte for
// byte, what libjpeg gives from the whole file; the scan filter that leaves the AC scans out
// gives the same bytes however its input is cut into chunks; truncated files fail and draw
// nothing; the budget and the bound on scan work refuse before any work.

#include "gdiplus/decoding/DecodeBudget.h"
#include "GdiplusTesting.h"
#include "gdiplus/formats/JpegDecoder.h"
#include "JpegFixtures.h"
#include "JpegRequests.h"
#include "gdiplus/formats/JpegScanFilter.h"

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string_view>

namespace {

// Colour gradients under grain in every pixel and fine stripes (ImageFixtures.h's
// DetailedPicture has no grain): every block has AC energy in every component, so a decode that
// lost AC coefficients it needs differs.
QImage GrainyPicture(int Width, int Height)
{
    QImage picture(Width, Height, QImage::Format_RGB32);
    std::uint32_t noise = 2024;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            noise = noise * 1664525u + 1013904223u;
            const int grain = static_cast<int>(noise >> 27) - 16;
            const int stripes = (x + 2 * y) % 5 < 2 ? 30 : -30;
            const auto channel = [&](int Value) { return std::clamp(Value + grain + stripes, 0, 255); };
            picture.setPixel(x, y, qRgb(channel(255 * x / std::max(Width, 1)), channel(255 * y / std::max(Height, 1)),
                                        channel(128 + ((x / 3) % 2 ? 60 : -60))));
        }
    return picture;
}

// The DC scans each of Components on its own, then every AC coefficient of each, in two bit planes.
std::vector<jpeg_scan_info> SeparateDcScans(int Components)
{
    std::vector<jpeg_scan_info> scans;
    for (int pass = 0; pass < 2; ++pass)
        for (int c = 0; c < Components; ++c) {
            jpeg_scan_info dc{};
            dc.comps_in_scan = 1;
            dc.component_index[0] = c;
            dc.Ah = pass == 0 ? 0 : 1;
            dc.Al = pass == 0 ? 1 : 0;
            scans.push_back(dc);
            jpeg_scan_info ac = dc;
            ac.Ss = 1;
            ac.Se = 63;
            scans.push_back(ac);
        }
    return scans;
}

JpegRecipe Progressive(int Horizontal, int Vertical, JpegRecipe::Colour Kind = JpegRecipe::Colour::YCbCr)
{
    JpegRecipe recipe;
    recipe.Kind = Kind;
    recipe.LumaHorizontal = Horizontal;
    recipe.LumaVertical = Vertical;
    recipe.Progressive = true;
    return recipe;
}

JpegRecipe WithScans(JpegRecipe Recipe, std::vector<jpeg_scan_info> Scans)
{
    Recipe.Scans = std::move(Scans);
    return Recipe;
}

JpegRecipe WithRestarts(JpegRecipe Recipe, unsigned Interval)
{
    Recipe.RestartInterval = Interval;
    return Recipe;
}

constexpr auto Grey = JpegRecipe::Colour::Grey;

struct ScanCase
{
    const char* Name;
    int Width, Height;
    JpegRecipe Recipe;
    // The components a 1/8 decode shows by their DC alone, whose AC scans the filter leaves out:
    // all of them, but the chroma of 4:2:0, which libjpeg decodes at 2 x 2 a block.
    JpegScanFilter::Components DcOnly;
    // More scans than JpegScanWorkBound lets a decode of every scan have.
    bool BeyondScanBound = false;
};

JpegScanFilter::Components Ids(std::initializer_list<int> Of)
{
    JpegScanFilter::Components ids;
    for (const int id : Of)
        ids.set(static_cast<std::size_t>(id));
    return ids;
}

// libjpeg numbers the components 1, 2, 3 (grey: 1).
const ScanCase ScanCases[] = {
    {"sampling_420", 203, 151, Progressive(2, 2), Ids({1})},
    {"sampling_444", 203, 151, Progressive(1, 1), Ids({1, 2, 3})},
    {"many_chunks_420", 1203, 901, WithRestarts(Progressive(2, 2), 7), Ids({1})}, // read in several chunks
    {"sampling_422", 203, 151, Progressive(2, 1), Ids({1, 2, 3})},
    {"grey", 203, 151, Progressive(1, 1, Grey), Ids({1})},
    {"successive_approximation_420", 160, 120, WithScans(Progressive(2, 2), SuccessiveApproximationScans(3, 3, 2)),
     Ids({1})},
    {"successive_approximation_grey", 160, 120,
     WithScans(Progressive(1, 1, Grey), SuccessiveApproximationScans(1, 4, 1)), Ids({1})},
    {"separate_dc_scans_420", 120, 88, WithScans(Progressive(2, 2), SeparateDcScans(3)), Ids({1})},
    {"restart_markers_420", 203, 151, WithRestarts(Progressive(2, 2), 3), Ids({1})},
    {"restart_every_unit_444", 96, 64, WithRestarts(Progressive(1, 1), 1), Ids({1, 2, 3})},
    {"odd_1x1", 1, 1, Progressive(2, 2), Ids({1})},
    {"odd_9x7_444", 9, 7, Progressive(1, 1), Ids({1, 2, 3})},
    {"odd_17x33_420", 17, 33, Progressive(2, 2), Ids({1})},
    {"odd_1021x3_grey", 1021, 3, Progressive(1, 1, Grey), Ids({1})},
    {"many_scans_444", 64, 48, WithScans(Progressive(1, 1), SuccessiveApproximationScans(3, 3, 63)), Ids({1, 2, 3}),
     true},
    {"many_scans_grey", 64, 48, WithScans(Progressive(1, 1, Grey), SuccessiveApproximationScans(1, 8, 63)),
     Ids({1}), true},
};

void PrintTo(const ScanCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

// The scans of a JPEG stream, found by walking its segments: each scan header by its length,
// then its entropy-coded data up to the first marker that is neither a stuffed byte (FF 00) nor
// a restart marker (FF D0 to FF D7).
int ScansIn(const QByteArray& File)
{
    const auto byte = [&](qsizetype At) { return static_cast<unsigned char>(File[At]); };
    int scans = 0;
    qsizetype at = 2; // past the start marker
    while (at + 4 <= File.size() && byte(at) == 0xFF && byte(at + 1) != 0xD9) {
        const bool scan = byte(at + 1) == 0xDA;
        at += 2 + (byte(at + 2) << 8 | byte(at + 3));
        if (!scan)
            continue;
        ++scans;
        while (at + 1 < File.size() &&
               !(byte(at) == 0xFF && byte(at + 1) != 0 && (byte(at + 1) < 0xD0 || byte(at + 1) > 0xD7)))
            ++at;
    }
    return scans;
}

// The file through the filter, Chunk bytes at a time.
QByteArray Filtered(const QByteArray& File, JpegScanFilter::Components DcOnly, qsizetype Chunk)
{
    JpegScanFilter filter(DcOnly);
    std::vector<unsigned char> passed;
    const auto* bytes = reinterpret_cast<const unsigned char*>(File.constData());
    for (qsizetype at = 0; at < File.size(); at += Chunk)
        EXPECT_TRUE(filter.Feed(bytes + at, static_cast<std::size_t>(std::min(Chunk, File.size() - at)), &passed));
    EXPECT_TRUE(filter.Ended());
    return QByteArray(reinterpret_cast<const char*>(passed.data()), static_cast<qsizetype>(passed.size()));
}

// The stored size of the picture in File, empty when its header does not read.
QSize StoredSize(const QByteArray& File)
{
    QSize size;
    QString explanation;
    return InspectJpeg(MemoryImageSource(File), size, explanation) == Ok ? size : QSize();
}

// The file decoded whole at 1/Denominator, asked for through the request a draw would make.
GpStatus DecodeAt(const QByteArray& File, int Denominator, PictureCollector& Collector, QString& Explanation)
{
    QSize stored;
    if (const GpStatus status = InspectJpeg(MemoryImageSource(File), stored, Explanation); status != Ok)
        return status;
    const DecodeRequest request = JpegRequestAt(stored, Denominator);
    EXPECT_TRUE(JpegDecodesAt(request, Denominator)) << stored.width() << " x " << stored.height();
    return DecodeJpeg(MemoryImageSource(File), request, Collector, Explanation);
}

QImage Decoded(const QByteArray& File, int Denominator, GpStatus* Status = nullptr)
{
    PictureCollector collector;
    QString explanation;
    const GpStatus status = DecodeAt(File, Denominator, collector, explanation);
    if (Status)
        *Status = status;
    EXPECT_EQ(status == Ok, explanation.isEmpty()) << qPrintable(explanation);
    return status == Ok ? collector.Picture : QImage();
}

// Byte for byte, fourth bytes included.
bool SameBytes(const QImage& A, const QImage& B)
{
    if (A.size() != B.size() || A.format() != B.format())
        return false;
    for (int y = 0; y < A.height(); ++y)
        if (std::memcmp(A.constScanLine(y), B.constScanLine(y), static_cast<std::size_t>(A.width()) * 4) != 0)
            return false;
    return true;
}

class DcScans : public GdiplusTest, public testing::WithParamInterface<ScanCase>
{
};

TEST_P(DcScans, DecodeAtAnEighthIsTheWholeFilesByteForByte)
{
    const ScanCase& c = GetParam();
    const QByteArray file = MakeJpeg(GrainyPicture(c.Width, c.Height), c.Recipe);
    ASSERT_FALSE(file.isEmpty());
    const QImage whole = ReferenceJpegDecode(file, 8);
    ASSERT_FALSE(whole.isNull());
    EXPECT_EQ(whole.size(), QSize((c.Width + 7) / 8, (c.Height + 7) / 8));
    if (std::string_view(c.Name).starts_with("many_chunks")) {
        EXPECT_GT(file.size(), 4 << 16);
    }

    EXPECT_TRUE(SameBytes(Decoded(file, 8), whole));

    // What the decoder reads: the file without the AC scans of the DcOnly components, the same
    // whatever the chunks it comes in, and decoded without block smoothing to the same bytes.
    EXPECT_EQ(Filtered(file, {}, file.size()), file);
    const QByteArray dcScans = Filtered(file, c.DcOnly, file.size());
    EXPECT_LT(ScansIn(dcScans), ScansIn(file));
    EXPECT_LT(dcScans.size(), file.size());
    for (const qsizetype chunk : {1, 2, 7, 509})
        EXPECT_EQ(Filtered(file, c.DcOnly, chunk), dcScans) << "in chunks of " << chunk;
    EXPECT_TRUE(SameBytes(ReferenceJpegDecode(dcScans, 8, false), whole));
    // With block smoothing, libjpeg would make up AC coefficients the scans left out.
    if (c.Width >= 64 && c.Height >= 64) {
        EXPECT_FALSE(SameBytes(ReferenceJpegDecode(dcScans, 8, true), whole));
    }

    // At the other scales every scan is decoded, as libjpeg does it, or refused when there are
    // too many.
    for (const int denominator : {1, 2, 4}) {
        // A picture of a pixel decodes at 1/8 whatever it is drawn at: no draw asks for more.
        if (!JpegDecodesAt(JpegRequestAt(StoredSize(file), denominator), denominator))
            continue;
        GpStatus status = Ok;
        const QImage picture = Decoded(file, denominator, &status);
        if (c.BeyondScanBound)
            EXPECT_EQ(status, ValueOverflow) << "1/" << denominator;
        else
            EXPECT_TRUE(SameBytes(picture, ReferenceJpegDecode(file, denominator))) << "1/" << denominator;
    }
}

TEST_P(DcScans, TruncatedFilesFailAndDrawNothing)
{
    const ScanCase& c = GetParam();
    const QByteArray file = MakeJpeg(GrainyPicture(c.Width, c.Height), c.Recipe);
    ASSERT_FALSE(file.isEmpty());
    // Cut inside the first scan, half-way, in the last scan and just before the end marker.
    const qsizetype firstScan = file.indexOf(QByteArray("\xFF\xDA", 2));
    ASSERT_GT(firstScan, 0);
    for (const qsizetype cut : {firstScan + 16, file.size() / 2, file.size() - 8, file.size() - 2}) {
        const QByteArray truncated = file.left(cut);
        for (const int denominator : {8, 1}) {
            GpStatus status = Ok;
            EXPECT_TRUE(Decoded(truncated, denominator, &status).isNull()) << cut << " 1/" << denominator;
            // Too many scans before the cut are refused before the decode would reach it.
            EXPECT_EQ(status, c.BeyondScanBound && denominator != 8 && cut >= file.size() / 2 ? ValueOverflow
                                                                                              : UnknownImageFormat)
                << cut << " 1/" << denominator;
        }
        const std::string path = Folder() + "/cut.jpg";
        ASSERT_TRUE(WriteBytes(path, truncated));
        QImage surface = WhiteSurface(16, 12);
        EXPECT_NE(LoadAndDraw(path, surface), Ok) << cut;
        EXPECT_TRUE(AllWhite(surface)) << "drew part of a file cut at " << cut;
    }
}

INSTANTIATE_TEST_SUITE_P(JpegDecoder, DcScans, testing::ValuesIn(ScanCases),
                         [](const testing::TestParamInfo<ScanCase>& c) { return std::string(c.param.Name); });

TEST(JpegScanFilter, AnythingButAJpegStreamIsRefused)
{
    const QByteArray good = MakeJpeg(GrainyPicture(16, 16), Progressive(1, 1));
    const qsizetype frame = good.indexOf(QByteArray("\xFF\xC2", 2));
    ASSERT_GT(frame, 0);
    const QByteArray cases[] = {
        QByteArray("GIF89a", 6),                                 // no start marker
        good.left(frame) + QByteArray("\x00", 1) + good.mid(frame), // a stray byte between segments
        good.left(frame + 2) + QByteArray("\x00\x01", 2) + good.mid(frame + 4), // a length below 2
        good.left(2) + good,                                     // a second start marker
    };
    for (const QByteArray& bad : cases) {
        JpegScanFilter filter(Ids({1, 2, 3}));
        std::vector<unsigned char> passed;
        EXPECT_FALSE(filter.Feed(reinterpret_cast<const unsigned char*>(bad.constData()),
                                 static_cast<std::size_t>(bad.size()), &passed));
        EXPECT_FALSE(filter.Ended());
        EXPECT_TRUE(Decoded(bad, 8).isNull());
    }
}

// Where the header of each scan of a JPEG file starts, its marker first.
std::vector<qsizetype> ScanHeaders(const QByteArray& File)
{
    std::vector<qsizetype> scans;
    for (qsizetype at = File.indexOf(QByteArray("\xFF\xDA", 2)); at >= 0; at = File.indexOf(QByteArray("\xFF\xDA", 2), at + 2))
        scans.push_back(at);
    return scans;
}

TEST(JpegScanFilter, AnAcScanLeftOutFailsWhereTheWholeFileWould)
{
    // 4:4:4, simple progression: scan 1 is the DC, scan 2 the first AC band of Y (Ss 1, Se 5,
    // Al 2), scan 6 refines Y's AC from bit 2 to 1.
    const QByteArray file = MakeJpeg(GrainyPicture(64, 48), Progressive(1, 1));
    const std::vector<qsizetype> scans = ScanHeaders(file);
    ASSERT_EQ(scans.size(), 10u);
    const auto patched = [&](std::size_t Scan, int Offset, char Value) {
        QByteArray bad = file;
        bad[scans[Scan] + Offset] = Value; // offsets: 4 Ns, 5 id, 6 tables, 7 Ss, 8 Se, 9 Ah/Al
        return bad;
    };
    const struct
    {
        const char* what;
        QByteArray file;
    } cases[] = {
        {"a band past the 64th coefficient", patched(1, 8, 64)},
        {"a band that ends before it starts", patched(1, 7, 6)},
        {"a refinement of bits never sent", patched(5, 9, 0x32)},
        {"a first pass over bits already sent", patched(5, 9, 0x01)},
        {"a refinement that skips a bit", patched(5, 9, 0x20)},
        {"a component the frame does not have", patched(1, 5, 9)},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(ReferenceJpegDecode(c.file, 8).isNull()) << c.what << ": libjpeg takes it";
        EXPECT_TRUE(Decoded(c.file, 8).isNull()) << c.what;
    }
    // The sound file, for comparison.
    EXPECT_TRUE(SameBytes(Decoded(file, 8), ReferenceJpegDecode(file, 8)));
}

TEST(JpegScanFilter, CountsTheBlocksEachScanCovers)
{
    // 4:2:0 at 33 x 17: Y is 5 x 3 blocks, Cb and Cr 3 x 2 each, an interleaved scan covers
    // 3 x 2 units of 2 x 2 Y blocks and one Cb and Cr block each.
    std::vector<jpeg_scan_info> scans(3);
    scans[0].comps_in_scan = 3;
    scans[0].component_index[1] = 1;
    scans[0].component_index[2] = 2;
    scans[1].comps_in_scan = 1;
    scans[1].Ss = 1;
    scans[1].Se = 63;
    scans[2] = scans[1];
    scans[2].component_index[0] = 2;
    const QByteArray file = MakeJpeg(GrainyPicture(33, 17), WithScans(Progressive(2, 2), scans));
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(ScansIn(file), 3);
    JpegScanFilter every;
    ASSERT_TRUE(every.Feed(reinterpret_cast<const unsigned char*>(file.constData()), static_cast<std::size_t>(file.size()),
                           nullptr));
    EXPECT_EQ(every.ScanBlocks(), 3 * 2 * 6 + 5 * 3 + 3 * 2);
    JpegScanFilter dcOnly(Ids({1, 3}));
    std::vector<unsigned char> passed;
    ASSERT_TRUE(dcOnly.Feed(reinterpret_cast<const unsigned char*>(file.constData()),
                            static_cast<std::size_t>(file.size()), &passed));
    EXPECT_EQ(ScansIn(QByteArray(reinterpret_cast<const char*>(passed.data()), static_cast<qsizetype>(passed.size()))), 1);
    EXPECT_EQ(dcOnly.ScanBlocks(), 3 * 2 * 6);
}

TEST(JpegDecoder, ScanWorkBeyondTheBoundIsRefusedBeforeDecoding)
{
    // 570 scans, each AC coefficient of each component in a scan of its own in three bit planes:
    // 127 scans of every block against the 12 the bound allows.
    const QByteArray file = MakeJpeg(GrainyPicture(64, 48), WithScans(Progressive(1, 1), SuccessiveApproximationScans(3, 3, 63)));
    ASSERT_FALSE(file.isEmpty());
    for (const int denominator : {1, 2, 4}) {
        PictureCollector picture;
        QString explanation;
        EXPECT_EQ(DecodeAt(file, denominator, picture, explanation), ValueOverflow);
        EXPECT_TRUE(picture.Picture.isNull()) << "refused before the first row";
        EXPECT_TRUE(explanation.contains("scans")) << qPrintable(explanation);
        // Cut short, the scans before the cut count.
        EXPECT_EQ(DecodeAt(file.left(file.size() * 3 / 4), denominator, picture, explanation),
                  ValueOverflow);
    }
    // At 1/8 the AC scans are not decoded at all, and the DC ones are few.
    EXPECT_TRUE(SameBytes(Decoded(file, 8), ReferenceJpegDecode(file, 8)));
    EXPECT_EQ(JpegScanWorkBound(1000), 12000);
    EXPECT_EQ(JpegScanWorkBound(std::int64_t{1} << 40), DecodeBudgetBytes / 128 * 12);
}

TEST(JpegDecoder, CmykIsTurnedIntoRgbAsQtReadsIt)
{
    // Samples of C, M, Y and K, which libjpeg stores as given and Qt reads as Adobe's inverted
    // CMYK.
    QImage cmyk(37, 23, QImage::Format_RGBA8888);
    std::uint32_t noise = 7;
    for (int y = 0; y < cmyk.height(); ++y)
        for (int x = 0; x < cmyk.width(); ++x) {
            noise = noise * 1664525u + 1013904223u;
            cmyk.setPixel(x, y, noise | 0x3F3F3F3Fu);
        }
    JpegRecipe recipe;
    recipe.Kind = JpegRecipe::Colour::Cmyk;
    const QByteArray file = MakeJpeg(cmyk, recipe);
    ASSERT_FALSE(file.isEmpty());

    const QImage byQt = QImage::fromData(file, "jpeg").convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(byQt.isNull());
    EXPECT_TRUE(SameBytes(Decoded(file, 1), byQt));
    // And cut short, it fails where Qt's reader would show the rows it read.
    EXPECT_TRUE(Decoded(file.left(file.size() / 2), 1).isNull());
}

} // namespace

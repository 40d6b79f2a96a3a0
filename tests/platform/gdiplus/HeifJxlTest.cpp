// HEIF, AVIF and JPEG XL pictures made in code and written by the libraries' encoders: each shows
// its picture in its own colours, alpha over white, with the rotation and mirroring a HEIF file
// gives its image and without the orientation a JPEG XL header names; a HEIF thumbnail is drawn
// from where it is large enough. Cut short or damaged, each is white. Neither library prints.

#include "GdiplusTesting.h"
#include "HeifJxlWriters.h"

#include <QtEndian>

#include <functional>
#include <ostream>
#include <vector>

namespace {

// The detailed picture, with an opacity that falls from left to right when Translucent.
QImage SourcePicture(int Width, int Height, bool Translucent)
{
    QImage picture = DetailedPicture(Width, Height);
    if (!Translucent)
        return picture;
    picture = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < Height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < Width; ++x)
            row[x] = qRgba(qRed(row[x]), qGreen(row[x]), qBlue(row[x]), 255 - 235 * x / (Width - 1));
    }
    return picture;
}

// The picture over white, smoothly stretched to Size, with red and blue exchanged when Swapped.
QImage Expected(const QImage& Picture, QSize Size, bool Swapped = false)
{
    QImage surface = WhiteSurface(Size.width(), Size.height());
    QPainter(&surface).drawImage(0, 0, Picture.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                           .scaled(Size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    return Swapped ? surface.rgbSwapped() : surface;
}

using Encoder = std::function<QByteArray(const QImage&)>;

const Encoder heic = [](const QImage& p) { return EncodeHeif(p); };
const Encoder avif = [](const QImage& p) { return EncodeHeif(p, {heif_compression_AV1}); };
const Encoder tenBitHeic = [](const QImage& p) {
    HeifSettings settings;
    settings.BitDepth = 10;
    return EncodeHeif(p, settings);
};
const Encoder premultipliedHeic = [](const QImage& p) {
    HeifSettings settings;
    settings.Premultiplied = true;
    return EncodeHeif(p, settings);
};
const Encoder premultipliedAvif = [](const QImage& p) {
    HeifSettings settings;
    settings.Compression = heif_compression_AV1;
    settings.Premultiplied = true;
    return EncodeHeif(p, settings);
};
const Encoder lossyJxl = [](const QImage& p) { return EncodeJxl(p); };
const Encoder losslessJxl = [](const QImage& p) { return EncodeJxl(p, {0.0f, true}); };

struct PictureCase
{
    const char* name;
    Encoder encode;
    QSize stored;
    QSize surface;
    bool translucent;
    double mean; // the largest mean difference from the expected surface, below a third of 15
};

void PrintTo(const PictureCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

const PictureCase pictureCases[] = {
    {"heic", heic, {640, 480}, {320, 240}, false, 4.0},
    {"heic_with_alpha", heic, {640, 480}, {320, 240}, true, 4.0},
    {"heic_of_ten_bits", tenBitHeic, {640, 480}, {320, 240}, false, 4.0},
    {"heic_of_ten_bits_with_alpha", tenBitHeic, {640, 480}, {320, 240}, true, 4.0},
    {"heic_with_premultiplied_alpha", premultipliedHeic, {640, 480}, {320, 240}, true, 4.0},
    {"avif", avif, {640, 480}, {320, 240}, false, 4.0},
    {"avif_with_alpha", avif, {640, 480}, {320, 240}, true, 4.0},
    {"avif_with_premultiplied_alpha", premultipliedAvif, {640, 480}, {320, 240}, true, 4.0},
    {"lossy_jxl", lossyJxl, {640, 480}, {320, 240}, false, 4.0},
    {"lossy_jxl_with_alpha", lossyJxl, {640, 480}, {320, 240}, true, 4.0},
    {"lossless_jxl_in_its_container", losslessJxl, {640, 480}, {320, 240}, false, 1.0},
    {"lossless_jxl_with_alpha", losslessJxl, {640, 480}, {320, 240}, true, 1.0},
    {"lossy_jxl_drawn_at_a_sixteenth", lossyJxl, {1280, 960}, {80, 60}, false, 4.0},
};

class EveryNewFormat : public GdiplusTest, public testing::WithParamInterface<PictureCase>
{
};

} // namespace

TEST_P(EveryNewFormat, ShowsItsPictureInItsColours)
{
    const PictureCase& c = GetParam();
    const QImage picture = SourcePicture(c.stored.width(), c.stored.height(), c.translucent);
    const std::string path = Folder() + "/dogs018.jpg";
    ASSERT_TRUE(WriteBytes(path, c.encode(picture))) << "could not write " << c.name;
    testing::internal::CaptureStderr();
    GpStatus status = GenericError;
    const GpImagePtr image = Load(path, &status);
    QImage surface = WhiteSurface(c.surface.width(), c.surface.height());
    const GpStatus drawn = status == Ok ? DrawStretched(image.get(), surface) : status;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    ASSERT_EQ(drawn, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(image.get()), c.stored);
    const SurfaceDifference difference = Compare(surface, Expected(picture, c.surface));
    EXPECT_LE(difference.Mean, c.mean) << "largest " << difference.Largest;
    EXPECT_GE(Compare(surface, Expected(picture, c.surface, true)).Mean, 15.0) << "red and blue exchanged";
}

INSTANTIATE_TEST_SUITE_P(GdiplusHeifJxl, EveryNewFormat, testing::ValuesIn(pictureCases),
                         [](const testing::TestParamInfo<PictureCase>& c) { return std::string(c.param.name); });

namespace {

// The quadrant colours a picture shows, top left, top right, bottom left, bottom right, at the
// middle of each quadrant.
std::array<QRgb, 4> Quadrants(const QImage& Surface)
{
    const int w = Surface.width(), h = Surface.height();
    return {Surface.pixel(w / 4, h / 4), Surface.pixel(3 * w / 4, h / 4), Surface.pixel(w / 4, 3 * h / 4),
            Surface.pixel(3 * w / 4, 3 * h / 4)};
}

struct OrientationCase
{
    const char* name;
    std::function<QByteArray(const QImage&)> encode;
    QSize shown;               // the size of the 64 x 48 picture as shown
    std::array<int, 4> quadrants; // which of the stored quadrants shows where
};

void PrintTo(const OrientationCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

HeifSettings Oriented(heif_orientation Orientation)
{
    HeifSettings settings;
    settings.Orientation = Orientation;
    return settings;
}

const OrientationCase orientationCases[] = {
    {"heic_turned_a_quarter_clockwise", [](const QImage& p) { return EncodeHeif(p, Oriented(heif_orientation_rotate_90_cw)); },
     {48, 64}, {2, 0, 3, 1}},
    {"heic_turned_half_round", [](const QImage& p) { return EncodeHeif(p, Oriented(heif_orientation_rotate_180)); },
     {64, 48}, {3, 2, 1, 0}},
    {"heic_mirrored", [](const QImage& p) { return EncodeHeif(p, Oriented(heif_orientation_flip_horizontally)); },
     {64, 48}, {1, 0, 3, 2}},
    {"jxl_whose_header_asks_a_quarter_turn",
     [](const QImage& p) { return EncodeJxl(p, {1.0f, false, JXL_ORIENT_ROTATE_90_CW}); }, {64, 48}, {0, 1, 2, 3}},
};

class EveryOrientation : public GdiplusTest, public testing::WithParamInterface<OrientationCase>
{
};

} // namespace

TEST_P(EveryOrientation, ShowsThePictureTurnedAsItsFormatSays)
{
    const OrientationCase& c = GetParam();
    const std::string path = Folder() + "/turned";
    ASSERT_TRUE(WriteBytes(path, c.encode(QuadrantPicture(64, 48))));
    GpStatus status = GenericError;
    const GpImagePtr image = Load(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(image.get()), c.shown);
    QImage surface = WhiteSurface(c.shown.width(), c.shown.height());
    ASSERT_EQ(DrawStretched(image.get(), surface), Ok) << GdiplusDiagnostics::LastError();
    const std::array<QRgb, 4> shown = Quadrants(surface);
    for (int q = 0; q < 4; ++q)
        EXPECT_LE(ColourDistance(shown[q], QuadrantColours[c.quadrants[q]]), 12) << "quadrant " << q;
}

INSTANTIATE_TEST_SUITE_P(GdiplusHeifJxl, EveryOrientation, testing::ValuesIn(orientationCases),
                         [](const testing::TestParamInfo<OrientationCase>& c) { return std::string(c.param.name); });

// A HEIF thumbnail that covers twice the drawn size is drawn in place of the primary image; it
// shows a colour of its own here, so that the test sees which one was drawn.
TEST_F(GdiplusTest, HeifThumbnailIsDrawnWhereItCoversTwiceTheDrawnSize)
{
    const QImage picture = SourcePicture(640, 480, false);
    QImage green(640, 480, QImage::Format_RGB32); // the encoder makes the thumbnail smaller
    green.fill(qRgb(30, 200, 60));
    HeifSettings settings;
    settings.Thumbnail = &green;
    settings.ThumbnailSize = 160;
    const std::string path = Folder() + "/thumbnailed.heic";
    ASSERT_TRUE(WriteBytes(path, EncodeHeif(picture, settings)));
    GpStatus status = GenericError;
    const GpImagePtr image = Load(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(image.get()), QSize(640, 480));

    QImage small = WhiteSurface(80, 60); // 160 x 120 is twice that
    ASSERT_EQ(DrawStretched(image.get(), small), Ok) << GdiplusDiagnostics::LastError();
    EXPECT_LE(ColourDistance(small.pixel(40, 30), qRgb(30, 200, 60)), 8);

    QImage large = WhiteSurface(81, 60); // one pixel wider than the thumbnail covers twice
    ASSERT_EQ(DrawStretched(image.get(), large), Ok) << GdiplusDiagnostics::LastError();
    EXPECT_LE(Compare(large, Expected(picture, large.size())).Mean, 3.0);

    // A part of the picture drawn at the small size needs more than the thumbnail has.
    QImage part = WhiteSurface(80, 60);
    ASSERT_EQ(Draw(image.get(), part, part.rect(), QRect(0, 0, 320, 240)), Ok) << GdiplusDiagnostics::LastError();
    EXPECT_LE(Compare(part, Expected(picture.copy(0, 0, 320, 240), part.size())).Mean, 3.0);
}

namespace {

struct DamageCase
{
    const char* name;
    std::function<QByteArray()> encode;
    QSize surface;
    bool flipBoxes; // flip the bytes of the HEIF boxes after the file type, not the middle of the file
};

void PrintTo(const DamageCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

// HEVC and AV1 data carry no check of their own: damage in the middle of them is concealed by
// the codecs, not found. A HEIF file's boxes are what is sure to be refused when damaged.
const DamageCase damageCases[] = {
    {"heic", [] { return EncodeHeif(DetailedPicture(128, 96)); }, {32, 24}, true},
    {"avif", [] { return EncodeHeif(DetailedPicture(128, 96), {heif_compression_AV1}); }, {32, 24}, true},
    {"lossy_jxl", [] { return EncodeJxl(DetailedPicture(128, 96)); }, {32, 24}, false},
    {"lossless_jxl", [] { return EncodeJxl(DetailedPicture(128, 96), {0.0f, true}); }, {32, 24}, false},
    {"lossy_jxl_in_its_container", [] { return EncodeJxl(DetailedPicture(128, 96), {1.0f, true}); }, {32, 24}, false},
    {"lossy_jxl_with_alpha", [] { return EncodeJxl(SourcePicture(128, 96, true)); }, {32, 24}, false},
    {"lossy_jxl_drawn_at_a_sixteenth", [] { return EncodeJxl(DetailedPicture(640, 480)); }, {40, 30}, false},
};

class EveryDamagedNewFormat : public GdiplusTest, public testing::WithParamInterface<DamageCase>
{
};

} // namespace

TEST_P(EveryDamagedNewFormat, WholeDrawsCutOrDamagedDrawsWhiteAndNothingIsPrinted)
{
    const DamageCase& c = GetParam();
    const QByteArray whole = c.encode();
    ASSERT_GT(whole.size(), 64) << "could not make the " << c.name << " picture";
    const std::string path = Folder() + "/damaged";
    QImage surface(c.surface, QImage::Format_RGB32);
    testing::internal::CaptureStderr();
    EXPECT_EQ(DrawBytes(path, whole, surface), Ok) << GdiplusDiagnostics::LastError();
    EXPECT_FALSE(AllWhite(surface));
    // Cut at parts of the file, and one byte short of its end.
    std::vector<qsizetype> lengths;
    for (const double part : {0.1, 0.3, 0.6, 0.9, 0.99})
        lengths.push_back(static_cast<qsizetype>(whole.size() * part));
    lengths.push_back(whole.size() - 1);
    for (const qsizetype length : lengths) {
        EXPECT_NE(DrawBytes(path, whole.left(length), surface), Ok) << "cut to " << length << " of " << whole.size();
        EXPECT_TRUE(AllWhite(surface)) << "cut to " << length << " drew part of the picture";
        EXPECT_FALSE(GdiplusDiagnostics::LastError().empty());
    }
    QByteArray flipped = whole;
    // The first box is the file type, its length in its first four bytes.
    const qsizetype from = c.flipBoxes ? static_cast<qsizetype>(static_cast<unsigned char>(whole[3])) : whole.size() / 2;
    for (qsizetype at = from; at < from + 24; ++at)
        flipped[at] = static_cast<char>(~flipped[at]);
    EXPECT_NE(DrawBytes(path, flipped, surface), Ok) << "with flipped bytes";
    EXPECT_TRUE(AllWhite(surface)) << "drew a damaged picture";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(GdiplusHeifJxl, EveryDamagedNewFormat, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<DamageCase>& c) { return std::string(c.param.name); });

// A HEIF file whose image claims 30000 x 30000 pixels in its header is refused before anything is
// decoded: white, with the reason.
TEST_F(GdiplusTest, HeifImageOverTheBudgetIsWhite)
{
    QByteArray bytes = EncodeHeif(DetailedPicture(64, 48));
    // Every image's size box (libheif may write more than one item): its version and flags, then
    // its width and height.
    qsizetype ispe = bytes.indexOf("ispe");
    ASSERT_GT(ispe, 0);
    for (; ispe > 0; ispe = bytes.indexOf("ispe", ispe + 16))
        bytes.replace(ispe + 8, 8, BigEndian32(30000) + BigEndian32(30000));
    const std::string path = Folder() + "/huge.heic";
    ASSERT_TRUE(WriteBytes(path, bytes));
    GpStatus status = GenericError;
    const GpImagePtr image = Load(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(image.get()), QSize(30000, 30000));
    QImage surface = WhiteSurface(32, 24);
    EXPECT_EQ(DrawStretched(image.get(), surface), OutOfMemory);
    EXPECT_TRUE(AllWhite(surface));
    EXPECT_NE(GdiplusDiagnostics::LastError().find("MiB"), std::string::npos) << GdiplusDiagnostics::LastError();
}

namespace {

// Count bits of a JPEG XL codestream's header from bit First on, the least significant first, as
// the format packs them after its two signature bytes.
unsigned HeaderBits(const QByteArray& Bytes, int First, int Count)
{
    unsigned value = 0;
    for (int i = 0; i < Count; ++i)
        value |= ((static_cast<unsigned char>(Bytes[2 + (First + i) / 8]) >> ((First + i) % 8)) & 1u) << i;
    return value;
}

void SetHeaderBits(QByteArray& Bytes, int First, int Count, unsigned Value)
{
    for (int i = 0; i < Count; ++i) {
        const int at = 2 + (First + i) / 8;
        const unsigned char bit = static_cast<unsigned char>(1u << ((First + i) % 8));
        Bytes[at] = static_cast<char>((Value >> i & 1u) ? (Bytes[at] | bit) : (Bytes[at] & ~bit));
    }
}

} // namespace

// libjxl holds ten times more for a picture with alpha than for an opaque one: a JPEG XL header
// of 4096 x 4000 pixels with alpha is refused before anything is decoded, white with the reason,
// where the same header without alpha is within the budget.
TEST_F(GdiplusTest, JxlWithAlphaOverTheBudgetIsWhite)
{
    for (const bool translucent : {true, false}) {
        // 600 x 513: each side written in 13 bits (one more than 512), and no aspect ratio.
        QByteArray bytes = EncodeJxl(SourcePicture(600, 513, translucent));
        ASSERT_GT(bytes.size(), 40);
        ASSERT_EQ(bytes.left(2), QByteArray("\xFF\x0A"));
        ASSERT_EQ(HeaderBits(bytes, 0, 3), 2u) << "not divisible by 8, the height in 13 bits";
        ASSERT_EQ(HeaderBits(bytes, 3, 13), 512u);
        ASSERT_EQ(HeaderBits(bytes, 16, 5), 8u) << "no aspect ratio, the width in 13 bits";
        ASSERT_EQ(HeaderBits(bytes, 21, 13), 599u);
        SetHeaderBits(bytes, 3, 13, 3999);
        SetHeaderBits(bytes, 21, 13, 4095);
        const std::string path = Folder() + "/large.jxl";
        ASSERT_TRUE(WriteBytes(path, bytes));
        GpStatus status = GenericError;
        const GpImagePtr image = Load(path, &status);
        ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
        EXPECT_EQ(StoredSize(image.get()), QSize(4096, 4000));
        QImage surface = WhiteSurface(32, 24);
        testing::internal::CaptureStderr();
        const GpStatus drawn = DrawStretched(image.get(), surface);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(AllWhite(surface)) << "the frame is that of 600 x 513 pixels";
        const bool overBudget = GdiplusDiagnostics::LastError().find("MiB") != std::string::npos;
        if (translucent) {
            EXPECT_EQ(drawn, OutOfMemory);
            EXPECT_TRUE(overBudget) << GdiplusDiagnostics::LastError();
        } else {
            EXPECT_NE(drawn, Ok);
            EXPECT_FALSE(overBudget) << GdiplusDiagnostics::LastError();
        }
    }
}

// dav1d, under libheif, writes to standard error what it does not know in an AV1 stream: here
// the AVIF's first coded unit, an empty temporal delimiter, is made one of a reserved type,
// which dav1d names and passes over. The program prints nothing, and shows the picture.
TEST_F(GdiplusTest, AvifWithAnUnknownCodedUnitPrintsNothing)
{
    QByteArray bytes = EncodeHeif(DetailedPicture(64, 48), {heif_compression_AV1});
    const qsizetype mdat = bytes.lastIndexOf("mdat");
    ASSERT_GT(mdat, 0);
    bytes[mdat + 4] = static_cast<char>(13 << 3 | 2); // type 13, with its size
    const std::string path = Folder() + "/unknown.avif";
    ASSERT_TRUE(WriteBytes(path, bytes));
    QImage surface = WhiteSurface(32, 24);
    testing::internal::CaptureStderr();
    const GpStatus status = LoadAndDraw(path, surface);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_FALSE(AllWhite(surface));
}

namespace {

// The item location table of a HEIF file as libheif writes it: lengths, offsets and base offsets
// of four bytes, and one extent an item, so that the last four bytes are the length of the last
// item's data. Where it starts and how long it is, or -1.
qsizetype LocationTable(const QByteArray& Bytes, qsizetype* Length)
{
    const qsizetype type = Bytes.indexOf("iloc");
    if (type < 4 || Bytes.mid(type + 4, 6) != QByteArray("\x00\x00\x00\x00\x44\x40", 6))
        return -1;
    *Length = static_cast<qsizetype>(qFromBigEndian<std::uint32_t>(Bytes.constData() + type - 4));
    return type - 4;
}

// The item location table gives the last item no bytes.
QByteArray LastItemOfNoBytes(QByteArray Bytes)
{
    qsizetype length = 0;
    const qsizetype table = LocationTable(Bytes, &length);
    if (table < 0)
        return {};
    Bytes.replace(table + length - 4, 4, BigEndian32(0));
    return Bytes;
}

// The item location table gives the only item no extents at all, and is eight bytes shorter.
QByteArray OnlyItemWithoutExtents(QByteArray Bytes)
{
    qsizetype length = 0;
    const qsizetype table = LocationTable(Bytes, &length);
    const qsizetype meta = Bytes.indexOf("meta") - 4;
    if (table < 0 || meta < 0 || length != 34)
        return {};
    Bytes.replace(table + length - 10, 10, QByteArray(2, '\0'));
    Bytes.replace(table, 4, BigEndian32(static_cast<std::uint32_t>(length - 8)));
    Bytes.replace(meta, 4, BigEndian32(qFromBigEndian<std::uint32_t>(Bytes.constData() + meta) - 8));
    return Bytes;
}

// The item location table gives its lengths in 12 bytes, which the format does not allow and
// libheif reads as none: a length of 0.
QByteArray LengthsOfTwelveBytes(QByteArray Bytes)
{
    qsizetype length = 0;
    const qsizetype table = LocationTable(Bytes, &length);
    if (table < 0)
        return {};
    Bytes[table + 12] = '\x4C';
    return Bytes;
}

struct EmptyImageCase
{
    const char* name;
    std::function<QByteArray()> make;
};

void PrintTo(const EmptyImageCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

const EmptyImageCase emptyImageCases[] = {
    {"image_of_no_bytes",
     [] { return LastItemOfNoBytes(EncodeHeif(DetailedPicture(64, 48), {heif_compression_AV1})); }},
    {"image_without_extents",
     [] { return OnlyItemWithoutExtents(EncodeHeif(DetailedPicture(64, 48), {heif_compression_AV1})); }},
    {"lengths_of_twelve_bytes",
     [] { return LengthsOfTwelveBytes(EncodeHeif(DetailedPicture(64, 48), {heif_compression_AV1})); }},
    {"alpha_of_no_bytes",
     [] { return LastItemOfNoBytes(EncodeHeif(SourcePicture(64, 48, true), {heif_compression_AV1})); }},
    // Found by fuzzing: lengths written in no bytes at all.
    {"lengths_of_no_bytes", [] {
         return QByteArray(
            "\x00\x00\x00\x1C\x66\x74\x79\x70\x61\x76\x69\x66\x00\x00\x00\x00\x61\x76\x69\x66\x6D\x69\x66\x31"
            "\x6D\x69\x61\x66\x00\x00\x00\xEA\x6D\x65\x74\x61\x00\x00\x00\x00\x00\x00\x00\x21\x68\x64\x6C\x72"
            "\x00\x00\x00\x00\x00\x00\x00\x00\x70\x69\x63\x74\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
            "\x00\x00\x00\x00\x0E\x70\x69\x74\x6D\x00\x00\x00\x00\x00\x01\x00\x00\x00\x22\x69\x6C\x6F\x63\x00"
            "\x00\x01\x03\x00\x40\x00\x01\x00\x01\x00\x00\x00\x00\x01\x0E\x00\x01\x00\x00\x00\x00\x00\x00\x00"
            "\x2A\x00\x00\x00\x23\x69\x69\x6E\x66\x00\x00\x00\x00\x00\x01\x00\x00\x00\x15\x69\x6E\x66\x65\x02"
            "\x00\x00\x00\x00\x01\x00\x00\x61\x76\x30\x31\x00\x00\x00\x00\x6A\x69\x70\x72\x70\x00\x00\x00\x4B"
            "\x69\x70\x63\x6F\x00\x00\x00\x13\x63\x6F\x6C\x72\x6E\x63\x6C\x78\x00\x02\x00\x02\x00\x06\x80\x00"
            "\x00\x00\x0C\x61\x76\x31\x43\x81\x00\x0C\x00\x00\x00\x00\x14\x69\x73\x70\x65\x00\x00\x00\x00\x00"
            "\x00\x00\x27\x00\x00\x00\x23\x00\x00\x00\x10\x70\x69\x78\x69\x00\x00\x00\x00\x03\x08\x08\x08\x00"
            "\x00\x00\x17\x69\x70\x6D\x61\x00\x00\x00\x00\x00\x00\x00\x01\x00\x01\x04\x81\x82\x03\x84\x00\x00"
            "\x00\x32\x6D\x64\x61\x74\x12\x00\x0A\x09\x18\x0C\xFE\x49\x45\x4E\x44\xD8\x20\x40\x40\xD0\x80\x32"
            "\x1B\x44\x60\x00\x00\x14\xA7\xC3\xC0\xF7\x46\xC5\x17\x07\xF2\x54\x04\xB5\xD5\xC5\x32\xAC\xF9\x5A"
            "\x12\xFE\x7F\xC0",
            316);
     }},
};

class EveryAvifWithAnEmptyImage : public GdiplusTest, public testing::WithParamInterface<EmptyImageCase>
{
};

// The file at Path loads, and each of three paints of it is white with Reason in the last error;
// nothing is printed.
void ExpectWhiteOnEveryPaint(const std::string& Path, const char* Reason)
{
    testing::internal::CaptureStderr();
    GpStatus status = GenericError;
    const GpImagePtr image = Load(Path, &status);
    EXPECT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    for (int paint = 0; image && paint < 3; ++paint) {
        QImage surface = WhiteSurface(32, 24);
        EXPECT_NE(DrawStretched(image.get(), surface), Ok) << "paint " << paint;
        EXPECT_TRUE(AllWhite(surface)) << "paint " << paint;
        EXPECT_NE(GdiplusDiagnostics::LastError().find(Reason), std::string::npos) << GdiplusDiagnostics::LastError();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace

// An AVIF that gives one of its AV1 images no coded data is damaged: white, with the reason, each
// time it is drawn. (dav1d, under libheif, kept the reference it made for the empty data on each
// paint, which the leak check finds.)
TEST_P(EveryAvifWithAnEmptyImage, IsWhiteAndLeavesNothingBehind)
{
    const QByteArray bytes = GetParam().make();
    ASSERT_FALSE(bytes.isEmpty()) << "the encoder wrote its item locations in another form";
    const std::string path = Folder() + "/empty.avif";
    ASSERT_TRUE(WriteBytes(path, bytes));
    ExpectWhiteOnEveryPaint(path, "no coded data");
}

INSTANTIATE_TEST_SUITE_P(GdiplusHeifJxl, EveryAvifWithAnEmptyImage, testing::ValuesIn(emptyImageCases),
                         [](const testing::TestParamInfo<EmptyImageCase>& c) { return std::string(c.param.name); });

namespace {

// Writes Replacement over each run of 24 bits that reads Pattern, wherever in Bytes it starts;
// how many there were.
int ReplaceBitRuns(QByteArray& Bytes, std::uint32_t Pattern, std::uint32_t Replacement)
{
    const auto bit = [&](qsizetype At) { return (static_cast<unsigned char>(Bytes[At / 8]) >> (7 - At % 8)) & 1u; };
    int replaced = 0;
    for (qsizetype at = 0; at + 24 <= Bytes.size() * 8; ++at) {
        std::uint32_t run = 0;
        for (int i = 0; i < 24; ++i)
            run = run << 1 | bit(at + i);
        if (run != Pattern)
            continue;
        for (int i = 0; i < 24; ++i) {
            const qsizetype b = at + i;
            const auto mask = static_cast<unsigned char>(0x80u >> (b % 8));
            const auto byte = static_cast<unsigned char>(Bytes[b / 8]);
            Bytes[b / 8] = static_cast<char>((Replacement >> (23 - i) & 1u) ? byte | mask : byte & ~mask);
        }
        ++replaced;
    }
    return replaced;
}

// Colour primaries, transfer and matrix in the 24 bits an AV1 sequence header gives them.
constexpr std::uint32_t Colours(std::uint32_t Primaries, std::uint32_t Transfer, std::uint32_t Matrix)
{
    return Primaries << 16 | Transfer << 8 | Matrix;
}

} // namespace

// An AVIF whose coded stream describes its colours with reserved values (3) is damaged: it is
// white, each time it is drawn, with the reason. (libheif's AV1 decoders refused it once by
// leaving the picture they had made behind, which the leak check finds; with more than one
// reserved value, libheif gives a warning for each, and wrote them past the room it was given
// for one.) Written with primaries 9, transfer 16 and matrix 9, it shows its picture.
TEST_F(GdiplusTest, AvifWithReservedColoursIsWhite)
{
    heif_color_profile_nclx colours{};
    colours.version = 1;
    colours.color_primaries = heif_color_primaries_ITU_R_BT_2020_2_and_2100_0;
    colours.transfer_characteristics = heif_transfer_characteristic_ITU_R_BT_2100_0_PQ;
    colours.matrix_coefficients = heif_matrix_coefficients_ITU_R_BT_2020_2_non_constant_luminance;
    colours.full_range_flag = 1;
    HeifSettings settings;
    settings.Compression = heif_compression_AV1;
    settings.Colours = &colours;
    const QByteArray described = EncodeHeif(DetailedPicture(64, 48), settings);
    const std::string path = Folder() + "/reserved.avif";
    QImage surface = WhiteSurface(32, 24);
    ASSERT_TRUE(WriteBytes(path, described));
    EXPECT_EQ(LoadAndDraw(path, surface), Ok) << GdiplusDiagnostics::LastError();
    EXPECT_FALSE(AllWhite(surface));

    const struct
    {
        std::uint32_t colours;
        const char* reason; // a word of the last warning's
    } reservedCases[] = {{Colours(3, 16, 9), "primaries"}, {Colours(3, 3, 3), "matrix"}};
    for (const auto& c : reservedCases) {
        SCOPED_TRACE(c.reason);
        QByteArray reserved = described;
        ASSERT_GE(ReplaceBitRuns(reserved, Colours(9, 16, 9), c.colours), 1) << "no colour description in the stream";
        ASSERT_TRUE(WriteBytes(path, reserved));
        ExpectWhiteOnEveryPaint(path, c.reason);
    }
}

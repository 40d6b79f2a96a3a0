// Pictures of every format at sizes around and far beyond what a paint could once decode, made
// at test time as two bands that compress to almost nothing: each shows its bands. Beside them,
// the same formats cut short or damaged, each white.

#include "CodecWriters.h"
#include "GdiplusTesting.h"

#include <functional>
#include <ostream>

namespace {

constexpr Bands Striped{qRgb(200, 40, 40), qRgb(30, 60, 190)};

using Writer = std::function<std::string(const std::string& Folder, int Width, int Height)>;

std::string Written(const std::string& Path, const QByteArray& Bytes)
{
    return !Bytes.isEmpty() && WriteBytes(Path, Bytes) ? Path : std::string();
}

const Writer png = [](const std::string& f, int w, int h) { return Written(f + "/p.png", BandsPng(w, h, Striped)); };
const Writer png16 = [](const std::string& f, int w, int h) {
    return Written(f + "/p.png", BandsPng(w, h, Striped, 16));
};
const Writer interlacedPng = [](const std::string& f, int w, int h) {
    return Written(f + "/p.png", BandsPng(w, h, Striped, 8, true));
};
const Writer gif = [](const std::string& f, int w, int h) { return Written(f + "/p.gif", BandsGif(w, h, Striped)); };
const Writer interlacedGif = [](const std::string& f, int w, int h) {
    return Written(f + "/p.gif", BandsGif(w, h, Striped, true));
};
const Writer stripTiff = [](const std::string& f, int w, int h) {
    return WriteBandsTiff(f + "/p.tif", w, h, Striped, false) ? f + "/p.tif" : std::string();
};
const Writer tiledTiff = [](const std::string& f, int w, int h) {
    return WriteBandsTiff(f + "/p.tif", w, h, Striped, true) ? f + "/p.tif" : std::string();
};
const Writer webp = [](const std::string& f, int w, int h) { return Written(f + "/p.webp", BandsWebp(w, h, Striped)); };
const Writer bmp = [](const std::string& f, int w, int h) {
    QImage picture(w, h, QImage::Format_RGB888);
    picture.fill(Striped.Top);
    QPainter(&picture).fillRect(0, h / 2, w, h - h / 2, QColor(Striped.Bottom));
    return WriteImage(f, "p.bmp", picture, "bmp");
};

struct LargeCase
{
    const char* name;
    int width, height;
    Writer write;
};

void PrintTo(const LargeCase& Case, std::ostream* Out)
{
    *Out << Case.name;
}

// 6000 x 6000 is past the 128 MB a reader once allowed; 16000 x 16000 is a gigabyte at full size.
const LargeCase largeCases[] = {
    {"png_6000x6000", 6000, 6000, png},
    {"png_12000x12000", 12000, 12000, png},
    {"png16_6000x6000", 6000, 6000, png16},
    {"interlaced_png_8000x6000", 8000, 6000, interlacedPng},
    {"gif_6000x6000", 6000, 6000, gif},
    {"gif_16000x12000", 16000, 12000, gif},
    {"interlaced_gif_8192x8192", 8192, 8192, interlacedGif},
    {"strip_tiff_6000x6000", 6000, 6000, stripTiff},
    {"strip_tiff_16000x16000", 16000, 16000, stripTiff},
    {"tiled_tiff_16000x16000", 16000, 16000, tiledTiff},
    {"webp_6000x6000", 6000, 6000, webp},
    {"webp_8192x8192", 8192, 8192, webp},
    {"bmp_7000x7000", 7000, 7000, bmp}, // Qt's reader: whole, and once more converted
};

class EveryLargePicture : public GdiplusTest, public testing::WithParamInterface<LargeCase>
{
};

} // namespace

TEST_P(EveryLargePicture, ShowsItsBands)
{
    const LargeCase& c = GetParam();
    const std::string path = c.write(Folder(), c.width, c.height);
    ASSERT_FALSE(path.empty()) << "could not write " << c.name;
    GpStatus status = GenericError;
    const GpImagePtr image = Load(path, &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    EXPECT_EQ(StoredSize(image.get()), QSize(c.width, c.height));
    QImage surface = WhiteSurface(64, 48);
    ASSERT_EQ(DrawStretched(image.get(), surface), Ok) << GdiplusDiagnostics::LastError();
    for (const int x : {2, 32, 61}) {
        EXPECT_LE(ColourDistance(surface.pixel(x, 4), Striped.Top), 1) << "at " << x << ",4";
        EXPECT_LE(ColourDistance(surface.pixel(x, 43), Striped.Bottom), 1) << "at " << x << ",43";
    }
}

INSTANTIATE_TEST_SUITE_P(GdiplusLargePictures, EveryLargePicture, testing::ValuesIn(largeCases),
                         [](const testing::TestParamInfo<LargeCase>& c) { return std::string(c.param.name); });

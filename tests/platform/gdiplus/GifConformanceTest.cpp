// The GIF decoder against files no one here wrote: written at test time by gifsicle and
// ImageMagick's convert from a photo-like picture made here and from the sample picture, each
// drawn at its stored size and compared with ImageMagick's first frame over white; damaged
// reference files draw white, with a reason, and print nothing.
//
// What the decoder shows is the first frame over the logical screen, whose size is the
// picture's; the screen outside the frame, and the frame's transparent colour, are transparent,
// so the panel's white shows through, as browsers show a GIF. ImageMagick's -coalesce paints
// that part of the screen in the file's background colour instead; the reference here is its
// first frame laid on a transparent screen (-background none -layers flatten). Colours come from
// the palette, so drawing and reference agree to the level.
//
// Run with PROJECT1_CONFORMANCE_TABLE=1 in the environment, the test prints one table row a case.

#include "GdiplusTesting.h"
#include "ReferenceFiles.h"
#include "ReferenceTools.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <ostream>

namespace {

void TableRow(const std::string& Name, const std::string& Outcome)
{
    if (std::getenv("PROJECT1_CONFORMANCE_TABLE"))
        std::printf("| %s | %s |\n", Name.c_str(), Outcome.c_str());
}

// The source pictures as PPM and as ImageMagick's GIFs of them, made once for every test.
class SourceGifs
{
public:
    static const SourceGifs& Get()
    {
        static const SourceGifs sources;
        return sources;
    }
    const std::map<QString, QString>& Paths() const { return FPaths; }
    QString Problem() const { return FProblem; }

private:
    SourceGifs()
    {
        const auto path = [this](const char* Name) { return FFolder.filePath(QString::fromLatin1(Name)); };
        FPaths = {{"photo", path("photo.ppm")}, {"dogs", path("dogs.ppm")},  {"photogif", path("photo.gif")},
                  {"small", path("small.gif")}, {"other", path("other.gif")}};
        const QString dogsJpeg = QStringLiteral(PROJECT1_TEST_DATA "/../../res/dogs018.jpg");
        if (!PhotoLikePicture(201, 143).save(FPaths["photo"], "PPM")) {
            FProblem = QStringLiteral("the photo-like picture was not written");
            return;
        }
        // The photo in 200 colours; a smaller part of it in 50; the photo negated in 120.
        const std::vector<ToolRun> runs = {
            {"djpeg", {"-ppm", "-outfile", FPaths["dogs"], dogsJpeg}},
            {"convert", {FPaths["photo"], "-colors", "200", "gif:" + FPaths["photogif"]}},
            {"convert", {FPaths["photo"], "-crop", "90x60+40+30", "+repage", "-colors", "50", "gif:" + FPaths["small"]}},
            {"convert", {FPaths["photo"], "-negate", "-colors", "120", "gif:" + FPaths["other"]}},
        };
        for (const ToolRun& run : runs)
            if (!RunTool(run.Program, run.Arguments, &FProblem)) {
                FProblem = run.Program + ": " + FProblem;
                return;
            }
        FProblem.clear();
    }
    QTemporaryDir FFolder;
    std::map<QString, QString> FPaths;
    QString FProblem;
};

// Where the parts of a GIF begin.
struct GifLayout
{
    qsizetype GlobalTable = -1, GlobalTableBytes = 0;
    qsizetype Descriptor = -1; // the first frame's image descriptor
    qsizetype FrameData = -1;  // its LZW minimum code size byte
};

GifLayout FindGifLayout(const QByteArray& Gif)
{
    GifLayout layout;
    const auto byte = [&](qsizetype At) { return At < Gif.size() ? static_cast<unsigned char>(Gif[At]) : 0; };
    qsizetype at = 13;
    if (byte(10) & 0x80) {
        layout.GlobalTable = 13;
        layout.GlobalTableBytes = 3 << ((byte(10) & 7) + 1);
        at += layout.GlobalTableBytes;
    }
    while (at < Gif.size()) {
        if (byte(at) == 0x21) { // an extension: its label, then sub-blocks to an empty one
            at += 2;
            while (byte(at) != 0)
                at += 1 + byte(at);
            ++at;
        } else if (byte(at) == 0x2C) {
            layout.Descriptor = at;
            layout.FrameData = at + 10 + ((byte(at + 9) & 0x80) ? 3 << ((byte(at + 9) & 7) + 1) : 0);
            break;
        } else {
            break;
        }
    }
    return layout;
}

// The first frame given Table as its own colour table, of 2^(Bits + 1) colours.
QByteArray WithLocalTable(QByteArray Gif, const QByteArray& Table, int Bits)
{
    const GifLayout layout = FindGifLayout(Gif);
    Gif[layout.Descriptor + 9] = static_cast<char>((Gif[layout.Descriptor + 9] & 0x40) | 0x80 | Bits);
    return Gif.insert(layout.Descriptor + 10, Table);
}

// The global colour table moved into the first frame: the file has none of its own.
QByteArray GlobalTableMovedIntoTheFrame(QByteArray Gif)
{
    const GifLayout layout = FindGifLayout(Gif);
    const QByteArray table = Gif.mid(layout.GlobalTable, layout.GlobalTableBytes);
    const int bits = Gif[10] & 7;
    Gif[10] = static_cast<char>(Gif[10] & 0x70);
    Gif.remove(layout.GlobalTable, layout.GlobalTableBytes);
    return WithLocalTable(Gif, table, bits);
}

// A local table of the global one's colours inverted, over the global one, which the frame must
// not show.
QByteArray InvertedLocalTable(QByteArray Gif)
{
    const GifLayout layout = FindGifLayout(Gif);
    QByteArray table = Gif.mid(layout.GlobalTable, layout.GlobalTableBytes);
    for (char& byte : table)
        byte = static_cast<char>(~byte);
    return WithLocalTable(Gif, table, Gif[10] & 7);
}

struct GifCase
{
    const char* Name;
    const char* Reason;
    std::vector<ToolRun> Runs;
    std::function<QByteArray(QByteArray)> Edit = {};
};

void PrintTo(const GifCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

ToolRun Convert(QStringList Options, const QString& Source = "{photo}")
{
    return {"convert", QStringList{Source} << Options << "gif:{out}"};
}

ToolRun Gifsicle(QStringList Arguments)
{
    return {"gifsicle", QStringList{"--no-warnings"} << Arguments << "-o" << "{out}"};
}

const GifCase gifCases[] = {
    {"imagemagick_dithered", "256 colours, ImageMagick's own dither", {Convert({})}},
    {"imagemagick_floyd_steinberg", "64 colours, error diffusion", {Convert({"-dither", "FloydSteinberg", "-colors", "64"})}},
    {"imagemagick_undithered", "64 colours, no dither", {Convert({"+dither", "-colors", "64"})}},
    {"imagemagick_two_colours", "two colours, a 1-bit table", {Convert({"-monochrome"})}},
    {"imagemagick_grey", "grey levels", {Convert({"-colorspace", "Gray"})}},
    {"imagemagick_sample_picture", "the sample picture", {Convert({}, "{dogs}")}},
    {"imagemagick_transparent", "a colour made transparent", {Convert({"-fuzz", "30%", "-transparent", "white"})}},
    {"gifsicle_copy", "gifsicle's own LZW of the photo", {Gifsicle({"{photogif}"})}},
    {"gifsicle_interlaced", "four passes of rows", {Gifsicle({"-i", "{photogif}"})}},
    {"gifsicle_transparent", "palette index 5 transparent", {Gifsicle({"-t", "5", "{photogif}"})}},
    {"gifsicle_interlaced_transparent", "interlaced, index 0 transparent", {Gifsicle({"-i", "-t", "0", "{photogif}"})}},
    {"gifsicle_16_colours", "reduced to 16 colours, a 4-bit table", {Gifsicle({"--colors", "16", "{photogif}"})}},
    {"gifsicle_frames", "three frames, later ones with local tables", {Gifsicle({"{photogif}", "{other}", "{photogif}"})}},
    {"gifsicle_offset_first_frame", "a first frame smaller than the screen, offset, then a whole one",
     {Gifsicle({"-S", "201x143", "-p", "40,30", "{small}", "-p", "0,0", "{photogif}"})}},
    {"gifsicle_offset_interlaced_transparent", "offset, interlaced, with a transparent index",
     {Gifsicle({"-S", "201x143", "-p", "17,9", "-i", "-t", "3", "{small}", "-p", "0,0", "{other}"})}},
    {"gifsicle_disposal_background", "offset, disposed to the background, more frames after",
     {Gifsicle({"-S", "201x143", "-p", "40,30", "-D", "background", "{small}", "-p", "0,0", "-D", "previous", "{other}",
                "{photogif}"})}},
    {"gifsicle_disposal_previous", "offset, disposed to what was before",
     {Gifsicle({"-S", "201x143", "-p", "100,80", "-D", "previous", "{small}", "-p", "0,0", "{photogif}"})}},
    {"gifsicle_frame_at_the_corner", "the first frame in the far corner of the screen",
     {Gifsicle({"-S", "201x143", "-p", "111,83", "{small}"})}},
    {"frame_wider_than_the_screen", "a screen 150 wide over a frame 201 wide: the screen's part shows",
     {Gifsicle({"{photogif}"})}, [](QByteArray Gif) {
         Gif[6] = static_cast<char>(150);
         Gif[7] = 0;
         return Gif;
     }},
    {"local_table_only", "the first frame's colours in a table of its own, none global",
     {Gifsicle({"{photogif}"})}, GlobalTableMovedIntoTheFrame},
    {"local_table_over_global", "a table of the frame's own over a global one of other colours",
     {Gifsicle({"{photogif}"})}, InvertedLocalTable},
};

QString WriteCase(const std::vector<ToolRun>& Runs, const std::function<QByteArray(QByteArray)>& Edit,
                  const QString& Path, QString& Problem)
{
    Problem = SourceGifs::Get().Problem();
    if (!Problem.isEmpty() || !RunChain(Runs, SourceGifs::Get().Paths(), Path, &Problem))
        return {};
    if (Edit) {
        QFile file(Path);
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = Edit(file.readAll());
        file.close();
        if (bytes.isEmpty() || !WriteBytes(Path.toStdString(), bytes)) {
            Problem = "the file was not edited";
            return {};
        }
    }
    return Path;
}

// ImageMagick's first frame on a transparent screen of the file's size, over white.
QImage ReferenceFirstFrame(const QString& Gif)
{
    const QImage frame = ReferenceDecode("convert", {"{in}[0]", "-background", "none", "-layers", "flatten", "png:{out}"},
                                         Gif, Gif + ".reference.png");
    return frame.isNull() ? frame : OverWhite(frame);
}

class EveryReferenceGif : public GdiplusTest, public testing::WithParamInterface<GifCase>
{
};

} // namespace

TEST_P(EveryReferenceGif, DrawnAtItsStoredSizeIsImageMagicksFirstFrameOverWhite)
{
    const GifCase& c = GetParam();
    QString problem;
    const QString path = WriteCase(c.Runs, c.Edit, QString::fromStdString(Folder()) + "/" + c.Name + ".gif", problem);
    ASSERT_FALSE(path.isEmpty()) << problem.toStdString();
    GpStatus status = Ok;
    const QImage drawn = DrawnAtStoredSize(path.toStdString(), &status);
    ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
    const QImage reference = ReferenceFirstFrame(path);
    ASSERT_FALSE(reference.isNull()) << "no reference decode";
    ASSERT_EQ(drawn.size(), reference.size()) << "the stored size is not the screen's";
    const SurfaceDifference difference = Compare(drawn, reference);
    char distance[64];
    std::snprintf(distance, sizeof distance, "largest %d, mean %.3f", difference.Largest, difference.Mean);
    TableRow(c.Name, std::string("shown; ") + distance + "; " + c.Reason);
    EXPECT_EQ(difference.Largest, 0) << distance;
}

INSTANTIATE_TEST_SUITE_P(GifConformance, EveryReferenceGif, testing::ValuesIn(gifCases),
                         [](const testing::TestParamInfo<GifCase>& c) { return std::string(c.param.Name); });

namespace {

// A reference file spoilt. Where giflib can tell, the outcome is white with its reason; where
// the damage lies past the first frame, or its LZW codes still make a whole frame, the drawing
// is ImageMagick's first frame.
struct DamageCase
{
    const char* Name;
    const char* Reason;
    std::function<QByteArray(QByteArray)> Damage;
    bool Seen = true;
};

void PrintTo(const DamageCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

std::function<QByteArray(QByteArray)> CutAt(qsizetype Bytes)
{
    return [Bytes](QByteArray Gif) { return Gif.left(Bytes); };
}

// Cut Share of the way through the first frame's data.
std::function<QByteArray(QByteArray)> CutInTheFrame(double Share)
{
    return [Share](QByteArray Gif) {
        const qsizetype data = FindGifLayout(Gif).FrameData;
        return Gif.left(data + static_cast<qsizetype>((Gif.size() - data) * Share));
    };
}

std::function<QByteArray(QByteArray)> SetByte(std::function<qsizetype(const QByteArray&)> Where, unsigned char Value)
{
    return [Where, Value](QByteArray Gif) {
        Gif[Where(Gif)] = static_cast<char>(Value);
        return Gif;
    };
}

qsizetype FirstBlock(const QByteArray& Gif)
{
    const GifLayout layout = FindGifLayout(Gif);
    return 13 + layout.GlobalTableBytes;
}

const DamageCase damageCases[] = {
    {"not_a_gif_signature", "the signature's version neither 87a nor 89a", SetByte([](const QByteArray&) { return 5; }, 'x')},
    {"cut_in_the_screen_descriptor", "ends within the screen descriptor", CutAt(9)},
    {"cut_in_the_colour_table", "ends within the global colour table", CutAt(100)},
    {"cut_before_the_frame", "ends after the colour table", [](QByteArray Gif) { return Gif.left(FirstBlock(Gif)); }},
    {"cut_in_the_frame_descriptor", "ends within the first frame's descriptor",
     [](QByteArray Gif) { return Gif.left(FindGifLayout(Gif).Descriptor + 5); }},
    {"cut_at_a_tenth_of_the_frame", "ends a tenth of the way through the frame's data", CutInTheFrame(0.1)},
    {"cut_at_half_the_frame", "ends half way through the frame's data", CutInTheFrame(0.5)},
    {"cut_near_the_end_of_the_frame", "the frame's last codes lost", CutInTheFrame(0.98)},
    {"no_trailer", "every code of the frame there, the trailer lost: the whole frame shows",
     [](QByteArray Gif) { return Gif.left(Gif.size() - 1); }, false},
    {"unknown_block", "a block introducer that is neither extension nor frame", SetByte(FirstBlock, 0x99)},
    {"code_size_too_large", "an LZW minimum code size of 12 bits",
     SetByte([](const QByteArray& Gif) { return FindGifLayout(Gif).FrameData; }, 12)},
    {"zero_width_frame", "a first frame 0 pixels wide",
     [](QByteArray Gif) {
         const qsizetype at = FindGifLayout(Gif).Descriptor;
         Gif[at + 5] = 0;
         Gif[at + 6] = 0;
         return Gif;
     }},
    {"frame_outside_the_screen", "a first frame placed past the screen's right edge",
     [](QByteArray Gif) {
         const qsizetype at = FindGifLayout(Gif).Descriptor;
         Gif[at + 1] = static_cast<char>(0xF0);
         Gif[at + 2] = 0x10;
         return Gif;
     }},
};

class EveryDamagedGif : public GdiplusTest, public testing::WithParamInterface<DamageCase>
{
};

} // namespace

TEST_P(EveryDamagedGif, DrawsWhiteWithAReasonAndPrintsNothing)
{
    const DamageCase& c = GetParam();
    QString problem;
    const std::string path = Folder() + "/damaged.gif";
    ASSERT_FALSE(WriteCase({Gifsicle({"{photogif}"})}, c.Damage, QString::fromStdString(path), problem).isEmpty())
        << problem.toStdString();
    if (!c.Seen) {
        GpStatus status = Ok;
        const QImage drawn = DrawnAtStoredSize(path, &status);
        ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
        const SurfaceDifference difference = Compare(drawn, ReferenceFirstFrame(QString::fromStdString(path)));
        TableRow(c.Name, std::string("shown as ImageMagick shows it; largest ") + std::to_string(difference.Largest) +
                             "; " + c.Reason);
        EXPECT_EQ(difference.Largest, 0);
        return;
    }
    for (const QSize size : {QSize(201, 143), QSize(50, 35)}) {
        QImage surface = WhiteSurface(size.width(), size.height());
        testing::internal::CaptureStderr();
        const GpStatus status = LoadAndDraw(path, surface);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_NE(status, Ok) << size.width();
        EXPECT_TRUE(AllWhite(surface)) << size.width();
        const std::string reason = GdiplusDiagnostics::LastError();
        EXPECT_FALSE(reason.empty());
        if (size.width() == 201)
            TableRow(c.Name, "white (" + WithoutPath(reason) + "); " + c.Reason);
    }
}

INSTANTIATE_TEST_SUITE_P(GifConformance, EveryDamagedGif, testing::ValuesIn(damageCases),
                         [](const testing::TestParamInfo<DamageCase>& c) { return std::string(c.param.Name); });

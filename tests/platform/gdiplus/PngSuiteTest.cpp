// PngSuite, the PNG conformance suite no one here wrote: every file the suite does not mark as
// corrupt shows at its stored size over white as libvips shows it (libvips applies no gamma, no
// chromaticities and no profile, as the panel does not: the colours as stored), exactly for 8 bits
// a sample and below, within 1 for 16 bits, where only the rounding to 8 bits may differ; every
// corrupt file (named x...) is white, the call failing, for the reason the table gives. Nothing is
// printed by the decode. The test prints its table: file, what it showed, the largest and the mean
// difference of one channel from the reference.

#include "GdiplusTesting.h"
#include "ReferenceTools.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <map>
#include <string>

namespace {

QString SuiteFolder()
{
    return QStringLiteral(PROJECT1_TEST_DATA "/pngsuite");
}

QStringList SuiteFiles()
{
    return QDir(SuiteFolder()).entryList({QStringLiteral("*.png")}, QDir::Files, QDir::Name);
}

// The suite's corrupt files, and what is wrong with each.
const std::map<std::string, const char*> corruptFiles = {
    {"xc1n0g08.png", "colour type 1, which no picture has"},
    {"xc9n2c08.png", "colour type 9, which no picture has"},
    {"xcrn0g04.png", "the signature's line feeds turned into carriage returns"},
    {"xlfn0g04.png", "the signature's carriage return turned into a line feed, and every chunk after it shifted"},
    {"xcsn0g01.png", "the only data chunk's checksum is wrong"},
    {"xd0n2c08.png", "a bit depth of 0"},
    {"xd3n2c08.png", "a bit depth of 3, which no colour type has"},
    {"xd9n2c08.png", "a bit depth of 99"},
    {"xdtn0g01.png", "no data chunk at all"},
    {"xhdn0g08.png", "the header chunk's checksum is wrong"},
    {"xs1n0g01.png", "the signature's first byte without its high bit"},
    {"xs2n0g01.png", "the signature's second byte a 'Q'"},
    {"xs4n0g01.png", "the signature's fourth byte in lower case"},
    {"xs7n0g01.png", "the signature's seventh byte a space in place of the end-of-file mark"},
};

bool Corrupt(const QString& Name)
{
    return Name.startsWith(QLatin1Char('x'));
}

// The largest difference a file's pixels may have from the reference: 16-bit samples are rounded
// to 8 bits, and a reference that rounds otherwise differs by at most 1.
int Tolerance(const QString& Name)
{
    return Name.chopped(4).endsWith(QStringLiteral("16")) ? 1 : 0;
}

} // namespace

TEST_F(GdiplusTest, EveryPngSuiteFileShowsAsStoredOrWhiteWhenCorrupt)
{
    ASSERT_TRUE(HaveTool(QStringLiteral("vips"))) << "libvips' command-line tool, the reference decoder";
    const QStringList files = SuiteFiles();
    ASSERT_GT(files.size(), corruptFiles.size()) << "no PngSuite in " << SuiteFolder().toStdString();
    for (const auto& [name, reason] : corruptFiles)
        EXPECT_TRUE(files.contains(QString::fromStdString(name))) << name << " is not in the suite";

    for (const QString& name : files) {
        const std::string file = name.toStdString(), path = (SuiteFolder() + QLatin1Char('/') + name).toStdString();
        SCOPED_TRACE(file);
        testing::internal::CaptureStderr();
        GpStatus status = Ok;
        const GpImagePtr image = Load(path, &status);
        QImage surface = WhiteSurface(32, 32);
        if (status == Ok)
            status = DrawStretched(image.get(), surface);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

        if (Corrupt(name)) {
            const auto known = corruptFiles.find(file);
            ASSERT_NE(known, corruptFiles.end()) << "a corrupt file without a reason in the table";
            EXPECT_NE(status, Ok);
            EXPECT_TRUE(AllWhite(surface));
            EXPECT_NE(GdiplusDiagnostics::LastError(), "");
            std::printf("%-14s white    %s\n", file.c_str(), known->second);
            continue;
        }
        const QImage drawn = DrawnAtStoredSize(path, &status);
        ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
        const QImage reference = ReferenceDecode(QStringLiteral("vips"), {QStringLiteral("copy"), QStringLiteral("{in}"),
                                                                          QStringLiteral("{out}")},
                                                 QString::fromStdString(path), QString::fromStdString(Folder() + "/reference.png"));
        ASSERT_FALSE(reference.isNull()) << "vips could not decode it";
        const SurfaceDifference difference = Compare(drawn, OverWhite(reference));
        EXPECT_LE(difference.Largest, Tolerance(name)) << "mean " << difference.Mean;
        std::printf("%-14s shown    largest %d  mean %.4f\n", file.c_str(), difference.Largest, difference.Mean);
    }
}

// The suite's gamma files (g...) carry gamma values from 0.35 to 2.5: each shows its stored
// values, exactly as the suite's own table of every file's stored RGBA gives them (16-bit samples
// rounded to the nearest 8-bit value), whatever its gamma.
TEST_F(GdiplusTest, PngSuiteGammaFilesShowTheirStoredValues)
{
    const QString tables = QStringLiteral(PROJECT1_SHARED "/suites/pngsuite/json");
    const QStringList files = QDir(SuiteFolder()).entryList({QStringLiteral("g*.png")}, QDir::Files, QDir::Name);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        SCOPED_TRACE(name.toStdString());
        QFile table(tables + QLatin1Char('/') + name.chopped(4) + QStringLiteral(".json"));
        ASSERT_TRUE(table.open(QIODevice::ReadOnly)) << table.fileName().toStdString();
        const QJsonArray stored = QJsonDocument::fromJson(table.readAll()).array();
        GpStatus status = Ok;
        const QImage drawn = DrawnAtStoredSize((SuiteFolder() + QLatin1Char('/') + name).toStdString(), &status);
        ASSERT_EQ(status, Ok) << GdiplusDiagnostics::LastError();
        ASSERT_EQ(stored.size(), 4 * drawn.width() * drawn.height());
        const bool sixteen = Tolerance(name) > 0;
        int wrong = 0;
        for (int i = 0; i < stored.size(); i += 4) {
            int rgb[3];
            for (int c = 0; c < 3; ++c) {
                const int value = stored[i + c].toInt();
                rgb[c] = sixteen ? (value * 255 + 32767) / 65535 : value;
            }
            const QRgb pixel = drawn.pixel(i / 4 % drawn.width(), i / 4 / drawn.width());
            wrong += pixel != qRgb(rgb[0], rgb[1], rgb[2]);
        }
        EXPECT_EQ(wrong, 0) << "pixels not as stored";
    }
}

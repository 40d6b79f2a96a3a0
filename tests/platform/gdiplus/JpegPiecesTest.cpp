// A baseline JPEG with restart markers decodes in pieces on several threads: the reference
// encoders' files (cjpeg -restart at several intervals and samplings, jpegtran -restart), at
// every scale, give byte for byte what the decode on one core gives, and what djpeg gives; the
// pieces really ran on threads of their own; damaged files (a byte inverted, restart markers out
// of order, cut short) end as the one-core decode ends. And a file that starts like a JPEG and
// goes on for gibibytes of nothing is read no further than its frame can use.
//
// The decode on one core is the same decoder with the calling thread's affinity narrowed to one
// core, which the pieces take as their number of threads.

#include "GdiplusTesting.h"
#include "JpegFixtures.h"
#include "JpegRequests.h"
#include "ReferenceFiles.h"
#include "ReferenceTools.h"
#include "gdiplus/formats/JpegDecoder.h"
#include "gdiplus/formats/JpegScanFilter.h"
#include "gdiplus/source/ImageFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <cstring>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// The calling thread on one core of those it may run on, while this lives.
class OnOneCore
{
public:
    OnOneCore()
    {
        sched_getaffinity(0, sizeof FSaved, &FSaved);
        cpu_set_t one;
        CPU_ZERO(&one);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &FSaved)) {
                CPU_SET(cpu, &one);
                break;
            }
        sched_setaffinity(0, sizeof one, &one);
    }
    ~OnOneCore() { sched_setaffinity(0, sizeof FSaved, &FSaved); }
    OnOneCore(const OnOneCore&) = delete;
    OnOneCore& operator=(const OnOneCore&) = delete;

private:
    cpu_set_t FSaved;
};

// A source that counts the bytes read through it and the threads that read them.
class WatchedSource final : public ImageSource
{
public:
    explicit WatchedSource(const ImageSource& Inner) : FInner(Inner) {}
    std::int64_t Size() const override { return FInner.Size(); }
    std::int64_t ReadAt(std::int64_t Offset, void* Buffer, std::int64_t Count) const override
    {
        const std::int64_t got = FInner.ReadAt(Offset, Buffer, Count);
        FRead += std::max<std::int64_t>(got, 0);
        const std::lock_guard<std::mutex> held(FLock);
        FThreads.insert(std::this_thread::get_id());
        return got;
    }
    std::int64_t BytesRead() const { return FRead; }
    std::size_t Threads() const
    {
        const std::lock_guard<std::mutex> held(FLock);
        return FThreads.size();
    }

private:
    const ImageSource& FInner;
    mutable std::atomic<std::int64_t> FRead = 0;
    mutable std::mutex FLock;
    mutable std::set<std::thread::id> FThreads;
};

struct Decode
{
    GpStatus Status = Ok;
    QString Explanation;
    QImage Picture;
    std::size_t Threads = 0; // that read the file
};

Decode DecodeAt(const QByteArray& File, int Denominator)
{
    Decode decode;
    const MemoryImageSource memory(File);
    const WatchedSource source(memory);
    QSize stored;
    decode.Status = InspectJpeg(source, stored, decode.Explanation);
    if (decode.Status != Ok)
        return decode;
    const DecodeRequest request = JpegRequestAt(stored, Denominator);
    EXPECT_TRUE(JpegDecodesAt(request, Denominator));
    PictureCollector collector;
    decode.Status = DecodeJpeg(source, request, collector, decode.Explanation);
    if (decode.Status == Ok)
        decode.Picture = collector.Picture;
    decode.Threads = source.Threads();
    return decode;
}

Decode DecodeOnOneCoreAt(const QByteArray& File, int Denominator)
{
    const OnOneCore pinned;
    return DecodeAt(File, Denominator);
}

bool SameBytes(const QImage& A, const QImage& B)
{
    if (A.size() != B.size() || A.format() != B.format())
        return false;
    for (int y = 0; y < A.height(); ++y)
        if (std::memcmp(A.constScanLine(y), B.constScanLine(y), static_cast<std::size_t>(A.width()) * 4) != 0)
            return false;
    return true;
}

// The first row where A and B differ, -1 when none.
int FirstDifferentRow(const QImage& A, const QImage& B)
{
    for (int y = 0; y < std::min(A.height(), B.height()); ++y)
        if (std::memcmp(A.constScanLine(y), B.constScanLine(y), static_cast<std::size_t>(std::min(A.width(), B.width())) * 4) != 0)
            return y;
    return -1;
}

// The source pictures as PPM for cjpeg: photo-like at sizes whose last units are partial.
class Sources
{
public:
    static const Sources& Get()
    {
        static const Sources sources;
        return sources;
    }
    std::map<QString, QString> Paths;
    QString Folder;

private:
    Sources()
    {
        Folder = FFolder.path();
        const std::pair<const char*, QSize> pictures[] = {{"photo", {2001, 1203}}, {"tall", {1203, 2013}}};
        for (const auto& [name, size] : pictures) {
            const QString path = FFolder.filePath(QString::fromLatin1(name) + QStringLiteral(".ppm"));
            PhotoLikePicture(size.width(), size.height()).save(path, "PPM");
            Paths[QString::fromLatin1(name)] = path;
        }
    }
    QTemporaryDir FFolder;
};

struct PieceCase
{
    const char* Name;
    std::vector<ToolRun> Runs;
    bool Split = true; // whether its restart markers let it decode in pieces
};

void PrintTo(const PieceCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

ToolRun Cjpeg(QStringList Options, const QString& Source = QStringLiteral("{photo}"))
{
    return {QStringLiteral("cjpeg"), Options << QStringLiteral("-outfile") << QStringLiteral("{out}") << Source};
}

ToolRun Jpegtran(QStringList Options)
{
    return {QStringLiteral("jpegtran"), Options << QStringLiteral("-outfile") << QStringLiteral("{out}") << QStringLiteral("{previous}")};
}

const PieceCase PieceCases[] = {
    {"every_row_420", {Cjpeg({"-restart", "1"})}},
    {"four_units_420", {Cjpeg({"-restart", "4B"})}}, // 126 units a row: a piece's edge every second row
    {"every_unit_420", {Cjpeg({"-restart", "1B"})}},
    {"three_units_444", {Cjpeg({"-sample", "1x1", "-restart", "3B"})}},
    {"every_row_422", {Cjpeg({"-sample", "2x1", "-restart", "1"})}},
    {"every_row_440", {Cjpeg({"-sample", "1x2", "-restart", "1"})}},
    {"two_units_411", {Cjpeg({"-sample", "4x1", "-restart", "2B"})}},
    {"tall_every_row_420", {Cjpeg({"-restart", "1"}, QStringLiteral("{tall}"))}},
    {"five_units_grey", {Cjpeg({"-grayscale", "-restart", "5B"})}},
    {"every_row_rgb", {Cjpeg({"-rgb", "-restart", "1"})}},
    {"optimised_every_row", {Cjpeg({"-optimize", "-quality", "95", "-restart", "1"})}},
    {"jpegtran_two_rows", {Cjpeg({"-quality", "85"}), Jpegtran({"-restart", "2"})}},
    {"jpegtran_seven_units", {Cjpeg({"-quality", "85"}), Jpegtran({"-restart", "7B"})}},
    // An interval of 997 units starts a row only every 997th row: one piece, one thread.
    {"interval_longer_than_the_picture", {Cjpeg({"-restart", "997B"})}, false},
    {"progressive_with_restarts", {Cjpeg({"-progressive", "-restart", "1"})}, false},
    {"no_restarts", {Cjpeg({})}, false},
};

QByteArray Written(const PieceCase& Case)
{
    const QString out = Sources::Get().Folder + QStringLiteral("/") + QString::fromLatin1(Case.Name) + QStringLiteral(".jpg");
    QString output;
    if (!RunChain(Case.Runs, Sources::Get().Paths, out, &output)) {
        ADD_FAILURE() << qPrintable(output);
        return {};
    }
    QFile file(out);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class EveryPieceCase : public GdiplusTest, public testing::WithParamInterface<PieceCase>
{
};

TEST_P(EveryPieceCase, InPiecesIsTheOneCoreDecodeAndDjpegsAtEveryScale)
{
    ASSERT_GE(std::thread::hardware_concurrency(), 2u) << "the pieces need two cores";
    const PieceCase& param = GetParam();
    const QByteArray file = Written(param);
    ASSERT_FALSE(file.isEmpty());
    const QString path = Sources::Get().Folder + QStringLiteral("/") + QString::fromLatin1(param.Name) + QStringLiteral(".jpg");
    for (const int denominator : {1, 2, 4, 8}) {
        SCOPED_TRACE(denominator);
        const Decode pieces = DecodeAt(file, denominator);
        const Decode oneCore = DecodeOnOneCoreAt(file, denominator);
        ASSERT_EQ(pieces.Status, Ok) << qPrintable(pieces.Explanation);
        ASSERT_EQ(oneCore.Status, Ok) << qPrintable(oneCore.Explanation);
        EXPECT_EQ(oneCore.Threads, 1u);
        // The pieces read the file on threads of their own (which of them takes which piece is
        // the scheduler's affair).
        EXPECT_EQ(pieces.Threads >= 2, param.Split) << pieces.Threads << " threads read the file";
        EXPECT_TRUE(SameBytes(pieces.Picture, oneCore.Picture))
            << "first different row " << FirstDifferentRow(pieces.Picture, oneCore.Picture);
        // djpeg decodes with the same library at the same scale: the same levels.
        const QString out = path + QStringLiteral(".%1.ppm").arg(denominator);
        const QImage reference = ReferenceDecode(
            QStringLiteral("djpeg"), {"-scale", QStringLiteral("1/%1").arg(denominator), "-ppm", "-outfile", "{out}", "{in}"},
            path, out);
        ASSERT_FALSE(reference.isNull());
        const SurfaceDifference difference = Compare(pieces.Picture, reference.convertToFormat(QImage::Format_RGB32));
        EXPECT_EQ(difference.Largest, 0) << "mean " << difference.Mean;
    }
}

INSTANTIATE_TEST_SUITE_P(JpegPieces, EveryPieceCase, testing::ValuesIn(PieceCases),
                         [](const testing::TestParamInfo<PieceCase>& Info) { return std::string(Info.param.Name); });

// CMYK with restart markers, which no reference encoder here writes from a picture: its rows are
// turned into RGB in each piece as on one core.
TEST_F(GdiplusTest, CmykInPiecesIsTheOneCoreDecode)
{
    JpegRecipe recipe;
    recipe.Kind = JpegRecipe::Colour::Cmyk;
    recipe.LumaHorizontal = recipe.LumaVertical = 1;
    recipe.RestartInterval = 9;
    const QByteArray file = MakeJpeg(PhotoLikePicture(2001, 1301), recipe);
    ASSERT_FALSE(file.isEmpty());
    for (const int denominator : {1, 8}) {
        const Decode pieces = DecodeAt(file, denominator);
        const Decode oneCore = DecodeOnOneCoreAt(file, denominator);
        ASSERT_EQ(pieces.Status, Ok) << qPrintable(pieces.Explanation);
        EXPECT_GE(pieces.Threads, 2u);
        EXPECT_TRUE(SameBytes(pieces.Picture, oneCore.Picture));
    }
}

// What follows the end of a file is no part of its picture, whatever it holds: a phone's photo
// with a video after it, here bytes that look like a great many restart markers, still decodes in
// pieces, as on one core.
TEST_F(GdiplusTest, BytesAfterTheEndAreNoPartOfThePieces)
{
    const PieceCase written{"with_a_tail", {Cjpeg({"-restart", "1"})}};
    QByteArray file = Written(written);
    ASSERT_FALSE(file.isEmpty());
    // Longer than the file: the survey's stretches past the end hold nothing else.
    const qsizetype picture = file.size();
    while (file.size() < 4 * picture)
        file += QByteArray("\xFF\xD0\x12\xFF\xD7", 5);
    for (const int denominator : {1, 8}) {
        const Decode pieces = DecodeAt(file, denominator);
        const Decode oneCore = DecodeOnOneCoreAt(file, denominator);
        ASSERT_EQ(pieces.Status, Ok) << qPrintable(pieces.Explanation);
        EXPECT_GE(pieces.Threads, 2u);
        EXPECT_TRUE(SameBytes(pieces.Picture, oneCore.Picture));
    }
}

// The offsets of the restart markers of File's one scan: every FF D0 to FF D7 past the scan
// header (entropy-coded data holds no other FF but stuffed ones, FF 00).
std::vector<std::int64_t> RestartMarkers(const QByteArray& File)
{
    const auto byte = [&](qsizetype At) { return static_cast<unsigned char>(File[At]); };
    const qsizetype scan = File.indexOf(QByteArray("\xFF\xDA", 2));
    std::vector<std::int64_t> restarts;
    if (scan < 0)
        return restarts;
    for (qsizetype at = scan + 2 + (byte(scan + 2) << 8 | byte(scan + 3)); at + 1 < File.size(); ++at)
        if (byte(at) == 0xFF && byte(at + 1) >= 0xD0 && byte(at + 1) <= 0xD7)
            restarts.push_back(at);
    return restarts;
}

struct DamageCase
{
    const char* Name;
    QByteArray (*Damage)(QByteArray File, const std::vector<std::int64_t>& Restarts);
};

void PrintTo(const DamageCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const DamageCase DamageCases[] = {
    {"byte_inverted_in_the_middle",
     [](QByteArray File, const std::vector<std::int64_t>& Restarts) {
         const qsizetype at = Restarts[Restarts.size() / 2] + 7;
         File[at] = static_cast<char>(~File[at]);
         return File;
     }},
    {"bytes_inverted_in_two_pieces",
     [](QByteArray File, const std::vector<std::int64_t>& Restarts) {
         for (const std::size_t i : {Restarts.size() / 3, Restarts.size() * 3 / 4}) {
             const qsizetype at = Restarts[i] + 5;
             File[at] = static_cast<char>(File[at] ^ 0x5A);
         }
         return File;
     }},
    {"restart_marker_out_of_order",
     [](QByteArray File, const std::vector<std::int64_t>& Restarts) {
         const qsizetype at = Restarts[Restarts.size() / 2] + 1;
         File[at] = static_cast<char>(0xD0 + ((static_cast<unsigned char>(File[at]) - 0xD0 + 3) & 7));
         return File;
     }},
    {"restart_marker_missing",
     [](QByteArray File, const std::vector<std::int64_t>& Restarts) {
         return File.remove(Restarts[Restarts.size() / 2], 2);
     }},
    {"cut_in_the_middle",
     [](QByteArray File, const std::vector<std::int64_t>& Restarts) { return File.left(Restarts[Restarts.size() / 2] + 40); }},
    {"no_end_marker", [](QByteArray File, const std::vector<std::int64_t>&) { return File.left(File.size() - 2); }},
    {"bytes_after_the_last_interval",
     [](QByteArray File, const std::vector<std::int64_t>&) { return File.insert(File.size() - 2, QByteArray(5, '\x3C')); }},
    {"a_marker_after_the_scan",
     [](QByteArray File, const std::vector<std::int64_t>&) {
         return File.insert(File.size() - 2, QByteArray("\xFF\xFE\x00\x05hi!", 7));
     }},
};

class EveryDamagedPieceCase : public GdiplusTest, public testing::WithParamInterface<DamageCase>
{
};

TEST_P(EveryDamagedPieceCase, EndsAsTheOneCoreDecodeEnds)
{
    const PieceCase whole{"damage_source", {Cjpeg({"-restart", "1"})}};
    const QByteArray file = Written(whole);
    ASSERT_FALSE(file.isEmpty());
    const std::vector<std::int64_t> restarts = RestartMarkers(file);
    ASSERT_GT(restarts.size(), 10u);
    const QByteArray damaged = GetParam().Damage(file, restarts);
    for (const int denominator : {1, 8}) {
        SCOPED_TRACE(denominator);
        const Decode pieces = DecodeAt(damaged, denominator);
        const Decode oneCore = DecodeOnOneCoreAt(damaged, denominator);
        EXPECT_EQ(pieces.Status, oneCore.Status) << qPrintable(pieces.Explanation) << " / " << qPrintable(oneCore.Explanation);
        EXPECT_EQ(pieces.Explanation.isEmpty(), oneCore.Explanation.isEmpty());
        EXPECT_TRUE(SameBytes(pieces.Picture, oneCore.Picture));
    }
}

INSTANTIATE_TEST_SUITE_P(JpegPieces, EveryDamagedPieceCase, testing::ValuesIn(DamageCases),
                         [](const testing::TestParamInfo<DamageCase>& Info) { return std::string(Info.param.Name); });

// ---- A file of gibibytes that holds nothing after its first bytes ----

constexpr std::int64_t SparseBytes = std::int64_t{4} << 30;

struct SparseCase
{
    const char* Name;
    std::vector<ToolRun> Runs;
    double Kept; // the share of the written file kept before the nothing
};

void PrintTo(const SparseCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const SparseCase SparseCases[] = {
    {"baseline_cut_in_its_scan", {Cjpeg({})}, 0.5},
    {"restarts_cut_in_its_scan", {Cjpeg({"-restart", "1"})}, 0.5},
    {"progressive_cut_in_its_scans", {Cjpeg({"-progressive"})}, 0.5},
    {"cut_in_its_headers", {Cjpeg({})}, 0.001},
};

class EverySparseCase : public GdiplusTest, public testing::WithParamInterface<SparseCase>
{
};

// The file: the written one cut, then zeros to 4 GiB that were never written (a sparse file).
// Its frame's blocks bound what can be read: every scan's data, at its longest, and a chunk of
// the file besides for the reads in flight.
TEST_P(EverySparseCase, IsReadNoFurtherThanItsFrameCanUse)
{
    const PieceCase written{GetParam().Name, GetParam().Runs};
    const QByteArray file = Written(written);
    ASSERT_FALSE(file.isEmpty());
    const QByteArray head = file.left(static_cast<qsizetype>(file.size() * GetParam().Kept) + 2);
    const QString path = Sources::Get().Folder + QStringLiteral("/sparse-") + QString::fromLatin1(GetParam().Name);
    {
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ASSERT_GE(descriptor, 0);
        ASSERT_EQ(::write(descriptor, head.constData(), static_cast<std::size_t>(head.size())), head.size());
        ASSERT_EQ(::ftruncate(descriptor, SparseBytes), 0);
        ::close(descriptor);
    }
    std::shared_ptr<const ImageSource> opened;
    QString explanation;
    ASSERT_EQ(OpenImageFile(path, opened, explanation), Ok);
    ASSERT_EQ(opened->Size(), SparseBytes);
    const WatchedSource source(*opened);

    QSize stored;
    const GpStatus inspected = InspectJpeg(source, stored, explanation);
    GpStatus decoded = inspected;
    if (inspected == Ok) {
        PictureCollector collector;
        decoded = DecodeJpeg(source, JpegRequestAt(stored, 8), collector, explanation);
    }
    EXPECT_NE(decoded, Ok);
    EXPECT_FALSE(explanation.isEmpty());
    // 2001 x 1203 at 4:2:0: 126 x 76 units of six blocks; a progressive file has ten scans here.
    const std::int64_t blocks = 126 * 76 * 6;
    const std::int64_t scans = std::string_view(GetParam().Name).starts_with("progressive") ? 10 : 1;
    const std::int64_t bound = file.size() + scans * JpegScanFilter::LongestScanData(blocks, false) + (std::int64_t{3} << 20);
    // Walked (for several scans, or for the pieces) and decoded: twice at most.
    EXPECT_LE(source.BytesRead(), 2 * bound) << explanation.toStdString();
    QFile::remove(path);
}

INSTANTIATE_TEST_SUITE_P(JpegPieces, EverySparseCase, testing::ValuesIn(SparseCases),
                         [](const testing::TestParamInfo<SparseCase>& Info) { return std::string(Info.param.Name); });

} // namespace

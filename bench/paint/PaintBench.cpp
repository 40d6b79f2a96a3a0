// What one paint of the picture panel costs, beside what others take for the same picture.
//
// For each picture (the sample, a 6000 x 4000 baseline JPEG, the same as a progressive JPEG, the
// same as a PNG; see PaintPictures.h):
//   project1             one whole paint of a real 320 x 240 TMyPanel with its mosaic on: read
//                        the file, decode, fresh white surface, draw, mosaic, copy. The panel's
//                        widget is rendered into a 320 x 240 image, so the paint runs as on the
//                        screen and its copy lands in that image as it would in the window's
//                        backing store; only the X server's share of showing it is left out.
//   vips_thumbnail       libvips' vips_thumbnail of the file to 320 x 240 (VIPS_SIZE_FORCE), on
//                        one worker thread, without its operation cache, pixels written out.
//   qt_decode_smooth     Qt's QImageReader decoding the whole picture, then QImage::scaled with
//                        Qt::SmoothTransformation to 320 x 240.
//   turbojpeg_1_N        (JPEG) tjDecompress2 of the bytes in memory into BGRX at the scale the
//                        paint decodes at (1/8 for the large pictures): the entropy decoder's
//                        floor. The _fastupsample and _fastdct rows add those flags. Their
//                        labels say how far the decode, drawn into 320 x 240 as the paint
//                        draws it, strays from the full decode smoothly scaled (max and mean,
//                        in levels).
// And, for a file made to cost, an 8192 x 8192 grey progressive JPEG of 496 scans (every AC
// coefficient band sent in eight bit planes): project1 paints it (at 1/8, from its 8 DC scans),
// decode_1_4 is the JPEG decoder asked for it at 1/4, which must refuse it at once.
// And, for the sample, the paint taken apart: load_and_decode (read the file, read its header,
// decode at the paint's scale) against surface_draw (fresh white surface, the decoded rows drawn
// into it through the draw's sink, as the decoder gives them), mosaic, copy, and the three
// together.
//
// Every row is timed by the wall clock: libvips works on a thread of its own. Run it on one
// core, for example
//   taskset -c 13 PaintBench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

// libvips first: its GLib headers name members "signals", which Qt defines as a keyword.
#include <vips/vips.h>

#include "gdiplus/DecodeOptions.h"
#include "gdiplus/drawing/DrawSink.h"
#include "gdiplus/GdiPlus.h"
#include "gdiplus/GdiPlusDiagnostics.h"
#include "gdiplus/formats/ImageDecoder.h"
#include "gdiplus/source/ImageFile.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/formats/JpegDecoder.h"
#include "JpegFixtures.h"
#include "JpegRequests.h"
#include "MyPanelTestPeer.h"
#include "PaintPictures.h"
#include "PictureChecks.h"

#include <QApplication>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int PanelWidth = 320;
constexpr int PanelHeight = 240;
const TRect MosaicArea{40, 60, 160, 150};
constexpr int MosaicBlock = 10;

enum class Which { Sample, Baseline, Progressive, Png, ManyScans };
constexpr Which AllPictures[] = {Which::Sample, Which::Baseline, Which::Progressive, Which::Png};

// A smooth grey 8192 x 8192 picture as a progressive JPEG of 8 x (1 + 61) = 496 scans.
PaintPicture WriteManyScansPicture(const std::string& Folder)
{
    JpegRecipe recipe;
    recipe.Kind = JpegRecipe::Colour::Grey;
    recipe.LumaHorizontal = recipe.LumaVertical = 1;
    recipe.Progressive = true;
    recipe.Scans = SuccessiveApproximationScans(1, 8, 61);
    const PaintPicture made{"many_scans_8192x8192_jpeg", Folder + "/many_scans.jpg", true};
    const QByteArray file = MakeJpegRows(8192, 8192, recipe, [](int Y, unsigned char* Row) {
        for (int x = 0; x < 8192; ++x)
            Row[3 * x] = Row[3 * x + 1] = Row[3 * x + 2] = static_cast<unsigned char>((x / 64 + Y / 32) % 200 + 20);
    });
    return WriteBenchFile(made.Path, file) ? made : PaintPicture{};
}

// The large pictures are made on first use, so that listing the benchmarks, or running only the
// sample's, costs nothing.
const PaintPicture& Picture(Which Picture)
{
    static const PaintPicture sample{"sample_600x400_jpeg", SamplePicturePath(), true};
    if (Picture == Which::Sample)
        return sample;
    static QTemporaryDir folder;
    if (Picture == Which::ManyScans) {
        static const PaintPicture manyScans = WriteManyScansPicture(folder.path().toStdString());
        if (manyScans.Path.empty()) {
            std::fprintf(stderr, "could not write the picture of many scans into %s\n", qPrintable(folder.path()));
            std::exit(1);
        }
        return manyScans;
    }
    static const std::vector<PaintPicture> pictures = WritePaintPictures(folder.path().toStdString());
    if (pictures.empty()) {
        std::fprintf(stderr, "could not write the pictures into %s\n", qPrintable(folder.path()));
        std::exit(1);
    }
    return pictures[static_cast<std::size_t>(Picture)];
}

const char* NameOf(Which Picture)
{
    switch (Picture) {
    case Which::Sample: return "sample_600x400_jpeg";
    case Which::Baseline: return "baseline_6000x4000_jpeg";
    case Which::Progressive: return "progressive_6000x4000_jpeg";
    case Which::Png: return "6000x4000_png";
    case Which::ManyScans: return "many_scans_8192x8192_jpeg";
    }
    return "?";
}

QByteArray FileBytes(const std::string& Path)
{
    QFile file(QString::fromStdString(Path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// What a draw does after the decode: Decoded, a Stored sized picture as its decoder gave it, goes
// through the draw's sink into the whole of Surface, a row at a time as the decoder gives it.
GpStatus DrawDecoded(const QImage& Decoded, QSize Stored, QImage& Surface)
{
    const DeviceContext context{&Surface, nullptr};
    DeviceShape shape;
    QString explanation;
    if (const GpStatus status = ShapeOf(context, shape, explanation); status != Ok)
        return status;
    DrawSink sink(shape, DecodeRequest{Stored, QRect(QPoint(0, 0), Stored), Surface.size()}, Surface.rect());
    if (const GpStatus status = sink.Begin(Decoded.size(), false, 0, explanation); status != Ok)
        return status;
    for (int y = 0; y < Decoded.height(); ++y)
        sink.Row(y, reinterpret_cast<const std::uint32_t*>(Decoded.constScanLine(y)));
    return sink.Finish(context, explanation);
}

// ---------------------------------------------------------------------------------------------
// Project1

void BM_Project1Paint(benchmark::State& state, Which Which)
{
    const PaintPicture& picture = Picture(Which);
    TMyPanel panel(nullptr);
    panel.SetBounds(0, 0, PanelWidth, PanelHeight);
    panel.SetColor(clWhite);
    panel.SetImageFilePath(QString::fromStdString(picture.Path));
    panel.SetMosaicSize(MosaicBlock);
    panel.SetMosaicRect(MosaicArea);
    QImage window(PanelWidth, PanelHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        panel.Widget()->render(&window);
        benchmark::DoNotOptimize(window.constBits());
        benchmark::ClobberMemory();
    }
    if (!GdiplusDiagnostics::LastError().empty() || AllWhite(window))
        state.SkipWithError(("the panel painted no picture: " + GdiplusDiagnostics::LastError()).c_str());
}

// ---------------------------------------------------------------------------------------------
// Peers

void BM_VipsThumbnail(benchmark::State& state, Which Which)
{
    const PaintPicture& picture = Picture(Which);
    for (auto _ : state) {
        VipsImage* thumbnail = nullptr;
        if (vips_thumbnail(picture.Path.c_str(), &thumbnail, PanelWidth, "height", PanelHeight, "size",
                           VIPS_SIZE_FORCE, nullptr) != 0) {
            state.SkipWithError(vips_error_buffer());
            vips_error_clear();
            break;
        }
        std::size_t size = 0;
        void* pixels = vips_image_write_to_memory(thumbnail, &size);
        benchmark::DoNotOptimize(pixels);
        g_free(pixels);
        g_object_unref(thumbnail);
        if (!pixels || size == 0) {
            state.SkipWithError("vips wrote no pixels");
            break;
        }
    }
}

void BM_QtDecodeThenSmoothScale(benchmark::State& state, Which Which)
{
    const PaintPicture& picture = Picture(Which);
    for (auto _ : state) {
        QImageReader reader(QString::fromStdString(picture.Path));
        const QImage decoded = reader.read();
        const QImage scaled = decoded.scaled(PanelWidth, PanelHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (scaled.isNull()) {
            state.SkipWithError(qPrintable(reader.errorString()));
            break;
        }
        benchmark::DoNotOptimize(scaled.constBits());
    }
}

// The full decode by Qt's reader smoothly scaled to the panel: what the tests hold a draw to.
const QImage& ReferencePanelPicture(Which Which)
{
    static QImage references[std::size(AllPictures)];
    QImage& reference = references[static_cast<std::size_t>(Which)];
    if (reference.isNull())
        reference = QImage(QString::fromStdString(Picture(Which).Path))
                        .convertToFormat(QImage::Format_RGB32)
                        .scaled(PanelWidth, PanelHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return reference;
}

void BM_TurboJpegDecode(benchmark::State& state, Which Which, int Flags)
{
    const QByteArray jpeg = FileBytes(Picture(Which).Path);
    const std::unique_ptr<void, int (*)(tjhandle)> handle(tjInitDecompress(), tjDestroy);
    int width = 0, height = 0, subsampling = 0, colourSpace = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(jpeg.constData());
    const auto size = static_cast<unsigned long>(jpeg.size());
    if (!handle || tjDecompressHeader3(handle.get(), bytes, size, &width, &height, &subsampling, &colourSpace) != 0) {
        state.SkipWithError("not a JPEG TurboJPEG reads");
        return;
    }
    const tjscalingfactor factor{1, JpegScaleDenominator(QSize(width, height), QSize(PanelWidth, PanelHeight))};
    QImage decoded(TJSCALED(width, factor), TJSCALED(height, factor), QImage::Format_RGB32);
    for (auto _ : state) {
        if (tjDecompress2(handle.get(), bytes, size, decoded.bits(), decoded.width(),
                          static_cast<int>(decoded.bytesPerLine()), decoded.height(), TJPF_BGRX, Flags) != 0) {
            state.SkipWithError(tjGetErrorStr2(handle.get()));
            return;
        }
        benchmark::DoNotOptimize(decoded.constBits());
        benchmark::ClobberMemory();
    }

    // How the decode looks once drawn into the panel, against the full decode smoothly scaled.
    decoded = decoded.convertToFormat(QImage::Format_RGB32); // sets the fourth byte that BGRX leaves
    QImage shown(PanelWidth, PanelHeight, QImage::Format_RGB32);
    shown.fill(Qt::white);
    if (DrawDecoded(decoded, QSize(width, height), shown) != Ok) {
        state.SkipWithError("the decode does not draw");
        return;
    }
    const QImage& reference = ReferencePanelPicture(Which);
    int largest = 0;
    double sum = 0;
    for (int y = 0; y < PanelHeight; ++y)
        for (int x = 0; x < PanelWidth; ++x) {
            const QRgb a = shown.pixel(x, y), b = reference.pixel(x, y);
            for (const int difference : {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)}) {
                largest = std::max(largest, std::abs(difference));
                sum += std::abs(difference);
            }
        }
    char label[96];
    std::snprintf(label, sizeof label, "1/%d %dx%d max_diff=%d mean_diff=%.2f", factor.denom, decoded.width(),
                  decoded.height(), largest, sum / (3.0 * PanelWidth * PanelHeight));
    state.SetLabel(label);
}

// The JPEG decoder asked for the picture of many scans at 1/4, where it decodes every scan: the
// walk over the file that counts them must refuse it at once.
void BM_ManyScansDecodeAtAQuarter(benchmark::State& state)
{
    const MemoryImageSource file(FileBytes(Picture(Which::ManyScans).Path));
    const DecodeRequest quarter = JpegRequestAt(QSize(8192, 8192), 4);
    for (auto _ : state) {
        PictureCollector picture;
        QString explanation;
        if (DecodeJpeg(file, quarter, picture, explanation) != ValueOverflow) {
            state.SkipWithError("the decode of 496 scans at 1/4 was not refused");
            break;
        }
        benchmark::DoNotOptimize(picture);
    }
}

// ---------------------------------------------------------------------------------------------
// The sample's paint taken apart

// The sample decoded as for the panel, whole, at the scale the paint's decode picks.
struct DecodedSample
{
    QImage Picture;
    QSize Stored;
};

GpStatus DecodeSample(const QString& Path, DecodedSample& Decoded, QString& Explanation)
{
    std::shared_ptr<const ImageSource> source;
    EncodedImage encoded;
    if (const GpStatus status = OpenImageFile(Path, source, Explanation); status != Ok)
        return status;
    if (const GpStatus status = InspectImage(std::move(source), encoded, Explanation); status != Ok)
        return status;
    PictureCollector collector;
    const DecodeRequest request{encoded.Size, QRect(QPoint(0, 0), encoded.Size), QSize(PanelWidth, PanelHeight)};
    if (const GpStatus status = DecodeImage(encoded, request, collector, Explanation); status != Ok)
        return status;
    Decoded.Picture = std::move(collector.Picture);
    Decoded.Stored = encoded.Size;
    return Ok;
}

const DecodedSample& SampleDecoded()
{
    static const DecodedSample decoded = [] {
        DecodedSample made;
        QString explanation;
        if (DecodeSample(QString::fromStdString(SamplePicturePath()), made, explanation) != Ok)
            std::fprintf(stderr, "the sample does not decode: %s\n", qPrintable(explanation));
        return made;
    }();
    return decoded;
}

void BM_SampleLoadAndDecode(benchmark::State& state)
{
    const QString path = QString::fromStdString(SamplePicturePath());
    for (auto _ : state) {
        DecodedSample decoded;
        QString explanation;
        if (DecodeSample(path, decoded, explanation) != Ok) {
            state.SkipWithError(qPrintable(explanation));
            break;
        }
        benchmark::DoNotOptimize(decoded.Picture.constBits());
    }
}

// A fresh white surface of the panel's size with the decoded sample's rows drawn into it through
// the draw's sink, as the paint does once the decoder gives them.
void SurfaceAndDraw(TBitmap& Surface)
{
    Surface.SetSize(PanelWidth, PanelHeight);
    const DecodedSample& decoded = SampleDecoded();
    DrawDecoded(decoded.Picture, decoded.Stored, *Surface.Canvas()->Handle()->Surface);
}

void CopyOnto(QImage& Window, const TBitmap& Surface)
{
    QPainter painter(&Window);
    painter.drawImage(0, 0, Surface.Image());
}

void BM_SampleSurfaceAndDraw(benchmark::State& state)
{
    for (auto _ : state) {
        TBitmap surface;
        SurfaceAndDraw(surface);
        benchmark::DoNotOptimize(surface.ScanLine(0));
    }
}

void BM_SampleMosaic(benchmark::State& state)
{
    TBitmap surface;
    SurfaceAndDraw(surface);
    for (auto _ : state) {
        TMyPanelTestPeer::ApplyMosaic(&surface, MosaicArea, MosaicBlock);
        benchmark::ClobberMemory();
    }
}

void BM_SampleCopy(benchmark::State& state)
{
    TBitmap surface;
    SurfaceAndDraw(surface);
    QImage window(PanelWidth, PanelHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        CopyOnto(window, surface);
        benchmark::DoNotOptimize(window.constBits());
    }
}

void BM_SampleDrawMosaicCopy(benchmark::State& state)
{
    QImage window(PanelWidth, PanelHeight, QImage::Format_RGB32);
    for (auto _ : state) {
        TBitmap surface;
        SurfaceAndDraw(surface);
        TMyPanelTestPeer::ApplyMosaic(&surface, MosaicArea, MosaicBlock);
        CopyOnto(window, surface);
        benchmark::DoNotOptimize(window.constBits());
    }
}

void RegisterAll()
{
    for (const Which which : AllPictures) {
        const std::string prefix = std::string("paint/") + NameOf(which) + "/";
        const auto add = [&](const std::string& Name, auto Function) {
            benchmark::RegisterBenchmark((prefix + Name).c_str(), Function)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        };
        add("project1", [which](benchmark::State& s) { BM_Project1Paint(s, which); });
        add("vips_thumbnail", [which](benchmark::State& s) { BM_VipsThumbnail(s, which); });
        add("qt_decode_smooth", [which](benchmark::State& s) { BM_QtDecodeThenSmoothScale(s, which); });
        if (which == Which::Png)
            continue;
        const int denominator = which == Which::Sample ? 1 : 8;
        const std::string turbo = "turbojpeg_1_" + std::to_string(denominator);
        add(turbo, [which](benchmark::State& s) { BM_TurboJpegDecode(s, which, 0); });
        add(turbo + "_fastupsample",
            [which](benchmark::State& s) { BM_TurboJpegDecode(s, which, TJFLAG_FASTUPSAMPLE); });
        add(turbo + "_fastdct", [which](benchmark::State& s) { BM_TurboJpegDecode(s, which, TJFLAG_FASTDCT); });
    }
    const std::string manyScans = std::string("paint/") + NameOf(Which::ManyScans) + "/";
    benchmark::RegisterBenchmark((manyScans + "project1").c_str(),
                                 [](benchmark::State& s) { BM_Project1Paint(s, Which::ManyScans); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((manyScans + "decode_1_4").c_str(), BM_ManyScansDecodeAtAQuarter)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    const auto part = [](const char* Name, void (*Function)(benchmark::State&)) {
        benchmark::RegisterBenchmark((std::string("sample_parts/") + Name).c_str(), Function)
            ->Unit(benchmark::kMicrosecond)
            ->UseRealTime();
    };
    part("load_and_decode", BM_SampleLoadAndDecode);
    part("surface_draw", BM_SampleSurfaceAndDraw);
    part("mosaic", BM_SampleMosaic);
    part("copy", BM_SampleCopy);
    part("draw_mosaic_copy", BM_SampleDrawMosaicCopy);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (VIPS_INIT(argv[0]) != 0) {
        std::fprintf(stderr, "libvips does not start: %s\n", vips_error_buffer());
        return 1;
    }
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    const GdiplusSession gdiplus;
    // Each paint waits for its picture, however long its decode takes: that is what is measured.
    GdiplusDecodeOptions::SetPaintPatience(std::chrono::hours(1));

    RegisterAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    vips_shutdown();
    return 0;
}

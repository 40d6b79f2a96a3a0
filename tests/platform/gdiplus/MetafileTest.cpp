// Metafiles written record by record, each drawn through the imaging calls and compared with the
// same picture drawn by QPainter directly; the size each kind reports; damaged files white; and
// public files from other projects against the pictures they showed when first looked at.

#include "GdiplusTesting.h"
#include "MetafileWriter.h"

#include <QDir>
#include <QFile>
#include <QPainterPath>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

using metafile::EmfWriter;
using metafile::FloatBits;
using metafile::Font;
using metafile::Polygon16;
using metafile::Rgb;
using metafile::StretchDib;
using metafile::TextOut;
using metafile::WmfWriter;

namespace {

// EMF record types and WMF functions the cases use.
enum : std::uint32_t {
    EmrPolyPolygon16 = 91, EmrSetWindowExt = 9, EmrSetWindowOrg = 10, EmrSetViewportExt = 11,
    EmrSetViewportOrg = 12, EmrSetMapMode = 17, EmrSetBkMode = 18, EmrSetPolyFillMode = 19, EmrSetRop2 = 20,
    EmrSetTextAlign = 22, EmrSetTextColor = 24, EmrSetBkColor = 25, EmrMoveTo = 27, EmrExcludeClipRect = 29,
    EmrIntersectClipRect = 30, EmrSaveDc = 33, EmrRestoreDc = 34, EmrSetWorldTransform = 35, EmrSelectObject = 37,
    EmrCreatePen = 38, EmrCreateBrush = 39, EmrRectangle = 43, EmrLineTo = 54, EmrBeginPath = 59, EmrEndPath = 60,
    EmrCloseFigure = 61, EmrFillPath = 62, EmrStretchDiBits = 81, EmrCreateFont = 82, EmrExtTextOutW = 84,
    EmrPolygon16 = 86, EmrCreateDibPatternBrush = 94,
};
constexpr std::int64_t NullPen = 0x80000008;

// A 100 x 100 pixel picture of a device of one pixel a millimetre, drawn onto 100 x 100 pixels.
EmfWriter Emf()
{
    EmfWriter emf(QRect(QPoint(0, 0), QPoint(10000, 10000)), QSize(100, 100), QSize(100, 100));
    emf.Record(EmrSelectObject, {NullPen});
    return emf;
}

EmfWriter& SolidBrush(EmfWriter& Emf, std::uint32_t Color, std::int64_t Index = 1)
{
    return Emf.Record(EmrCreateBrush, {Index, 0, Color, 0}).Record(EmrSelectObject, {Index});
}

QImage Reference(const std::function<void(QPainter&)>& Paint)
{
    QImage surface = WhiteSurface(100, 100);
    QPainter painter(&surface);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    Paint(painter);
    return surface;
}

struct DrawnCase
{
    const char* Name;
    std::function<QByteArray()> File;
    std::function<void(QPainter&)> Paint;
};

void PrintTo(const DrawnCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const QColor red(255, 0, 0), blue(0, 0, 255);

const DrawnCase drawnCases[] = {
    {"MmTextRectangle",
     [] {
         EmfWriter emf = Emf();
         return SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrRectangle, {10, 10, 50, 40}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 40, 30), red); }},
    {"AnisotropicWindowOntoViewport",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0))
             .Record(EmrSetMapMode, {8})
             .Record(EmrSetWindowOrg, {500, 500})
             .Record(EmrSetWindowExt, {1000, 2000})
             .Record(EmrSetViewportOrg, {10, 10})
             .Record(EmrSetViewportExt, {80, 80});
         return emf.Record(EmrRectangle, {500, 500, 1000, 1500}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 40, 40), red); }},
    {"IsotropicKeepsTheAspect",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0))
             .Record(EmrSetMapMode, {7})
             .Record(EmrSetWindowExt, {100, 200})
             .Record(EmrSetViewportExt, {100, 100});
         return emf.Record(EmrRectangle, {0, 0, 100, 100}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(0, 0, 50, 50), red); }},
    {"LoMetricTurnsTheYAxisUp",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrSetMapMode, {2});
         return emf.Record(EmrRectangle, {100, -100, 500, -300}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 40, 20), red); }},
    {"HiEnglishInThousandthsOfAnInch",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrSetMapMode, {5});
         // 1000 units: an inch, 25.4 pixels here.
         return emf.Record(EmrRectangle, {0, 0, 1000, -1000}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(0, 0, 25.4, 25.4), red); }},
    {"WorldTransformScalesAndMoves",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0))
             .Record(EmrSetWorldTransform,
                     {FloatBits(2), 0, 0, FloatBits(1.5f), FloatBits(10), FloatBits(20)});
         return emf.Record(EmrRectangle, {0, 0, 20, 20}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 20, 40, 30), red); }},
    {"IntersectAndExcludeClip",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0))
             .Record(EmrIntersectClipRect, {0, 0, 60, 100})
             .Record(EmrExcludeClipRect, {20, 0, 30, 100});
         return emf.Record(EmrRectangle, {10, 10, 90, 40}).Finish();
     },
     [](QPainter& P) {
         P.fillRect(QRectF(10, 10, 10, 30), red);
         P.fillRect(QRectF(30, 10, 30, 30), red);
     }},
    {"RestoreDcDropsTheClip",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0))
             .Record(EmrSaveDc, {})
             .Record(EmrIntersectClipRect, {0, 0, 20, 20})
             .Record(EmrRestoreDc, {-1});
         return emf.Record(EmrRectangle, {10, 10, 50, 50}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 40, 40), red); }},
    {"PathFilled",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(0, 0, 255))
             .Record(EmrBeginPath, {})
             .Record(EmrMoveTo, {10, 10})
             .Record(EmrLineTo, {90, 10})
             .Record(EmrLineTo, {10, 90})
             .Record(EmrCloseFigure, {})
             .Record(EmrEndPath, {});
         return emf.Record(EmrFillPath, {0, 0, 100, 100}).Finish();
     },
     [](QPainter& P) {
         P.setBrush(blue);
         P.drawPolygon(QPolygonF({QPointF(10, 10), QPointF(90, 10), QPointF(10, 90)}));
     }},
    {"AlternateFillLeavesTheOverlapEmpty",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrSetPolyFillMode, {1});
         return emf.Raw(EmrPolygon16, Polygon16({{10, 10}, {60, 10}, {60, 60}, {30, 60}, {30, 30}, {90, 30}, {90, 90},
                                                {10, 90}}))
             .Finish();
     },
     [](QPainter& P) {
         QPainterPath path;
         path.setFillRule(Qt::OddEvenFill);
         path.addPolygon(QPolygonF({QPointF(10, 10), QPointF(60, 10), QPointF(60, 60), QPointF(30, 60),
                                    QPointF(30, 30), QPointF(90, 30), QPointF(90, 90), QPointF(10, 90)}));
         path.closeSubpath();
         P.fillPath(path, red);
     }},
    {"WindingFillFillsTheOverlap",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrSetPolyFillMode, {2});
         return emf.Raw(EmrPolygon16, Polygon16({{10, 10}, {60, 10}, {60, 60}, {30, 60}, {30, 30}, {90, 30}, {90, 90},
                                                {10, 90}}))
             .Finish();
     },
     [](QPainter& P) {
         QPainterPath path;
         path.setFillRule(Qt::WindingFill);
         path.addPolygon(QPolygonF({QPointF(10, 10), QPointF(60, 10), QPointF(60, 60), QPointF(30, 60),
                                    QPointF(30, 30), QPointF(90, 30), QPointF(90, 90), QPointF(10, 90)}));
         path.closeSubpath();
         P.fillPath(path, red);
     }},
    {"HatchOverAnOpaqueBackground",
     [] {
         EmfWriter emf = Emf();
         emf.Record(EmrSetBkMode, {2}).Record(EmrSetBkColor, {Rgb(0, 0, 255)});
         emf.Record(EmrCreateBrush, {1, 2, Rgb(255, 0, 0), 0}).Record(EmrSelectObject, {1});
         return emf.Record(EmrRectangle, {10, 10, 90, 90}).Finish();
     },
     [](QPainter& P) {
         P.fillRect(QRectF(10, 10, 80, 80), blue);
         P.fillRect(QRectF(10, 10, 80, 80), QBrush(red, Qt::HorPattern));
     }},
    {"CrossHatchOverTransparentBackground",
     [] {
         EmfWriter emf = Emf();
         emf.Record(EmrSetBkMode, {1});
         emf.Record(EmrCreateBrush, {1, 2, Rgb(255, 0, 0), 4}).Record(EmrSelectObject, {1});
         return emf.Record(EmrRectangle, {10, 10, 90, 90}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 80, 80), QBrush(red, Qt::CrossPattern)); }},
    {"DibPatternBrushTiles",
     [] {
         EmfWriter emf = Emf();
         const QByteArray dib = metafile::Dib24(2, 2, {0xFF0000, 0x0000FF, 0x0000FF, 0xFF0000});
         QByteArray payload;
         for (const int value : {1, 0, 32, 40, 72, static_cast<int>(dib.size()) - 40})
             metafile::Put32(payload, static_cast<std::uint32_t>(value));
         emf.Raw(EmrCreateDibPatternBrush, payload + dib).Record(EmrSelectObject, {1});
         return emf.Record(EmrRectangle, {10, 10, 90, 90}).Finish();
     },
     [](QPainter& P) {
         QImage tile(2, 2, QImage::Format_RGB32);
         tile.setPixel(0, 0, 0xFFFF0000);
         tile.setPixel(1, 0, 0xFF0000FF);
         tile.setPixel(0, 1, 0xFF0000FF);
         tile.setPixel(1, 1, 0xFFFF0000);
         P.fillRect(QRectF(10, 10, 80, 80), QBrush(tile));
     }},
    {"Rop2NopDrawsNothingAndBlackDrawsBlack",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrSetRop2, {11}).Record(EmrRectangle, {10, 10, 50, 50});
         return emf.Record(EmrSetRop2, {1}).Record(EmrRectangle, {50, 50, 90, 90}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(50, 50, 40, 40), Qt::black); }},
    {"GeometricPenWithFlatEnds",
     [] {
         EmfWriter emf = Emf();
         // PS_GEOMETRIC | PS_ENDCAP_FLAT, 10 units wide, through EXTCREATEPEN.
         emf.Record(95, {2, 0, 0, 0, 0, 0x10200, 10, 0, Rgb(0, 0, 255), 0, 0}).Record(EmrSelectObject, {2});
         return emf.Record(EmrMoveTo, {20, 50}).Record(EmrLineTo, {80, 50}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(20, 45, 60, 10), blue); }},
    {"CosmeticPenOfCreatePen",
     [] {
         EmfWriter emf = Emf();
         emf.Record(EmrCreatePen, {2, 0, 4, 0, Rgb(0, 0, 255)}).Record(EmrSelectObject, {2});
         return emf.Record(EmrMoveTo, {20, 50}).Record(EmrLineTo, {80, 50}).Finish();
     },
     [](QPainter& P) {
         P.setPen(QPen(blue, 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
         P.drawLine(QPointF(20, 50), QPointF(80, 50));
     }},
    {"StretchDibitsTopRowOnTop",
     [] {
         EmfWriter emf = Emf();
         const QByteArray dib = metafile::Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
         return emf.Raw(EmrStretchDiBits, StretchDib(QRect(20, 20, 60, 60), dib, 2, 2)).Finish();
     },
     [](QPainter& P) {
         P.fillRect(QRectF(20, 20, 30, 30), red);
         P.fillRect(QRectF(50, 20, 30, 30), QColor(0, 255, 0));
         P.fillRect(QRectF(20, 50, 30, 30), blue);
         P.fillRect(QRectF(50, 50, 30, 30), Qt::black);
     }},
    {"StretchDibitsUnderAClipKeepsItsPixels",
     [] {
         EmfWriter emf = Emf();
         emf.Record(EmrIntersectClipRect, {0, 0, 65, 100});
         const QByteArray dib = metafile::Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
         return emf.Raw(EmrStretchDiBits, StretchDib(QRect(20, 20, 60, 60), dib, 2, 2)).Finish();
     },
     [](QPainter& P) {
         P.fillRect(QRectF(20, 20, 30, 30), red);
         P.fillRect(QRectF(50, 20, 15, 30), QColor(0, 255, 0));
         P.fillRect(QRectF(20, 50, 30, 30), blue);
         P.fillRect(QRectF(50, 50, 15, 30), Qt::black);
     }},
    {"WmfDibStretchBltTopRowOnTop",
     [] {
         WmfWriter wmf(QRect(0, 0, 1000, 1000), 1000);
         QByteArray stretch;
         // SRCCOPY; source 2 x 2 at 0, 0; destination 600 x 600 at 200, 200.
         for (const int value : {0x0020, 0x00CC, 2, 2, 0, 0, 600, 600, 200, 200})
             metafile::Put16(stretch, static_cast<std::uint32_t>(value));
         const QByteArray dib = metafile::Dib24(2, 2, {0xFF0000, 0x00FF00, 0x0000FF, 0x000000});
         return wmf.Raw(0x0B41, stretch + dib).Finish();
     },
     [](QPainter& P) {
         P.fillRect(QRectF(20, 20, 30, 30), red);
         P.fillRect(QRectF(50, 20, 30, 30), QColor(0, 255, 0));
         P.fillRect(QRectF(20, 50, 30, 30), blue);
         P.fillRect(QRectF(50, 50, 30, 30), Qt::black);
     }},
    {"PlaceableWmfBoundsOntoTheDestination",
     [] {
         WmfWriter wmf(QRect(0, 0, 1000, 1000), 1000);
         wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});
         wmf.Record(0x02FC, {0, 0x00FF, 0x0000, 0}).Record(0x012D, {1});
         return wmf.Record(0x041B, {400, 500, 100, 100}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 40, 30), red); }},
    {"PlaceableWmfWithAWindowOfItsOwn",
     [] {
         WmfWriter wmf(QRect(0, 0, 1000, 1000), 1000);
         wmf.Record(0x020B, {0, 0}).Record(0x020C, {-200, 200}); // y up
         wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});
         wmf.Record(0x02FC, {0, 0x00FF, 0x0000, 0}).Record(0x012D, {1});
         return wmf.Record(0x041B, {-40, 100, -20, 20}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 40, 10), red); }},
    {"WmfWithoutPlaceableHeaderSpansItsWindow",
     [] {
         WmfWriter wmf;
         wmf.Record(0x020B, {0, 0}).Record(0x020C, {200, 200});
         wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {0});
         wmf.Record(0x02FC, {0, 0x0000, 0x00FF, 0}).Record(0x012D, {1});
         return wmf.Record(0x041B, {180, 100, 20, 20}).Finish();
     },
     [](QPainter& P) { P.fillRect(QRectF(10, 10, 40, 80), blue); }},
};

class MetafileDrawTest : public GdiplusTest, public testing::WithParamInterface<DrawnCase>
{
};

TEST_P(MetafileDrawTest, DrawsAsQPainterDoes)
{
    QImage surface = WhiteSurface(100, 100);
    ASSERT_EQ(DrawBytes(Folder() + "/picture", GetParam().File(), surface), Ok) << GdiplusDiagnostics::LastError();
    const SurfaceDifference difference = Compare(surface, Reference(GetParam().Paint));
    EXPECT_LE(difference.Mean, 0.5);
    EXPECT_LE(difference.Largest, 48);
}

INSTANTIATE_TEST_SUITE_P(Records, MetafileDrawTest, testing::ValuesIn(drawnCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// The box that holds every pixel that is not white.
QRect Ink(const QImage& Surface)
{
    QRect ink;
    for (int y = 0; y < Surface.height(); ++y)
        for (int x = 0; x < Surface.width(); ++x)
            if ((Surface.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF)
                ink |= QRect(x, y, 1, 1);
    return ink;
}

QImage DrawnText(const std::string& Folder, std::uint32_t Align, const QString& Text, std::vector<int> Dx = {},
                 bool Opaque = false)
{
    EmfWriter emf = Emf();
    emf.Raw(EmrCreateFont, Font(3, -20, QStringLiteral("DejaVu Sans"))).Record(EmrSelectObject, {3});
    emf.Record(EmrSetTextAlign, {Align}).Record(EmrSetTextColor, {Rgb(0, 0, 0)});
    emf.Record(EmrSetBkMode, {Opaque ? 2 : 1}).Record(EmrSetBkColor, {Rgb(0, 0, 255)});
    emf.Raw(EmrExtTextOutW, TextOut(QPoint(50, 50), Text, std::move(Dx)));
    QImage surface = WhiteSurface(100, 100);
    EXPECT_EQ(DrawBytes(Folder + "/text", emf.Finish(), surface), Ok) << GdiplusDiagnostics::LastError();
    return surface;
}

TEST_F(GdiplusTest, MetafileTextFollowsItsAlignment)
{
    // "H" has neither descender nor overhang: its ink shows where the alignment put the run.
    const QRect leftTop = Ink(DrawnText(Folder(), 0, QStringLiteral("H")));
    EXPECT_NEAR(leftTop.left(), 51, 2);
    EXPECT_GE(leftTop.top(), 50);
    EXPECT_LE(leftTop.top(), 56);
    const QRect rightBaseline = Ink(DrawnText(Folder(), 2 | 24, QStringLiteral("H")));
    EXPECT_NEAR(rightBaseline.right(), 48, 2);
    EXPECT_NEAR(rightBaseline.bottom(), 49, 1);
    const QRect centreBottom = Ink(DrawnText(Folder(), 6 | 8, QStringLiteral("H")));
    EXPECT_NEAR(centreBottom.center().x(), 50, 1);
    EXPECT_LE(centreBottom.bottom(), 46); // the descent lies below the letter
    EXPECT_NEAR(leftTop.width(), rightBaseline.width(), 1);
    EXPECT_NEAR(leftTop.height(), 15, 2); // a 20-pixel em
}

TEST_F(GdiplusTest, MetafileTextTurnsByItsEscapementInLogicalUnits)
{
    // A quarter turn counterclockwise as seen with y down: up the device in MM_TEXT, down it
    // where the mapping turns y up, the letters upright on the device both ways.
    for (const bool yUp : {false, true}) {
        EmfWriter emf = Emf();
        if (yUp)
            emf.Record(EmrSetMapMode, {2});
        emf.Raw(EmrCreateFont, Font(3, yUp ? -200 : -20, QStringLiteral("DejaVu Sans"), 900)).Record(EmrSelectObject, {3});
        emf.Record(EmrSetTextAlign, {24}).Record(EmrSetBkMode, {1});
        emf.Raw(EmrExtTextOutW, TextOut(yUp ? QPoint(500, -500) : QPoint(50, 50), QStringLiteral("HHHH")));
        QImage surface = WhiteSurface(100, 100);
        ASSERT_EQ(DrawBytes(Folder() + "/turned", emf.Finish(), surface), Ok) << GdiplusDiagnostics::LastError();
        const QRect ink = Ink(surface);
        EXPECT_GT(ink.height(), 2 * ink.width()) << yUp;
        if (yUp)
            EXPECT_GE(ink.top(), 49);
        else
            EXPECT_LE(ink.bottom(), 51);
        // The baseline is on the right of the run going up, on its left going down.
        EXPECT_NEAR(yUp ? ink.left() : ink.right(), 50, 2) << yUp;
    }
}

TEST_F(GdiplusTest, MetafileTextAdvancesByItsDx)
{
    const QImage surface = DrawnText(Folder(), 0, QStringLiteral("II"), {30, 30});
    // Two strokes 30 pixels apart, the second starting where the advance puts it.
    std::vector<int> starts;
    for (int x = 1; x < surface.width(); ++x)
        if ((surface.pixel(x, 60) & 0xFF) < 128 && (surface.pixel(x - 1, 60) & 0xFF) >= 128)
            starts.push_back(x);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_NEAR(starts[1] - starts[0], 30, 1);
}

TEST_F(GdiplusTest, MetafileTextOnAnOpaqueBackground)
{
    const QImage surface = DrawnText(Folder(), 0, QStringLiteral("H"), {}, true);
    // The cell of the run is the background colour where no glyph covers it.
    EXPECT_EQ(surface.pixel(51, 51) & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(surface.pixel(40, 51) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(GdiplusTest, MetafileSizes)
{
    const struct
    {
        const char* Name;
        QByteArray File;
        QSize Size;
    } cases[] = {
        // The frame, 160 x 120 mm, at 3.2 device pixels a millimetre.
        {"emf", EmfWriter(QRect(QPoint(0, 0), QPoint(16000, 12000)), QSize(1024, 768), QSize(320, 240)).Finish(),
         QSize(512, 384)},
        // The bounds in their own units, whatever the units an inch.
        {"placeable", WmfWriter(QRect(0, 0, 1440, 720), 1440).Finish(), QSize(1440, 720)},
        {"window", WmfWriter().Record(0x020B, {5, 5}).Record(0x020C, {-200, 300}).Finish(), QSize(300, 200)},
    };
    for (const auto& each : cases) {
        const std::string path = Folder() + "/" + each.Name;
        ASSERT_TRUE(WriteBytes(path, each.File));
        GpStatus status = GenericError;
        const GpImagePtr image = Load(path, &status);
        ASSERT_EQ(status, Ok) << each.Name << ": " << GdiplusDiagnostics::LastError();
        EXPECT_EQ(StoredSize(image.get()), each.Size) << each.Name;
    }
}

TEST_F(GdiplusTest, MetafileDrawnSharpAtTwiceThePixels)
{
    // A half-pixel edge of the destination is a whole pixel of a surface at ratio 2.
    EmfWriter emf = Emf();
    SolidBrush(emf, Rgb(255, 0, 0))
        .Record(EmrSetWorldTransform, {FloatBits(0.5f), 0, 0, FloatBits(0.5f), 0, 0})
        .Record(EmrRectangle, {21, 20, 61, 80});
    ASSERT_TRUE(WriteBytes(Folder() + "/sharp", emf.Finish()));
    const GpImagePtr image = Load(Folder() + "/sharp");
    ASSERT_TRUE(image);
    QImage surface = WhiteSurface(200, 200);
    surface.setDevicePixelRatio(2);
    ASSERT_EQ(Draw(image.get(), surface, QRect(0, 0, 100, 100), QRect(0, 0, 100, 100)), Ok);
    EXPECT_EQ(surface.pixel(20, 50) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(surface.pixel(21, 50) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(surface.pixel(60, 50) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(surface.pixel(61, 50) & 0xFFFFFF, 0xFFFFFFu);
}

QByteArray GoodEmf()
{
    EmfWriter emf = Emf();
    SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrRectangle, {10, 10, 90, 90});
    return emf.Finish();
}

TEST_F(GdiplusTest, MetafileDrawnThroughAPainter)
{
    // As a window's paint gives it: the painter's own transform places the destination.
    ASSERT_TRUE(WriteBytes(Folder() + "/painter", GoodEmf()));
    const GpImagePtr image = Load(Folder() + "/painter");
    ASSERT_TRUE(image);
    QImage surface = WhiteSurface(100, 100);
    {
        QPainter painter(&surface);
        painter.translate(10, 0);
        DeviceContext context{nullptr, &painter};
        GpGraphics* created = nullptr;
        ASSERT_EQ(GdipCreateFromHDC(&context, &created), Ok);
        const GpGraphicsPtr graphics(created);
        ASSERT_EQ(GdipDrawImageRectRectI(graphics.get(), image.get(), 0, 0, 50, 50, 0, 0, 100, 100, UnitPixel, nullptr,
                                         nullptr, nullptr),
                  Ok);
    }
    const SurfaceDifference difference =
        Compare(surface, Reference([](QPainter& P) { P.fillRect(QRectF(15, 5, 40, 40), red); }));
    EXPECT_LE(difference.Mean, 0.5);
}

TEST_F(GdiplusTest, MetafileSourceRectangleChoosesThePart)
{
    // The right half of the picture fills the destination.
    EmfWriter emf = Emf();
    SolidBrush(emf, Rgb(255, 0, 0)).Record(EmrRectangle, {60, 0, 80, 100});
    ASSERT_TRUE(WriteBytes(Folder() + "/part", emf.Finish()));
    const GpImagePtr image = Load(Folder() + "/part");
    ASSERT_TRUE(image);
    QImage surface = WhiteSurface(100, 100);
    ASSERT_EQ(Draw(image.get(), surface, QRect(0, 0, 100, 100), QRect(50, 0, 50, 100)), Ok);
    const SurfaceDifference difference =
        Compare(surface, Reference([](QPainter& P) { P.fillRect(QRectF(20, 0, 40, 100), red); }));
    EXPECT_LE(difference.Mean, 0.5);
}

// ---- Damaged files: refused at the load or the draw, and nothing drawn.

struct DamagedCase
{
    const char* Name;
    std::function<QByteArray()> File;
};

const DamagedCase damagedCases[] = {
    {"EmfCutInARecord", [] { return GoodEmf().left(GoodEmf().size() - 30); }},
    {"EmfCutInTheHeader", [] { return GoodEmf().left(60); }},
    {"EmfRecordOfSizeZero",
     [] {
         QByteArray file = GoodEmf();
         metafile::Set32(file, 108 + 4, 0);
         return file;
     }},
    {"EmfRecordSizeNotOfWholeWords",
     [] {
         QByteArray file = GoodEmf();
         metafile::Set32(file, 108 + 4, 13);
         return file;
     }},
    {"EmfRecordBeyondTheFile",
     [] {
         QByteArray file = GoodEmf();
         metafile::Set32(file, 108 + 4, 0x7FFFFFF0);
         return file;
     }},
    {"EmfHugePointCount",
     [] {
         EmfWriter emf = Emf();
         QByteArray polygon = Polygon16({{10, 10}, {90, 10}, {50, 90}});
         metafile::Set32(polygon, 16, 0x40000000);
         return SolidBrush(emf, Rgb(255, 0, 0)).Raw(EmrPolygon16, polygon).Finish();
     }},
    {"EmfPolyPolygonFiguresBeyondTheCount",
     [] {
         EmfWriter emf = Emf();
         SolidBrush(emf, Rgb(255, 0, 0));
         return emf.Record(EmrPolyPolygon16, {0, 0, 0, 0, 2, 3, 3, 0x7FFFFFFF, 0x000A000A, 0x00140014, 0x000A0014})
             .Finish();
     }},
    {"EmfTextBeyondItsRecord",
     [] {
         EmfWriter emf = Emf();
         QByteArray text = TextOut(QPoint(10, 10), QStringLiteral("Hello"));
         metafile::Set32(text, 36, 100000); // characters
         return emf.Raw(EmrExtTextOutW, text).Finish();
     }},
    {"EmfHeaderLongerThanTheFile",
     [] {
         QByteArray file = GoodEmf();
         metafile::Set32(file, 48, static_cast<std::uint32_t>(file.size() + 1000));
         return file;
     }},
    {"EmfWithoutReferenceDevice",
     [] { return EmfWriter(QRect(QPoint(0, 0), QPoint(10000, 10000)), QSize(100, 100), QSize(0, 0)).Finish(); }},
    {"WmfCutInARecord",
     [] {
         WmfWriter wmf(QRect(0, 0, 100, 100), 96);
         const QByteArray file = wmf.Record(0x0324, {3, 10, 10, 90, 10, 50, 90}).Finish();
         return file.left(file.size() - 10);
     }},
    {"WmfRecordBeyondTheFile",
     [] {
         QByteArray file = WmfWriter(QRect(0, 0, 100, 100), 96).Record(0x041B, {90, 90, 10, 10}).Finish();
         metafile::Set32(file, 22 + 18, 100000);
         return file;
     }},
    {"WmfPolygonLongerThanItsRecord",
     [] { return WmfWriter(QRect(0, 0, 100, 100), 96).Record(0x0324, {30000, 10, 10, 90, 10}).Finish(); }},
    {"WmfWithoutBoundsOrWindow", [] { return WmfWriter().Record(0x041B, {90, 90, 10, 10}).Finish(); }},
};

void PrintTo(const DamagedCase& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class MetafileDamagedTest : public GdiplusTest, public testing::WithParamInterface<DamagedCase>
{
};

TEST_P(MetafileDamagedTest, RefusedAndWhite)
{
    QImage surface = WhiteSurface(100, 100);
    EXPECT_NE(DrawBytes(Folder() + "/damaged", GetParam().File(), surface), Ok);
    EXPECT_FALSE(GdiplusDiagnostics::LastError().empty());
    EXPECT_TRUE(Ink(surface).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Files, MetafileDamagedTest, testing::ValuesIn(damagedCases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

// ---- Files from other projects

// Standard error into a file of its own while the object lives.
class CaughtStandardError
{
public:
    CaughtStandardError()
    {
        std::fflush(stderr);
        FSaved = dup(2);
        FFile = std::tmpfile();
        dup2(fileno(FFile), 2);
    }
    ~CaughtStandardError() { Restore(); }
    std::string Text()
    {
        Restore();
        std::string text;
        std::rewind(FFile);
        for (int c; (c = std::fgetc(FFile)) != EOF;)
            text += static_cast<char>(c);
        return text;
    }

private:
    void Restore()
    {
        if (FSaved < 0)
            return;
        std::fflush(stderr);
        dup2(FSaved, 2);
        close(FSaved);
        FSaved = -1;
    }
    int FSaved = -1;
    std::FILE* FFile = nullptr;
};

TEST_F(GdiplusTest, EveryCorpusMetafileDrawsOrStaysWhiteSilently)
{
    const QDir corpus(QStringLiteral(PROJECT1_SHARED "/metafiles"));
    QStringList files;
    for (const QString& kind : {QStringLiteral("emf"), QStringLiteral("wmf")})
        for (const QString& name : QDir(corpus.filePath(kind)).entryList(QDir::Files))
            files << corpus.filePath(kind + QStringLiteral("/") + name);
    ASSERT_FALSE(files.isEmpty()) << "no metafiles in " << corpus.path().toStdString();
    CaughtStandardError caught;
    for (const QString& file : files) {
        QImage surface = WhiteSurface(64, 48);
        if (LoadAndDraw(file.toStdString(), surface) != Ok) {
            EXPECT_TRUE(Ink(surface).isEmpty()) << file.toStdString();
        }
    }
    EXPECT_EQ(caught.Text(), "");
}

TEST_F(GdiplusTest, MetafileFuzzFindingsEndQuietly)
{
    // Inputs the fuzzer found: clip paths far outside the destination (they lost memory in the
    // region's scan conversion), dashed lines and letters far larger than the destination (they
    // took minutes).
    const QDir folder(QStringLiteral(PROJECT1_TEST_DATA "/metafiles/fuzz"));
    const QStringList files = folder.entryList(QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    CaughtStandardError caught;
    for (const QString& name : files) {
        QImage surface = WhiteSurface(320, 240);
        if (LoadAndDraw(folder.filePath(name).toStdString(), surface) != Ok) {
            EXPECT_TRUE(Ink(surface).isEmpty()) << name.toStdString();
        }
    }
    EXPECT_EQ(caught.Text(), "");
}

TEST_F(GdiplusTest, PublicMetafilesDrawAsTheyWereSeen)
{
    // Each beside the picture it drew when it was looked at by eye, at 160 x 120.
    const QDir folder(QStringLiteral(PROJECT1_TEST_DATA "/metafiles"));
    const QStringList files = folder.entryList({QStringLiteral("*.emf"), QStringLiteral("*.wmf")}, QDir::Files);
    ASSERT_FALSE(files.isEmpty());
    for (const QString& name : files) {
        const QImage expected = QImage(folder.filePath(name + QStringLiteral(".png"))).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(expected.isNull()) << name.toStdString();
        QImage surface = WhiteSurface(160, 120);
        ASSERT_EQ(LoadAndDraw(folder.filePath(name).toStdString(), surface), Ok) << name.toStdString();
        const SurfaceDifference difference = Compare(surface, expected);
        EXPECT_LE(difference.Mean, 1.5) << name.toStdString();
    }
}

} // namespace

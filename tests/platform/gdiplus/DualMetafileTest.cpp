// EMF files that carry EMF+ records, through the whole of a load and a draw: the picture comes
// from the EMF+ records and the plain records beside them are skipped, but for those after
// EmfPlusGetDC, whose clip is theirs alone; and a metafile that an EMF+ image holds, drawn whole
// where the image is placed.

#include "EmfPlusWriter.h"
#include "GdiplusTesting.h"
#include "MetafileWriter.h"

#include <functional>

namespace {

using namespace metafile;

constexpr std::uint32_t Red = 0xFFFF0000;

// The reference device has 10 pixels a millimetre; the frame is 200 x 100 of its pixels, so the
// picture is 200 x 100 and drawn at its size each of its pixels is one of the surface's.
QByteArray Emf(const std::function<void(EmfWriter&)>& Records)
{
    EmfWriter emf(QRect(QPoint(0, 0), QPoint(2000, 1000)), QSize(1000, 1000), QSize(100, 100));
    Records(emf);
    return emf.Finish();
}

// A comment record holding the EMF+ records.
void Comment(EmfWriter& Emf, const EmfPlusWriter& Plus)
{
    QByteArray data;
    Put32(data, static_cast<std::uint32_t>(4 + Plus.Bytes.size()));
    data += "EMF+";
    data += Plus.Bytes;
    Emf.Raw(70, data);
}

// EMF+ records that fill the box with the colour.
EmfPlusWriter& FillRect(EmfPlusWriter& Plus, std::uint32_t Colour, QRectF Box)
{
    return Plus.Record(0x400A, 0x8000, EmfPlusFields().U32(Colour).U32(1).Rect(Box));
}

// Plain records that fill the box with the colour, without an outline.
void PlainFill(EmfWriter& Emf, std::uint32_t Colour, QRect Box)
{
    Emf.Record(39, {1, 0, Colour, 0}).Record(37, {1}).Record(37, {0x80000008}); // brush, no pen
    Emf.Record(43, {Box.left(), Box.top(), Box.right() + 1, Box.bottom() + 1});
}

// A placeable WMF of 100 x 100 that fills itself green, with its placeable header padded to
// PlaceableBytes (22 as a file stores it, 24 as an EMF+ image may).
QByteArray GreenWmf(int PlaceableBytes)
{
    WmfWriter wmf(QRect(0, 0, 100, 100), 1440);
    wmf.Record(0x020B, {0, 0}).Record(0x020C, {100, 100});
    wmf.Record(0x02FC, {0, 0x00FF00 & 0xFFFF, 0x00FF00 >> 16, 0}).Record(0x012D, {0}); // green brush
    wmf.Record(0x02FA, {5, 0, 0, 0, 0}).Record(0x012D, {1});                         // no pen
    wmf.Record(0x041B, {101, 101, 0, 0});
    const QByteArray file = wmf.Finish();
    return file.left(22) + QByteArray(PlaceableBytes - 22, '\0') + file.mid(22);
}

QImage Drawn(const std::string& Path, const QByteArray& File)
{
    QImage surface = WhiteSurface(200, 100);
    EXPECT_EQ(DrawBytes(Path, File, surface), Ok) << GdiplusDiagnostics::LastError();
    return surface;
}

TEST_F(GdiplusTest, DualMetafileIsPlayedFromItsEmfPlusRecords)
{
    const QByteArray file = Emf([](EmfWriter& E) {
        EmfPlusWriter plus;
        FillRect(plus.Header().PixelPage(), Red, QRectF(0, 0, 200, 100));
        Comment(E, plus);
        PlainFill(E, Rgb(0, 0, 255), QRect(0, 0, 200, 100)); // what a program without EMF+ draws
    });
    const QImage surface = Drawn(Folder() + "/dual.emf", file);
    EXPECT_EQ(surface.pixel(100, 50) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(surface.pixel(5, 5) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(GdiplusTest, PlainRecordsAfterGetDcClipOnlyThemselves)
{
    const QByteArray file = Emf([](EmfWriter& E) {
        EmfPlusWriter start;
        start.Header().PixelPage().Record(0x4004, 0); // EmfPlusGetDC
        Comment(E, start);
        E.Record(30, {0, 0, 50, 50}); // the plain records' own clip
        PlainFill(E, Rgb(0, 255, 0), QRect(0, 0, 200, 100));
        EmfPlusWriter then;
        FillRect(then, Red, QRectF(100, 0, 100, 100));
        Comment(E, then);
    });
    const QImage surface = Drawn(Folder() + "/getdc.emf", file);
    EXPECT_EQ(surface.pixel(25, 25) & 0xFFFFFF, 0x00FF00u) << "the plain records draw inside their clip";
    EXPECT_EQ(surface.pixel(75, 75) & 0xFFFFFF, 0xFFFFFFu) << "and nowhere else";
    EXPECT_EQ(surface.pixel(150, 75) & 0xFFFFFF, 0xFF0000u) << "the EMF+ records are not held to that clip";
}

TEST_F(GdiplusTest, PlainRecordsKeepTheirClipAcrossEmfPlusRecords)
{
    const QByteArray file = Emf([](EmfWriter& E) {
        EmfPlusWriter start;
        start.Header().PixelPage().Record(0x4004, 0);
        Comment(E, start);
        E.Record(30, {0, 0, 50, 50});
        EmfPlusWriter again; // EMF+ records between the plain ones, handing back to them
        again.Record(0x4004, 0);
        Comment(E, again);
        PlainFill(E, Rgb(0, 255, 0), QRect(0, 0, 200, 100));
    });
    const QImage surface = Drawn(Folder() + "/getdc-twice.emf", file);
    EXPECT_EQ(surface.pixel(25, 25) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(surface.pixel(150, 75) & 0xFFFFFF, 0xFFFFFFu) << "the plain records' clip still holds";
}

class EmbeddedMetafileTest : public GdiplusTest, public testing::WithParamInterface<int>
{
};

TEST_P(EmbeddedMetafileTest, FillsThePlaceTheImageIsDrawnAt)
{
    const QByteArray wmf = GreenWmf(GetParam());
    const QByteArray file = Emf([&](EmfWriter& E) {
        EmfPlusWriter plus;
        plus.Header().PixelPage();
        plus.Object(5, 0, EmfPlusFields().U32(0xDBC01002).U32(2).U32(2).U32(static_cast<std::uint32_t>(wmf.size()))
                              .Append(wmf).Pad().Bytes);
        // The whole 100 x 100 image onto the right half.
        plus.Record(0x401B, 0, EmfPlusFields().U32(0).U32(2).Rect(QRectF(0, 0, 100, 100)).U32(3)
                                   .Point(QPointF(100, 0)).Point(QPointF(200, 0)).Point(QPointF(100, 100)));
        Comment(E, plus);
    });
    const QImage surface = Drawn(Folder() + "/embedded.emf", file);
    for (const QPoint at : {QPoint(105, 5), QPoint(150, 50), QPoint(195, 95)})
        EXPECT_EQ(surface.pixel(at) & 0xFFFFFF, 0x00FF00u) << at.x() << ", " << at.y();
    EXPECT_EQ(surface.pixel(50, 50) & 0xFFFFFF, 0xFFFFFFu);
}

INSTANTIATE_TEST_SUITE_P(PlaceableHeaderOf, EmbeddedMetafileTest, testing::Values(22, 24));

// An image's source rectangle counts an embedded EMF's pixels where its frame lies on its
// reference device, not from the frame's corner.
TEST_F(GdiplusTest, EmbeddedEmfIsPlacedByItsFrameOnItsDevice)
{
    EmfWriter inner(QRect(QPoint(1000, 500), QPoint(2000, 1500)), QSize(1000, 1000), QSize(100, 100));
    PlainFill(inner, Rgb(0, 255, 0), QRect(100, 50, 100, 100)); // the frame, in device pixels
    const QByteArray emf = inner.Finish();
    const QByteArray file = Emf([&](EmfWriter& E) {
        EmfPlusWriter plus;
        plus.Header().PixelPage();
        plus.Object(5, 0, EmfPlusFields().U32(0xDBC01002).U32(2).U32(3).U32(static_cast<std::uint32_t>(emf.size()))
                              .Append(emf).Bytes);
        plus.Record(0x401B, 0, EmfPlusFields().U32(0).U32(2).Rect(QRectF(100, 50, 100, 100)).U32(3)
                                   .Point(QPointF(100, 0)).Point(QPointF(200, 0)).Point(QPointF(100, 100)));
        Comment(E, plus);
    });
    const QImage surface = Drawn(Folder() + "/embedded-emf.emf", file);
    for (const QPoint at : {QPoint(105, 5), QPoint(150, 50), QPoint(195, 95)})
        EXPECT_EQ(surface.pixel(at) & 0xFFFFFF, 0x00FF00u) << at.x() << ", " << at.y();
    EXPECT_EQ(surface.pixel(50, 50) & 0xFFFFFF, 0xFFFFFFu);
}

} // namespace

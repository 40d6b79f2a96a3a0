// The EMF+ player: record streams written here record by record, played onto a white surface and
// compared with the same picture drawn by QPainter directly; damaged streams fail; the hand-off to
// the plain EMF records; and every EMF+ comment of the shared metafiles played without a fault or
// a message.

#include "EmfPlusWriter.h"
#include "GdiplusTesting.h"

#include "gdiplus/metafile/EmfPlusPlayer.h"
#include "gdiplus/metafile/Metafile.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>

namespace {

namespace O = EmfPlusObjectBytes;

constexpr int Side = 100;

// Every message Qt logs while a test runs; the player must cause none.
QStringList& Messages()
{
    static QStringList messages;
    return messages;
}

void Keep(QtMsgType, const QMessageLogContext&, const QString& Message)
{
    Messages().push_back(Message);
}

class EmfPlusPlayerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Messages().clear();
        FPrevious = qInstallMessageHandler(Keep);
    }
    void TearDown() override
    {
        qInstallMessageHandler(FPrevious);
        EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();
    }

private:
    QtMessageHandler FPrevious = nullptr;
};

// Plays the stream onto a white surface; the status of the play.
GpStatus Play(const QByteArray& Stream, QImage& Surface, const QTransform& Device = {}, QString* Why = nullptr)
{
    Surface = WhiteSurface(Side, Side);
    QPainter painter(&Surface);
    QString explanation;
    EmfPlusPlayer player(painter, Device, 0, PlayEmbeddedMetafile);
    const GpStatus status =
        player.Play(reinterpret_cast<const std::uint8_t*>(Stream.constData()), static_cast<std::size_t>(Stream.size()),
                    explanation);
    if (Why)
        *Why = explanation;
    return status;
}

QImage Reference(const std::function<void(QPainter&)>& Draw)
{
    QImage surface = WhiteSurface(Side, Side);
    QPainter painter(&surface);
    Draw(painter);
    return surface;
}

// A picture of Width x Height whose pixel (x, y) is Colour(x, y).
QImage Picture(int Width, int Height, const std::function<QRgb(int, int)>& Colour)
{
    QImage picture(Width, Height, QImage::Format_ARGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            picture.setPixel(x, y, Colour(x, y));
    return picture;
}

QRgb Checker(int X, int Y)
{
    return (X + Y) % 2 ? 0xFF2040C0 : 0xFFE0A010;
}

QByteArray Png(const QImage& Picture)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    Picture.save(&buffer, "PNG");
    return bytes;
}

struct Case
{
    const char* Name;
    std::function<void(EmfPlusWriter&)> Records; // after the header
    std::function<void(QPainter&)> Draw;
    int Largest = 0; // the largest difference of a channel allowed
    double Mean = 0; // and of the mean
    QTransform Device = {};
    bool PixelPage = true;
};

void PrintTo(const Case& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

EmfPlusFields Rects(std::uint32_t Brush, std::initializer_list<QRectF> Boxes)
{
    EmfPlusFields fields;
    fields.U32(Brush).U32(static_cast<std::uint32_t>(Boxes.size()));
    for (const QRectF& box : Boxes)
        fields.Rect(box);
    return fields;
}

EmfPlusFields Points(std::initializer_list<QPointF> List)
{
    EmfPlusFields fields;
    fields.U32(static_cast<std::uint32_t>(List.size()));
    for (const QPointF& point : List)
        fields.Point(point);
    return fields;
}

constexpr QRgb Blue = 0xFF2040C0, Red = 0xFFD02020, Green = 0xFF20A040, Black = 0xFF000000;

// Fills one rectangle with a colour: what most cases draw.
void FillBlue(EmfPlusWriter& W, QRectF Box = {10, 10, 30, 20})
{
    W.Record(0x400A, 0x8000, Rects(Blue, {Box}));
}

std::vector<Case> Cases()
{
    std::vector<Case> cases;
    // Page units and scale.
    cases.push_back({"solid brush object fills rectangles",
                     [](EmfPlusWriter& W) {
                         W.Object(1, 3, O::SolidBrush(Red));
                         W.Record(0x400A, 3, Rects(3, {{5, 5, 20, 10}, {50, 40, 30, 45}}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(5, 5, 20, 10), QColor(Red));
                         P.fillRect(QRectF(50, 40, 30, 45), QColor(Red));
                     }});
    cases.push_back({"colour in place of a brush, with 16-bit rectangles",
                     [](EmfPlusWriter& W) { W.Record(0x400A, 0xC000, EmfPlusFields().U32(Green).U32(1).ShortRect(-5, 20, 40, 30)); },
                     [](QPainter& P) { P.fillRect(QRectF(-5, 20, 40, 30), QColor(Green)); }});
    cases.push_back({"page in millimetres at scale 2",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4030, 6, EmfPlusFields().F32(2));
                         FillBlue(W, {2, 3, 8, 5});
                     },
                     [](QPainter& P) {
                         P.scale(2 * 96 / 25.4, 2 * 96 / 25.4);
                         P.fillRect(QRectF(2, 3, 8, 5), QColor(Blue));
                     },
                     0, 0, {}, false});
    cases.push_back({"page in points",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4030, 3, EmfPlusFields().F32(1));
                         FillBlue(W, {12, 6, 36, 30});
                     },
                     [](QPainter& P) {
                         P.scale(96.0 / 72, 96.0 / 72);
                         P.fillRect(QRectF(12, 6, 36, 30), QColor(Blue));
                     },
                     0, 0, {}, false});
    cases.push_back({"page in inches and documents at the header's resolution",
                     [](EmfPlusWriter& W) {
                         W.Bytes.clear();
                         W.Header(true, 192).Record(0x4022, 4).Record(0x4030, 4, EmfPlusFields().F32(0.1f));
                         FillBlue(W, {1, 1, 2, 2});
                         W.Record(0x4030, 5, EmfPlusFields().F32(1));
                         W.Record(0x400A, 0x8000, Rects(Red, {{60, 60, 30, 60}}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(19.2, 19.2, 38.4, 38.4), QColor(Blue));
                         P.fillRect(QRectF(60 * 192 / 300.0, 60 * 192 / 300.0, 30 * 192 / 300.0, 60 * 192 / 300.0),
                                    QColor(Red));
                     },
                     0, 0, {}, false});
    cases.push_back({"display units: a hundredth of an inch on a printer",
                     [](EmfPlusWriter& W) {
                         W.Bytes.clear();
                         W.Header(false, 300).Record(0x4022, 4);
                         FillBlue(W, {5, 5, 20, 10});
                     },
                     [](QPainter& P) { P.fillRect(QRectF(15, 15, 60, 30), QColor(Blue)); }, 0, 0, {}, false});
    cases.push_back({"display units: pixels on a video display",
                     [](EmfPlusWriter& W) { FillBlue(W, {5, 5, 20, 10}); },
                     [](QPainter& P) { P.fillRect(QRectF(5, 5, 20, 10), QColor(Blue)); }, 0, 0, {}, false});
    cases.push_back({"pixel centres on the integers move shapes by half a device pixel, not pictures",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4022, 3);
                         W.Object(2, 0, O::Pen(1, Black));
                         W.Record(0x400D, 0, Points({{10, 10}, {90, 10}}));
                         W.Record(0x401E, 1);
                         W.Record(0x400D, 0, Points({{10, 30}, {90, 30}}));
                         W.Object(5, 1, O::RawImage(1, 1, 4, 0x00022009, EmfPlusFields().U32(Blue).Bytes));
                         W.Record(0x401A, 1, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 1, 1}).Rect({20, 50, 30, 30}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(10.5, 10, 80, 1), QColor(Black));
                         P.fillRect(QRectF(10.5, 30, 80, 1), QColor(Black));
                         P.fillRect(QRectF(20, 50, 30, 30), QColor(Blue));
                     },
                     8, 0.05, QTransform::fromScale(2, 2) * QTransform::fromTranslate(-10, -10)});
    cases.push_back({"device pixels onto the destination",
                     [](EmfPlusWriter& W) { FillBlue(W); },
                     [](QPainter& P) { P.fillRect(QRectF(10, 10, 30, 20), QColor(Blue)); }, 0, 0,
                     QTransform::fromScale(1.5, 2) * QTransform::fromTranslate(10, 10)});
    // World transforms.
    cases.push_back({"world transform set, then rotated after it and scaled before it",
                     [](EmfPlusWriter& W) {
                         W.Record(0x402A, 0, EmfPlusFields().Matrix(QTransform::fromTranslate(40, 20)));
                         W.Record(0x402F, 0x2000, EmfPlusFields().F32(30));
                         W.Record(0x402E, 0, EmfPlusFields().F32(2).F32(1));
                         FillBlue(W, {0, 0, 15, 25});
                     },
                     [](QPainter& P) {
                         P.setTransform(QTransform::fromScale(2, 1) * QTransform::fromTranslate(40, 20) *
                                        QTransform().rotate(30));
                         P.fillRect(QRectF(0, 0, 15, 25), QColor(Blue));
                     }});
    cases.push_back({"world transform multiplied and translated, then reset",
                     [](EmfPlusWriter& W) {
                         W.Record(0x402C, 0, EmfPlusFields().Matrix(QTransform(1, 0.25, 0, 1, 0, 0)));
                         W.Record(0x402D, 0x2000, EmfPlusFields().F32(30).F32(5));
                         FillBlue(W, {0, 0, 40, 20});
                         W.Record(0x402B, 0);
                         W.Record(0x400A, 0x8000, Rects(Red, {{60, 70, 20, 20}}));
                     },
                     [](QPainter& P) {
                         P.setTransform(QTransform(1, 0.25, 0, 1, 30, 5));
                         P.fillRect(QRectF(0, 0, 40, 20), QColor(Blue));
                         P.resetTransform();
                         P.fillRect(QRectF(60, 70, 20, 20), QColor(Red));
                     }});
    cases.push_back({"restore brings back the state saved",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4025, 0, EmfPlusFields().U32(7));
                         W.Record(0x402D, 0, EmfPlusFields().F32(50).F32(50));
                         W.Record(0x4032, 0x0100, EmfPlusFields().Rect({0, 0, 10, 10}));
                         FillBlue(W, {0, 0, 30, 30});
                         W.Record(0x4026, 0, EmfPlusFields().U32(7));
                         FillBlue(W, {0, 0, 30, 30});
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(50, 50, 10, 10), QColor(Blue));
                         P.fillRect(QRectF(0, 0, 30, 30), QColor(Blue));
                     }});
    // Containers.
    cases.push_back({"container maps its source rectangle onto its destination",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4027, 2, EmfPlusFields().Rect({20, 20, 60, 60}).Rect({0, 0, 200, 200}).U32(1));
                         W.Record(0x402D, 0, EmfPlusFields().F32(10).F32(0));
                         FillBlue(W, {0, 0, 100, 50});
                         W.Record(0x4029, 0, EmfPlusFields().U32(1));
                         W.Record(0x400A, 0x8000, Rects(Red, {{0, 0, 10, 10}}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(23, 20, 30, 15), QColor(Blue));
                         P.fillRect(QRectF(0, 0, 10, 10), QColor(Red));
                     }});
    cases.push_back({"container without parameters keeps the outer transform under its own",
                     [](EmfPlusWriter& W) {
                         W.Record(0x402D, 0, EmfPlusFields().F32(40).F32(40));
                         W.Record(0x4028, 0, EmfPlusFields().U32(4));
                         W.Record(0x402A, 0, EmfPlusFields().Matrix(QTransform::fromScale(2, 2)));
                         FillBlue(W, {0, 0, 10, 10});
                         W.Record(0x4029, 0, EmfPlusFields().U32(4));
                         W.Record(0x400A, 0x8000, Rects(Red, {{0, 0, 10, 10}}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(40, 40, 20, 20), QColor(Blue));
                         P.fillRect(QRectF(40, 40, 10, 10), QColor(Red));
                     }});
    // Clipping.
    cases.push_back({"clip rectangles: replaced, intersected, united",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4032, 0x0000, EmfPlusFields().Rect({0, 0, 60, 60}));
                         W.Record(0x4032, 0x0100, EmfPlusFields().Rect({20, 20, 60, 60}));
                         W.Record(0x4032, 0x0200, EmfPlusFields().Rect({70, 0, 10, 10}));
                         FillBlue(W, {0, 0, 100, 100});
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(20, 20, 40, 40), QColor(Blue));
                         P.fillRect(QRectF(70, 0, 10, 10), QColor(Blue));
                     }});
    cases.push_back({"clip: excluded, then offset, then reset",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4032, 0x0400, EmfPlusFields().Rect({10, 10, 30, 30}));
                         W.Record(0x4035, 0, EmfPlusFields().F32(20).F32(0));
                         W.Record(0x400A, 0x8000, Rects(Blue, {{0, 0, 100, 50}}));
                         W.Record(0x4031, 0);
                         W.Record(0x400A, 0x8000, Rects(Red, {{0, 80, 100, 20}}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(0, 0, 100, 50), QColor(Blue));
                         P.fillRect(QRectF(30, 10, 30, 30), Qt::white);
                         P.fillRect(QRectF(0, 80, 100, 20), QColor(Red));
                     }});
    cases.push_back({"clip to a path, and to a region of two rectangles' exclusive or",
                     [](EmfPlusWriter& W) {
                         W.Object(3, 1, O::Path({{0, 0}, {50, 0}, {0, 50}}, {0, 1, 0x81}));
                         W.Record(0x4033, 0x0001);
                         FillBlue(W, {0, 0, 100, 100});
                         const QByteArray region = EmfPlusFields().U32(O::Version).U32(3).U32(3).U32(0x10000000)
                                                       .Rect({50, 50, 30, 30}).U32(0x10000000).Rect({60, 60, 30, 30})
                                                       .Bytes;
                         W.Object(4, 2, region);
                         W.Record(0x4034, 0x0002);
                         W.Record(0x400A, 0x8000, Rects(Red, {{0, 0, 100, 100}}));
                     },
                     [](QPainter& P) {
                         QPainterPath triangle;
                         triangle.addPolygon(QPolygonF({{0, 0}, {50, 0}, {0, 50}}));
                         P.fillPath(triangle, QColor(Blue));
                         P.fillRect(QRectF(50, 50, 30, 30), QColor(Red));
                         P.fillRect(QRectF(60, 60, 30, 30), QColor(Red));
                         P.fillRect(QRectF(60, 60, 20, 20), Qt::white);
                     }});
    // Pens.
    cases.push_back({"pen of width 6 with round caps, lines closed and open",
                     [](EmfPlusWriter& W) {
                         W.Object(2, 0, O::Pen(6, Red, 0x06, EmfPlusFields().U32(2).U32(2).Bytes));
                         W.Record(0x400D, 0x0000, Points({{10, 10}, {80, 20}, {30, 60}}));
                         W.Record(0x400D, 0x2000, Points({{20, 70}, {80, 70}, {50, 90}}));
                     },
                     [](QPainter& P) {
                         QPen pen(QColor(Red), 6, Qt::SolidLine, Qt::RoundCap, Qt::SvgMiterJoin);
                         pen.setMiterLimit(10);
                         P.setPen(pen);
                         P.drawPolyline(QPolygonF({{10, 10}, {80, 20}, {30, 60}}));
                         P.drawPolygon(QPolygonF({{20, 70}, {80, 70}, {50, 90}}));
                     }});
    cases.push_back({"dashed pen, bevelled joins, in millimetre widths",
                     [](EmfPlusWriter& W) {
                         // Line style dash (1) and a bevel join (1), the width in millimetres.
                         QByteArray pen = EmfPlusFields().U32(O::Version).U32(0).U32(0x28).U32(6).F32(1)
                                              .U32(1).U32(1).Append(O::SolidBrush(Blue)).Bytes;
                         W.Object(2, 5, pen);
                         W.Record(0x400B, 5, EmfPlusFields().U32(1).Rect({10, 10, 70, 60}));
                     },
                     [](QPainter& P) {
                         QPen pen(QColor(Blue), 96 / 25.4, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
                         pen.setDashPattern({3, 1});
                         P.setPen(pen);
                         P.drawRect(QRectF(10, 10, 70, 60));
                     }});
    cases.push_back({"inset pen inside the rectangle it outlines, a centred one across it",
                     [](EmfPlusWriter& W) {
                         W.Object(2, 0, O::Pen(6, Red, 0x200, EmfPlusFields().U32(1).Bytes));
                         W.Object(2, 1, O::Pen(6, Blue, 0x200, EmfPlusFields().U32(0).Bytes));
                         W.Record(0x400B, 0, EmfPlusFields().U32(1).Rect({10, 10, 30, 30}));
                         W.Record(0x400B, 1, EmfPlusFields().U32(1).Rect({60, 60, 30, 30}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(10, 10, 30, 30), QColor(Red));
                         P.fillRect(QRectF(16, 16, 18, 18), Qt::white);
                         P.fillRect(QRectF(57, 57, 36, 36), QColor(Blue));
                         P.fillRect(QRectF(63, 63, 24, 24), Qt::white);
                     }});
    cases.push_back({"custom end caps: a filled arrow, and a shape of its own set in from the end",
                     [](EmfPlusWriter& W) {
                         const QByteArray arrow = EmfPlusFields().U32(O::Version).U32(1).F32(6).F32(6).F32(0).U32(1)
                                                      .U32(0).U32(0).U32(0).F32(10).F32(1).Append(QByteArray(16, 0)).Bytes;
                         W.Object(2, 0, O::Pen(2, Black, 0x1000, EmfPlusFields().U32(static_cast<std::uint32_t>(arrow.size())).Append(arrow).Bytes));
                         W.Record(0x400D, 0, Points({{10, 30}, {80, 30}}));
                         // A square of two widths centred one width back, the line set in by two.
                         const QByteArray square = O::Path({{-1, -2}, {1, -2}, {1, 0}, {-1, 0}}, {0, 1, 1, 0x81});
                         const QByteArray shape = EmfPlusFields().U32(O::Version).U32(0).U32(1).U32(0).F32(2).U32(0).U32(0)
                                                      .U32(0).F32(10).F32(1).Append(QByteArray(16, 0))
                                                      .U32(static_cast<std::uint32_t>(square.size())).Append(square).Bytes;
                         W.Object(2, 1, O::Pen(4, Blue, 0x1000, EmfPlusFields().U32(static_cast<std::uint32_t>(shape.size())).Append(shape).Bytes));
                         W.Record(0x400D, 1, Points({{50, 90}, {50, 60}}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(10, 29, 70, 2), QColor(Black));
                         QPainterPath arrow;
                         arrow.addPolygon(QPolygonF({{68, 24}, {80, 30}, {68, 36}, {68, 30}}));
                         arrow.closeSubpath();
                         P.fillPath(arrow, QColor(Black));
                         // The line from 90 up to 68 (set in by 8), the square from 68 to 60, 8 wide.
                         P.fillRect(QRectF(48, 68, 4, 22), QColor(Blue));
                         P.fillRect(QRectF(46, 60, 8, 8), QColor(Blue));
                     }});
    cases.push_back({"an arrow anchor at the end, a square anchor at the start",
                     [](EmfPlusWriter& W) {
                         W.Object(2, 0, O::Pen(4, Green, 0x06, EmfPlusFields().U32(0x11).U32(0x14).Bytes));
                         W.Record(0x400D, 0, Points({{20, 50}, {80, 50}}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(20, 48, 56, 4), QColor(Green));
                         P.fillRect(QRectF(16, 46, 8, 8), QColor(Green));
                         QPainterPath arrow;
                         arrow.addPolygon(QPolygonF({{72, 46}, {80, 50}, {72, 54}}));
                         arrow.closeSubpath();
                         P.fillPath(arrow, QColor(Green));
                     }});
    cases.push_back({"custom dashes with an offset",
                     [](EmfPlusWriter& W) {
                         const QByteArray optional = EmfPlusFields().U32(5).F32(1).U32(2).F32(4).F32(2).Bytes;
                         W.Object(2, 0, O::Pen(3, Green, 0x1A0, optional));
                         W.Record(0x400D, 0, Points({{5, 50}, {95, 50}}));
                     },
                     [](QPainter& P) {
                         QPen pen(QColor(Green), 3, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
                         pen.setDashPattern({4, 2});
                         pen.setDashOffset(1);
                         P.setPen(pen);
                         P.drawLine(QPointF(5, 50), QPointF(95, 50));
                     }});
    cases.push_back({"pen wider than Qt takes, under a world transform that narrows it",
                     [](EmfPlusWriter& W) {
                         W.Record(0x402E, 0, EmfPlusFields().F32(0.001f).F32(0.001f));
                         W.Object(2, 0, O::Pen(40000, Red));
                         W.Record(0x400D, 0, Points({{10000, 50000}, {90000, 50000}}));
                     },
                     [](QPainter& P) { P.fillRect(QRectF(10, 30, 80, 40), QColor(Red)); }});
    // Brushes.
    cases.push_back({"hatch brush: a cross of device pixels from the rendering origin",
                     [](EmfPlusWriter& W) {
                         W.Object(1, 1, O::HatchBrush(4, Black, 0xFFFFFF80));
                         W.Record(0x401D, 0, EmfPlusFields().U32(3).U32(2));
                         W.Record(0x402E, 0, EmfPlusFields().F32(2).F32(2));
                         W.Record(0x400A, 1, Rects(1, {{5, 5, 40, 30}}));
                     },
                     [](QPainter& P) {
                         for (int y = 10; y < 70; ++y)
                             for (int x = 10; x < 90; ++x)
                                 P.fillRect(x, y, 1, 1, ((x - 3) % 8 == 0 || (y - 2) % 8 == 0) ? QColor(Black)
                                                                                              : QColor(0xFFFFFF80));
                     }});
    cases.push_back({"linear gradient, tiled flipped",
                     [](EmfPlusWriter& W) {
                         W.Object(1, 2, O::LinearGradientBrush({10, 0, 20, 10}, Red, Blue, 1));
                         W.Record(0x400A, 2, Rects(2, {{0, 0, 100, 100}}));
                     },
                     [](QPainter& P) {
                         QLinearGradient gradient(10, 0, 30, 0);
                         gradient.setColorAt(0, QColor(Red));
                         gradient.setColorAt(1, QColor(Blue));
                         gradient.setSpread(QGradient::ReflectSpread);
                         P.fillRect(QRectF(0, 0, 100, 100), gradient);
                     },
                     2, 0.5});
    cases.push_back({"texture brush of a raw picture, tiled from the world origin",
                     [](EmfPlusWriter& W) {
                         EmfPlusFields rows;
                         for (int y = 0; y < 3; ++y)
                             for (int x = 0; x < 3; ++x)
                                 rows.U32(Checker(x, y));
                         W.Object(1, 4, O::TextureBrush(O::RawImage(3, 3, 12, 0x0026200A, rows.Bytes)));
                         W.Record(0x400E, 4, EmfPlusFields().U32(4).Rect({10, 10, 80, 60}));
                     },
                     [](QPainter& P) {
                         QPainterPath ellipse;
                         ellipse.addEllipse(QRectF(10, 10, 80, 60));
                         P.fillPath(ellipse, QBrush(Picture(3, 3, Checker)));
                     }});
    cases.push_back({"texture brush tiled flipped both ways",
                     [](EmfPlusWriter& W) {
                         // Three by two: red, green, blue above black, white, black.
                         const QByteArray rows = EmfPlusFields().U32(Red).U32(Green).U32(Blue).U32(Black)
                                                     .U32(0xFFFFFFFF).U32(Black).Bytes;
                         W.Object(1, 4, O::TextureBrush(O::RawImage(3, 2, 12, 0x0026200A, rows), 3));
                         W.Record(0x400A, 4, Rects(4, {{0, 0, 100, 100}}));
                     },
                     [](QPainter& P) {
                         const QRgb tile[2][3] = {{Red, Green, Blue}, {Black, 0xFFFFFFFF, Black}};
                         for (int y = 0; y < Side; ++y)
                             for (int x = 0; x < Side; ++x) {
                                 // Every other tile is mirrored: across in odd columns, down in odd rows.
                                 const int column = (x / 3) % 2 ? 2 - x % 3 : x % 3;
                                 const int row = (y / 2) % 2 ? 1 - y % 2 : y % 2;
                                 P.fillRect(x, y, 1, 1, QColor(tile[row][column]));
                             }
                     }});
    // Paths, shapes and curves.
    cases.push_back({"path object with a Bezier, filled and drawn",
                     [](EmfPlusWriter& W) {
                         W.Object(3, 6, O::Path({{10, 10}, {90, 10}, {90, 90}, {50, 20}, {10, 90}}, {0, 1, 3, 3, 0x83}));
                         W.Object(2, 7, O::Pen(2, Black));
                         W.Record(0x4014, 0x8006, EmfPlusFields().U32(Green));
                         W.Record(0x4015, 6, EmfPlusFields().U32(7));
                     },
                     [](QPainter& P) {
                         QPainterPath path;
                         path.moveTo(10, 10);
                         path.lineTo(90, 10);
                         path.cubicTo(90, 90, 50, 20, 10, 90);
                         path.closeSubpath();
                         P.fillPath(path, QColor(Green));
                         QPen pen(QColor(Black), 2, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
                         pen.setMiterLimit(10);
                         P.strokePath(path, pen);
                     }});
    cases.push_back({"ellipse, pie and arc with clockwise angles",
                     [](EmfPlusWriter& W) {
                         W.Object(2, 0, O::Pen(1, Black));
                         W.Record(0x400E, 0x8000, EmfPlusFields().U32(Blue).Rect({5, 5, 40, 20}));
                         W.Record(0x4010, 0x8000, EmfPlusFields().U32(Red).F32(0).F32(90).Rect({50, 50, 40, 40}));
                         W.Record(0x4012, 0, EmfPlusFields().F32(180).F32(90).Rect({10, 50, 40, 40}));
                     },
                     [](QPainter& P) {
                         QPainterPath ellipse, pie, arc;
                         ellipse.addEllipse(QRectF(5, 5, 40, 20));
                         P.fillPath(ellipse, QColor(Blue));
                         pie.moveTo(70, 70);
                         pie.lineTo(90, 70);
                         pie.arcTo(QRectF(50, 50, 40, 40), 0, -90);
                         pie.closeSubpath();
                         P.fillPath(pie, QColor(Red));
                         arc.arcMoveTo(QRectF(10, 50, 40, 40), 180);
                         arc.arcTo(QRectF(10, 50, 40, 40), 180, -90);
                         QPen pen(QColor(Black), 1, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
                         pen.setMiterLimit(10);
                         P.strokePath(arc, pen);
                     },
                     255, 0.05});
    cases.push_back({"curves of tension 0 are their polygons; closed curve filled with winding",
                     [](EmfPlusWriter& W) {
                         W.Object(2, 1, O::Pen(3, Black));
                         W.Record(0x4018, 1, EmfPlusFields().F32(0).U32(1).U32(2).Append(Points({{5, 5}, {50, 10}, {90, 40}, {50, 40}}).Bytes));
                         W.Record(0x4016, 0xA000, EmfPlusFields().U32(Red).F32(0).Append(Points({{10, 60}, {90, 60}, {50, 95}}).Bytes));
                         W.Record(0x4017, 1, EmfPlusFields().F32(0).Append(Points({{10, 60}, {90, 60}, {50, 95}}).Bytes));
                     },
                     [](QPainter& P) {
                         QPen pen(QColor(Black), 3, Qt::SolidLine, Qt::FlatCap, Qt::SvgMiterJoin);
                         pen.setMiterLimit(10);
                         P.setPen(pen);
                         P.drawPolyline(QPolygonF({{50, 10}, {90, 40}, {50, 40}}));
                         P.setBrush(QColor(Red));
                         P.drawPolygon(QPolygonF({{10, 60}, {90, 60}, {50, 95}}));
                     },
                     255, 0.3});
    cases.push_back({"curve of tension 1 through three points",
                     [](EmfPlusWriter& W) {
                         W.Object(2, 1, O::Pen(2, Black));
                         W.Record(0x4018, 1, EmfPlusFields().F32(1).U32(0).U32(2).Append(Points({{10, 80}, {50, 20}, {90, 80}}).Bytes));
                     },
                     [](QPainter& P) {
                         // The tangent at the middle point is parallel to the chord of its neighbours, a
                         // third of it long each way; the end points' tangents point at their neighbour.
                         QPainterPath path;
                         path.moveTo(10, 80);
                         path.cubicTo(QPointF(10 + 40 / 3.0, 80 - 60 / 3.0), QPointF(50 - 80 / 3.0, 20), QPointF(50, 20));
                         path.cubicTo(QPointF(50 + 80 / 3.0, 20), QPointF(90 - 40 / 3.0, 80 - 60 / 3.0), QPointF(90, 80));
                         P.strokePath(path, QPen(QColor(Black), 2, Qt::SolidLine, Qt::FlatCap));
                     },
                     255, 0.3});
    cases.push_back({"Beziers, and a polygon of relative points",
                     [](EmfPlusWriter& W) {
                         W.Object(2, 1, O::Pen(2, Blue));
                         W.Record(0x4019, 1, Points({{5, 50}, {30, 0}, {60, 100}, {95, 50}}));
                         // (10,60) then (+30,+0) then (-15,+25), one byte each.
                         W.Record(0x400C, 0x8800,
                                  EmfPlusFields().U32(Red).U32(3).U8(10).U8(60).U8(30).U8(0).U8(0x71).U8(25));
                     },
                     [](QPainter& P) {
                         QPainterPath curve;
                         curve.moveTo(5, 50);
                         curve.cubicTo(30, 0, 60, 100, 95, 50);
                         P.strokePath(curve, QPen(QColor(Blue), 2, Qt::SolidLine, Qt::FlatCap));
                         QPainterPath triangle;
                         triangle.addPolygon(QPolygonF({{10, 60}, {40, 60}, {25, 85}}));
                         triangle.closeSubpath();
                         P.fillPath(triangle, QColor(Red));
                     }});
    // Images.
    cases.push_back({"raw 24-bit picture drawn at twice its size",
                     [](EmfPlusWriter& W) {
                         EmfPlusFields rows;
                         for (int y = 0; y < 3; ++y) {
                             for (int x = 0; x < 5; ++x)
                                 rows.U8(qBlue(Checker(x, y))).U8(qGreen(Checker(x, y))).U8(qRed(Checker(x, y)));
                             rows.U8(0);
                         }
                         W.Object(5, 2, O::RawImage(5, 3, 16, 0x00021808, rows.Bytes));
                         W.Record(0x4021, 5); // nearest neighbour
                         W.Record(0x401A, 2, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 5, 3}).Rect({10, 10, 10, 6}));
                     },
                     [](QPainter& P) { P.drawImage(QRectF(10, 10, 10, 6), Picture(5, 3, Checker)); }});
    cases.push_back({"indexed pictures: 8, 4 and 1 bits with their palettes; 16-bit 565",
                     [](EmfPlusWriter& W) {
                         const QByteArray palette = EmfPlusFields().U32(0).U32(2).Colour(0xFFE0A010).Colour(0xFF2040C0).Bytes;
                         W.Record(0x4021, 5);
                         W.Object(5, 0, O::RawImage(2, 2, 4, 0x00030803, palette + EmfPlusFields().U8(0).U8(1).U16(0).U8(1).U8(0).U16(0).Bytes));
                         W.Object(5, 1, O::RawImage(2, 2, 4, 0x00030402, palette + EmfPlusFields().U8(0x01).U8(0).U16(0).U8(0x10).U8(0).U16(0).Bytes));
                         W.Object(5, 2, O::RawImage(2, 2, 4, 0x00030101, palette + EmfPlusFields().U32(0x40).U32(0x80).Bytes));
                         W.Object(5, 3, O::RawImage(2, 1, 4, 0x00021006, EmfPlusFields().U16(0xF800).U16(0x001F).Bytes));
                         for (int i = 0; i < 4; ++i)
                             W.Record(0x401A, static_cast<std::uint16_t>(i),
                                      EmfPlusFields().U32(0).U32(2).Rect({0, 0, 2, i == 3 ? 1.0 : 2.0}).Rect({10.0 + 20 * i, 10, 20, 20}));
                     },
                     [](QPainter& P) {
                         for (int i = 0; i < 3; ++i)
                             P.fillRect(QRectF(10 + 20 * i, 10, 20, 20), QColor(0xFFE0A010));
                         P.fillRect(QRectF(20, 10, 10, 10), QColor(0xFF2040C0));
                         P.fillRect(QRectF(10, 20, 10, 10), QColor(0xFF2040C0));
                         P.fillRect(QRectF(40, 10, 10, 10), QColor(0xFF2040C0));
                         P.fillRect(QRectF(30, 20, 10, 10), QColor(0xFF2040C0));
                         P.fillRect(QRectF(60, 10, 10, 10), QColor(0xFF2040C0));
                         P.fillRect(QRectF(50, 20, 10, 10), QColor(0xFF2040C0));
                         P.fillRect(QRectF(70, 10, 10, 20), QColor(0xFFFF0000));
                         P.fillRect(QRectF(80, 10, 10, 20), QColor(0xFF0000FF));
                     }});
    cases.push_back({"32-bit picture with alpha over what is there",
                     [](EmfPlusWriter& W) {
                         FillBlue(W, {0, 0, 100, 100});
                         W.Record(0x4021, 5);
                         W.Object(5, 9, O::RawImage(2, 1, 8, 0x0026200A, EmfPlusFields().U32(0x80FF0000).U32(0x00000000).Bytes));
                         W.Record(0x401A, 9, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 2, 1}).Rect({0, 0, 100, 100}));
                     },
                     [](QPainter& P) {
                         P.fillRect(QRectF(0, 0, 100, 100), QColor(Blue));
                         P.fillRect(QRectF(0, 0, 50, 100), QColor::fromRgba(0x80FF0000));
                     },
                     1, 0.5});
    cases.push_back({"compressed picture onto a parallelogram, mirrored",
                     [](EmfPlusWriter& W) {
                         W.Record(0x4021, 5);
                         W.Object(5, 4, O::CompressedImage(Png(Picture(4, 4, Checker))));
                         W.Record(0x401B, 4, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 4, 4}).U32(3).Point({90, 10})
                                                 .Point({10, 10}).Point({90, 90}));
                     },
                     [](QPainter& P) { P.drawImage(QRectF(10, 10, 80, 80), Picture(4, 4, Checker).mirrored(true, false)); }});
    cases.push_back({"colour matrix and lookup table effects on the pictures drawn with the effect flag",
                     [](EmfPlusWriter& W) {
                         EmfPlusFields rows;
                         for (int y = 0; y < 2; ++y)
                             for (int x = 0; x < 2; ++x)
                                 rows.U32(Checker(x, y));
                         W.Record(0x4021, 5);
                         W.Object(5, 1, O::RawImage(2, 2, 8, 0x0026200A, rows.Bytes));
                         // Red and blue swapped.
                         const float swap[25] = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
                         EmfPlusFields matrix;
                         for (const float value : swap)
                             matrix.F32(value);
                         W.Record(0x4038, 0, O::Effect(QUuid("{718F2615-7933-40E3-A511-5F68FE14DD74}"), matrix.Bytes));
                         const auto draw = [&W](std::uint16_t Flags, double X, double Y) {
                             W.Record(0x401B, Flags, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 2, 2}).U32(3).Point({X, Y})
                                                         .Point({X + 40, Y}).Point({X, Y + 40}));
                         };
                         draw(0x2001, 5, 5);
                         draw(0x0001, 55, 5);
                         // Each colour its complement, alpha kept: blue, green, red, then alpha tables.
                         QByteArray tables;
                         for (int table = 0; table < 4; ++table)
                             for (int i = 0; i < 256; ++i)
                                 tables.append(static_cast<char>(table == 3 ? i : 255 - i));
                         W.Record(0x4038, 0, O::Effect(QUuid("{A7CE72A9-0F7F-40D7-B3CC-D0C02D5C3212}"), tables));
                         draw(0x2001, 5, 55);
                     },
                     [](QPainter& P) {
                         const QImage picture = Picture(2, 2, Checker);
                         P.drawImage(QRectF(5, 5, 40, 40), picture.rgbSwapped());
                         P.drawImage(QRectF(55, 5, 40, 40), picture);
                         QImage inverted = picture;
                         inverted.invertPixels();
                         P.drawImage(QRectF(5, 55, 40, 40), inverted);
                     }});
    // Text.
    cases.push_back({"string centred in its rectangle in the font the file names",
                     [](EmfPlusWriter& W) {
                         W.Object(6, 1, O::Font(20, 2, QStringLiteral("DejaVu Sans"), 1));
                         W.Object(7, 2, O::StringFormat(0, 1, 1));
                         W.Record(0x401C, 0x8001, EmfPlusFields().U32(Black).U32(2).U32(4).Rect({0, 20, 100, 60})
                                                      .Utf16(QStringLiteral("Dogs")));
                     },
                     [](QPainter& P) {
                         QFont font(QStringLiteral("DejaVu Sans"));
                         font.setPointSizeF(20 * 72.0 / P.device()->logicalDpiY());
                         font.setBold(true);
                         P.setFont(font);
                         P.setPen(QColor(Black));
                         P.drawText(QRectF(0, 20, 100, 60), Qt::AlignCenter | Qt::TextWordWrap, QStringLiteral("Dogs"));
                     }});
    cases.push_back({"a Symbol face's letters are Greek, in a face that has them",
                     [](EmfPlusWriter& W) {
                         W.Object(6, 1, O::Font(30, 2, QStringLiteral("Symbol")));
                         W.Record(0x401C, 0x8001, EmfPlusFields().U32(Black).U32(0xFFFFFFFF).U32(2).Rect({10, 10, 0, 0})
                                                      .Utf16(QString(QChar(0xF061)) + QChar('b')));
                     },
                     [](QPainter& P) {
                         QFont font(QStringLiteral("DejaVu Sans"));
                         font.setPointSizeF(30 * 72.0 / P.device()->logicalDpiY());
                         P.setFont(font);
                         P.setPen(QColor(Black));
                         P.drawText(QRectF(10, 10, 0, 0), Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip,
                                    QString(QChar(0x03B1)) + QChar(0x03B2));
                     }});
    cases.push_back({"driver string of characters at their positions",
                     [](EmfPlusWriter& W) {
                         W.Object(6, 3, O::Font(24, 2, QStringLiteral("DejaVu Sans")));
                         W.Record(0x4036, 0x8003, EmfPlusFields().U32(Blue).U32(1).U32(0).U32(3).U16('X').U16('y')
                                                      .U16('Z').Point({10, 40}).Point({40, 60}).Point({70, 80}));
                     },
                     [](QPainter& P) {
                         QFont font(QStringLiteral("DejaVu Sans"));
                         font.setPointSizeF(24 * 72.0 / P.device()->logicalDpiY());
                         P.setFont(font);
                         P.setPen(QColor(Blue));
                         P.drawText(QPointF(10, 40), QStringLiteral("X"));
                         P.drawText(QPointF(40, 60), QStringLiteral("y"));
                         P.drawText(QPointF(70, 80), QStringLiteral("Z"));
                     },
                     255, 0.6});
    // Objects and the end.
    cases.push_back({"object continued across two records",
                     [](EmfPlusWriter& W) {
                         const QByteArray path = O::Path({{5, 5}, {95, 5}, {50, 95}}, {0, 1, 0x81});
                         W.Record(0x4008, 0x8305, EmfPlusFields().U32(static_cast<std::uint32_t>(path.size())).Append(path.left(14)));
                         W.Record(0x4008, 0x0305, path.mid(14));
                         W.Record(0x4014, 0x8005, EmfPlusFields().U32(Green));
                     },
                     [](QPainter& P) {
                         QPainterPath triangle;
                         triangle.addPolygon(QPolygonF({{5, 5}, {95, 5}, {50, 95}}));
                         P.fillPath(triangle, QColor(Green));
                     }});
    cases.push_back({"clear fills everything; nothing after the end of the file is drawn",
                     [](EmfPlusWriter& W) {
                         W.Record(0x402D, 0, EmfPlusFields().F32(30).F32(30));
                         W.Record(0x4009, 0, EmfPlusFields().U32(Green));
                         W.EndOfFile();
                         FillBlue(W);
                     },
                     [](QPainter& P) { P.fillRect(QRectF(0, 0, Side, Side), QColor(Green)); }});
    cases.push_back({"clear to a transparent colour on a surface without alpha is the colour",
                     [](EmfPlusWriter& W) { W.Record(0x4009, 0, EmfPlusFields().U32(Red & 0x00FFFFFF)); },
                     [](QPainter& P) { P.fillRect(QRectF(0, 0, Side, Side), QColor(Red)); }});
    cases.push_back({"objects past the last id, missing or of another kind draw nothing",
                     [](EmfPlusWriter& W) {
                         W.Object(1, 4, O::SolidBrush(Red));
                         W.Record(0x400A, 0, Rects(70, {{0, 0, 50, 50}}));
                         W.Record(0x400A, 0, Rects(9, {{0, 0, 50, 50}}));
                         W.Record(0x400B, 4, EmfPlusFields().U32(1).Rect({0, 0, 50, 50}));
                         W.Record(0x400A, 0, Rects(4, {{60, 60, 10, 10}}));
                     },
                     [](QPainter& P) { P.fillRect(QRectF(60, 60, 10, 10), QColor(Red)); }});
    cases.push_back({"a picture larger than the budget is not made",
                     [](EmfPlusWriter& W) {
                         W.Object(5, 1, O::RawImage(30000, 30000, 120000, 0x0026200A, QByteArray(64, '\x7f')));
                         W.Record(0x401A, 1, EmfPlusFields().U32(0).U32(2).Rect({0, 0, 30000, 30000}).Rect({0, 0, 100, 100}));
                         FillBlue(W);
                     },
                     [](QPainter& P) { P.fillRect(QRectF(10, 10, 30, 20), QColor(Blue)); }});
    return cases;
}

class EmfPlusDrawingTest : public EmfPlusPlayerTest, public testing::WithParamInterface<Case>
{
};

TEST_P(EmfPlusDrawingTest, DrawsAsQPainterDoes)
{
    const Case& drawing = GetParam();
    EmfPlusWriter writer;
    // Pixel centres halfway between the integers, as QPainter has them, unless a case says not.
    writer.Header().Record(0x4022, 4);
    if (drawing.PixelPage)
        writer.PixelPage();
    drawing.Records(writer);
    QImage played;
    QString why;
    ASSERT_EQ(Play(writer.Bytes, played, drawing.Device, &why), Ok) << why.toStdString();
    const QImage expected = Reference([&drawing](QPainter& P) {
        P.setTransform(drawing.Device, true);
        drawing.Draw(P);
    });
    EXPECT_NE(expected, WhiteSurface(Side, Side)) << "the reference draws nothing";
    const SurfaceDifference difference = Compare(played, expected);
    EXPECT_LE(difference.Largest, drawing.Largest);
    EXPECT_LE(difference.Mean, drawing.Mean);
    if (difference.Largest > drawing.Largest || difference.Mean > drawing.Mean) {
        const std::string base = testing::TempDir() + "/emfplus-" + std::to_string(reinterpret_cast<std::uintptr_t>(&drawing));
        played.save(QString::fromStdString(base + "-played.png"));
        expected.save(QString::fromStdString(base + "-expected.png"));
        ADD_FAILURE() << "pictures in " << base << "-*.png";
    }
}

INSTANTIATE_TEST_SUITE_P(Records, EmfPlusDrawingTest, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& Info) {
                             std::string name;
                             for (const char* c = Info.param.Name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST_F(EmfPlusPlayerTest, HandsOffToTheEmfRecordsAfterGetDC)
{
    QImage surface = WhiteSurface(Side, Side);
    QPainter painter(&surface);
    EmfPlusPlayer player(painter, {}, 0, PlayEmbeddedMetafile);
    QString why;
    const auto play = [&player, &why](const EmfPlusWriter& Writer) { return player.Play(Writer.Data(), Writer.Size(), why); };
    EXPECT_FALSE(player.Active());
    EXPECT_TRUE(player.PlaysEmfRecords());
    ASSERT_EQ(play(EmfPlusWriter().Header()), Ok);
    EXPECT_TRUE(player.Active());
    EXPECT_FALSE(player.PlaysEmfRecords());
    ASSERT_EQ(play(EmfPlusWriter().Record(0x4004, 0)), Ok);
    EXPECT_TRUE(player.PlaysEmfRecords());
    ASSERT_EQ(play(EmfPlusWriter().Record(0x4004, 0).Record(0x4031, 0)), Ok);
    EXPECT_FALSE(player.PlaysEmfRecords());
    EXPECT_FALSE(player.Ended());
    ASSERT_EQ(play(EmfPlusWriter().EndOfFile()), Ok);
    EXPECT_TRUE(player.Ended());
    EXPECT_FALSE(player.PlaysEmfRecords());
}

// Combining a clip with a large path many times stops once the file has spent what one file may:
// the last clip, which would hide everything, is not made, and the fill shows inside the path.
TEST_F(EmfPlusPlayerTest, BoundsTheWorkOfCombiningClips)
{
    std::vector<QPointF> points;
    std::vector<std::uint8_t> types;
    for (int i = 0; i < 1000; ++i) {
        const double angle = 2 * M_PI * i / 1000;
        points.emplace_back(50 + 45 * std::cos(angle), 50 + 45 * std::sin(angle));
        types.push_back(i == 0 ? 0 : i == 999 ? 0x81 : 1);
    }
    EmfPlusWriter writer;
    writer.Header().PixelPage().Object(3, 1, O::Path(points, types));
    // Each pair: the clip replaced by the path, then intersected with a rectangle.
    for (int i = 0; i < 2500; ++i)
        writer.Record(0x4033, 0x0001).Record(0x4032, 0x0100, EmfPlusFields().Rect({0, 0, 100, 100}));
    writer.Record(0x4033, 0x0001).Record(0x4032, 0x0100, EmfPlusFields().Rect({200, 200, 1, 1}));
    FillBlue(writer, {0, 0, 100, 100});
    QImage played;
    ASSERT_EQ(Play(writer.Bytes, played), Ok);
    EXPECT_EQ(played.pixel(50, 50), Blue);
    EXPECT_EQ(played.pixel(2, 2), qRgb(255, 255, 255));
}

TEST_F(EmfPlusPlayerTest, DrawsNothingBeforeTheHeader)
{
    EmfPlusWriter writer;
    FillBlue(writer);
    QImage played;
    ASSERT_EQ(Play(writer.Bytes, played), Ok);
    EXPECT_EQ(played, WhiteSurface(Side, Side));
}

TEST_F(EmfPlusPlayerTest, LeavesThePainterAsItWas)
{
    QImage surface = WhiteSurface(Side, Side);
    QPainter painter(&surface);
    painter.translate(3, 4);
    painter.setClipRect(0, 0, 50, 50);
    {
        EmfPlusPlayer player(painter, QTransform::fromScale(2, 2), 0, PlayEmbeddedMetafile);
        EmfPlusWriter writer;
        writer.Header().PixelPage().Record(0x402D, 0, EmfPlusFields().F32(9).F32(9));
        writer.Record(0x4032, 0, EmfPlusFields().Rect({0, 0, 5, 5}));
        QString why;
        ASSERT_EQ(player.Play(writer.Data(), writer.Size(), why), Ok);
        EXPECT_EQ(painter.transform(), QTransform::fromTranslate(3, 4));
        EXPECT_EQ(painter.clipBoundingRect(), QRectF(0, 0, 50, 50));
    }
    EXPECT_EQ(painter.transform(), QTransform::fromTranslate(3, 4));
}

struct Damage
{
    const char* Name;
    QByteArray Stream; // after a good header
};

void PrintTo(const Damage& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

class EmfPlusDamageTest : public EmfPlusPlayerTest, public testing::WithParamInterface<Damage>
{
};

TEST_P(EmfPlusDamageTest, Fails)
{
    QImage played;
    QString why;
    EXPECT_NE(Play(EmfPlusWriter().Header().Bytes + GetParam().Stream, played, {}, &why), Ok);
    EXPECT_FALSE(why.isEmpty());
}

QByteArray WithSize(std::uint16_t Type, std::uint32_t Size, std::uint32_t DataSize, int Bytes)
{
    return EmfPlusFields().U16(Type).U16(0).U32(Size).U32(DataSize).Append(QByteArray(Bytes, '\0')).Bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Streams, EmfPlusDamageTest,
    testing::Values(Damage{"record smaller than its header", WithSize(0x4009, 8, 0, 4)},
                    Damage{"record past the end of its comment", WithSize(0x4009, 40, 28, 4)},
                    Damage{"data larger than its record", WithSize(0x4009, 16, 8, 4)},
                    Damage{"a header cut short", QByteArray("\x09\x40\x00", 3)},
                    Damage{"more rectangles than the record holds",
                           EmfPlusWriter().Record(0x400A, 0x8000, EmfPlusFields().U32(Blue).U32(1000).Rect({0, 0, 1, 1})).Bytes},
                    Damage{"more points than the record holds",
                           EmfPlusWriter().Record(0x400D, 0, EmfPlusFields().U32(0x40000000).Point({1, 1})).Bytes},
                    Damage{"a string longer than its record",
                           EmfPlusWriter().Record(0x401C, 0x8000, EmfPlusFields().U32(0).U32(0).U32(99).Rect({0, 0, 9, 9})).Bytes},
                    Damage{"an object id past the last",
                           EmfPlusWriter().Object(1, 64, EmfPlusObjectBytes::SolidBrush(Blue)).Bytes},
                    Damage{"a transform record without its matrix",
                           EmfPlusWriter().Record(0x402A, 0, EmfPlusFields().F32(1)).Bytes}),
    [](const testing::TestParamInfo<Damage>& Info) {
        std::string name;
        for (const char* c = Info.param.Name; *c; ++c)
            name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
        return name;
    });

// Inputs that fuzzing found the player mishandling (a Qt message printed, an overflow, a crash in
// Qt's clipper or glyph cache), kept byte for byte: the first byte gives the scale onto the surface, as the fuzz target reads it. Each
// plays to the end without a message reaching Qt's handler.
struct Finding
{
    const char* Name;
    QByteArray Bytes;
};

void PrintTo(const Finding& Case, std::ostream* Out)
{
    *Out << Case.Name;
}

const Finding Findings[] = {
    {"a raw picture of an unknown pixel format and a huge size",
     QByteArray::fromHex(
                            "00014001001c000000100000000210c0db01000000600000dc600000003040020010000000040000000000773f084006"
                            "0540000000340000000210c0db01000000082c106e000003610000000002000000040060000101030000000000000000"
                            "0002000041000022420000f041024080000d00000000000000")},
    {"a string in a script the face has no tables for",
     QByteArray::fromHex(
                            "00014001001c000000100000000210c0db01000000600000006000c7003140020010000000040000000000800c1f4004"
                            "000c00000000000000084009063c000000300000000210c0db000060410200000001000000000000000b000000440065"
                            "006a006100560075002000530061006e007300000008400a07480000003c0000000210c0db007e000000000000010000"
                            "0001000010000000000000000000000000000000000000000000000000000000000000000000000000000000001c4009"
                            "803200000026000000000000ff0a0000000500000000000000000000000000b4420000204248006508000c0000000000"
                            "0000")},
    {"a driver string of glyphs the face does not have",
     QByteArray::fromHex(
                            "00014001001c000000100000000210c0db0100000060000000600000003040020010000000040000000000803f1f4004"
                            "000c00000000000000084009063c000000300000000210c0db0000604102000000010000000b00000000000000440065"
                            "006a006100560075002000530061006e007300000008400a17480000003c0000000210c0db0000000000000000010000"
                            "0001000000000000000000000000000000000000000000000000000000000000000000000000000000000000001c4009"
                            "803200000026000000000000ff0a0000000500000000000000000000000000b44200002042480065006c006c006f0036"
                            "4009803c00000030000000ff00000400000000000000000300000061006200632000000000204100008c420000a04100"
                            "008c420000f04100008c42044000000c0000000000000003400000100000000400000000000000024000002800000000"
                            "000000")},
    {"a pen far wider than Qt takes",
     QByteArray::fromHex(
                            "00014001001c000000100000000210c0db0100000060000000600000003040020010000000040000000000803f084000"
                            "01180000000c0000000210c0db00000000996633ff084001022c000000200000000210c0db0000000000000000004446"
                            "4b616953686f2d534200000000000000ff0a4000003400000028000000040000000200000000000040000000400000a0"
                            "41000020410000a0400000f04100000041000000410a4000c01c000000100000000000ffff0100000028000400090009"
                            "000b40010020000000140000000100000000002023000048420000f0410000a0410e400080200000001400000000ff00"
                            "ff00004842000048420000f0410000a0411240010024000000180000000000f04100006d6574726963292d7661724843"
                            "00007042000020410000f0410000f04110400080280000001c000000ff0000ff000035c20000b4420000a04100007042"
                            "0000f0410000f041024000000c00000000000000")},
    {"a string under a transform that stretches one way a million times",
     QByteArray::fromHex(
                            "00014001001c000000100000000210c0db000000005802000058020000be40060010000000040000000000003f2a4000"
                            "0024000000180000000000803fcdcc4c3ecdcc4cbe0000803f00004040000080402f4000201000000004000000000070"
                            "412e40000014000000080000000000c0490000003f254000001000000004000000010000002d40000014000000080000"
                            "000000a0400000a040324000011c00000010000000000000000000000000002042000020420c4000881b0000000f0000"
                            "00004488ff030000000a0a8020057f0326400000100000000400000001000000314000000c0000000000000027400200"
                            "300000002400000000000000000000000000484200004842000000000040060010000000040000000000003f2a400000"
                            "2400000018000000000080c93233b1c13233b3be0000000000000000000000001c4009803200000026000000000000ff"
                            "0a0000fd0500000000000000000000000000b442000020424800650000006000c7003040020010000000040000000000"
                            "803f1f4000040c00000000000000084009063c000000300000000210c0db000060410200000001000000000000000b00"
                            "0000440065006a006100560075002000530061006e00803f00004040000080402f400020100000000400000000000000"
                            "000000")},
    {"a clip region combined with a clip far smaller than a pixel",
     QByteArray::fromHex(
                            "29014001001c000000100000000210c0db000000005801f600580200003040060010000000040000000000006b2a4000"
                            "0024000000180000000000803fcdcc4c3ecdcc4cbe0000803f0000400000402f40408000201000000004000000000070"
                            "412e4000001400000008000000000040c0fa00003f254000001000000004000000010000002d40000014000000080000"
                            "000400a0400000a040324000011c000000100000000040060010000000040000000000006b2a40000024000000180000"
                            "000000803fcdcc4c3ecdcc4cbe0000803f00003940000080402f4000201000000004000000000070412e400000140000"
                            "00080000000000c03f0000003f254000001000000004000000010000002d40000014000000080000000400a0400000a0"
                            "40344000011c00000010000000a000000000000000000000002042005b20420c400000014001881bf9ff001c")},
};

class EmfPlusFindingTest : public EmfPlusPlayerTest, public testing::WithParamInterface<Finding>
{
};

TEST_P(EmfPlusFindingTest, PlaysQuietly)
{
    const QByteArray& bytes = GetParam().Bytes;
    ASSERT_FALSE(bytes.isEmpty());
    const qreal scale = 1 + static_cast<std::uint8_t>(bytes[0]) / 32.0;
    QImage played;
    Play(bytes.mid(1), played, QTransform::fromScale(scale, scale));
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Fuzzing, EmfPlusFindingTest, testing::ValuesIn(Findings),
                         [](const testing::TestParamInfo<Finding>& Info) {
                             std::string name;
                             for (const char* c = Info.param.Name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

TEST_F(EmfPlusPlayerTest, KeepsQtsMessagesFromTextItCannotShape)
{
    EmfPlusWriter writer;
    writer.Header().PixelPage().Object(6, 1, O::Font(20, 2, QStringLiteral("DejaVu Sans")));
    const QString bengali = QString::fromUtf8("\u0985\u0986\u0987 \u0995\u09cd\u09b7");
    writer.Record(0x401C, 0x8001, EmfPlusFields().U32(Black).U32(0xFFFFFFFF).U32(static_cast<std::uint32_t>(bengali.size()))
                                      .Rect({0, 0, 100, 100}).Utf16(bengali));
    QImage played;
    EXPECT_EQ(Play(writer.Bytes, played), Ok);
    EXPECT_TRUE(Messages().isEmpty()) << Messages().join('\n').toStdString();
}

// Every EMF+ comment of the shared metafiles, played as the EMF reader will: no fault, no message,
// and every file's records accepted but those of the files named as damaged.
TEST_F(EmfPlusPlayerTest, PlaysTheSharedMetafiles)
{
    const QDir folder(QStringLiteral(PROJECT1_SHARED "/metafiles/emf"));
    const QStringList names = folder.entryList(QDir::Files);
    ASSERT_FALSE(names.isEmpty()) << folder.path().toStdString();
    int withRecords = 0;
    for (const QString& name : names) {
        QFile file(folder.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const EmfPlusComments comments = FindEmfPlusComments(file.readAll());
        if (comments.Comments.empty())
            continue;
        ++withRecords;
        QImage surface = WhiteSurface(200, 200);
        QPainter painter(&surface);
        QString why;
        {
            EmfPlusPlayer player(painter, FrameToDestination(comments.FramePixels, QRectF(0, 0, 200, 200)), 0, PlayEmbeddedMetafile);
            GpStatus status = Ok;
            for (const QByteArray& comment : comments.Comments) {
                if (status == Ok)
                    status = player.Play(reinterpret_cast<const std::uint8_t*>(comment.constData()),
                                         static_cast<std::size_t>(comment.size()), why);
            }
            if (!name.startsWith(QLatin1String("bad_"))) {
                EXPECT_EQ(status, Ok) << name.toStdString() << ": " << why.toStdString();
            }
            EXPECT_TRUE(player.Active()) << name.toStdString();
        }
        painter.end();
        EXPECT_TRUE(Messages().isEmpty()) << name.toStdString() << ": " << Messages().join('\n').toStdString();
        Messages().clear();
    }
    EXPECT_GT(withRecords, 0);
}

} // namespace

/*
 * Plays buffers of EMF+ records onto a QPainter. Play splits a buffer into records and passes them
 * to State::Record, which changes the graphics state, fills the table of numbered objects or
 * draws. Drawing goes through Prepare, which sets the painter up from the graphics state, and then
 * through Fill, Stroke, DrawImage or the text methods. State outlives a single Play, so objects,
 * saved states and an object still being gathered carry over from one buffer to the next. Points
 * run from world to page to base to the painter's starting coordinates, and since Qt applies the
 * left factor of a product first, the products are written in that order.
 */
#include "gdiplus/metafile/EmfPlusPlayer.h"

#include "gdiplus/decoding/DecodeBudget.h"
#include "gdiplus/source/ImageSource.h"
#include "gdiplus/metafile/EmfPlusEffects.h"
#include "gdiplus/metafile/EmfPlusObjects.h"
#include "gdiplus/metafile/EmfPlusText.h"

#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QThread>

#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace {

// The record types this player acts on.
enum : std::uint16_t {
    RecordHeader = 0x4001,
    RecordEndOfFile = 0x4002,
    RecordGetDC = 0x4004,
    RecordObject = 0x4008,
    RecordClear = 0x4009,
    RecordFillRects = 0x400A,
    RecordDrawRects = 0x400B,
    RecordFillPolygon = 0x400C,
    RecordDrawLines = 0x400D,
    RecordFillEllipse = 0x400E,
    RecordDrawEllipse = 0x400F,
    RecordFillPie = 0x4010,
    RecordDrawPie = 0x4011,
    RecordDrawArc = 0x4012,
    RecordFillRegion = 0x4013,
    RecordFillPath = 0x4014,
    RecordDrawPath = 0x4015,
    RecordFillClosedCurve = 0x4016,
    RecordDrawClosedCurve = 0x4017,
    RecordDrawCurve = 0x4018,
    RecordDrawBeziers = 0x4019,
    RecordDrawImage = 0x401A,
    RecordDrawImagePoints = 0x401B,
    RecordDrawString = 0x401C,
    RecordSetRenderingOrigin = 0x401D,
    RecordSetAntiAliasMode = 0x401E,
    RecordSetTextRenderingHint = 0x401F,
    RecordSetTextContrast = 0x4020,
    RecordSetInterpolationMode = 0x4021,
    RecordSetPixelOffsetMode = 0x4022,
    RecordSetCompositingMode = 0x4023,
    RecordSetCompositingQuality = 0x4024,
    RecordSave = 0x4025,
    RecordRestore = 0x4026,
    RecordBeginContainer = 0x4027,
    RecordBeginContainerNoParams = 0x4028,
    RecordEndContainer = 0x4029,
    RecordSetWorldTransform = 0x402A,
    RecordResetWorldTransform = 0x402B,
    RecordMultiplyWorldTransform = 0x402C,
    RecordTranslateWorldTransform = 0x402D,
    RecordScaleWorldTransform = 0x402E,
    RecordRotateWorldTransform = 0x402F,
    RecordSetPageTransform = 0x4030,
    RecordResetClip = 0x4031,
    RecordSetClipRect = 0x4032,
    RecordSetClipPath = 0x4033,
    RecordSetClipRegion = 0x4034,
    RecordOffsetClip = 0x4035,
    RecordDrawDriverString = 0x4036,
    RecordSerializableObject = 0x4038,
};

// Flags of the drawing records: a colour in place of a brush id, 16-bit coordinates, relative
// points, a closed line or winding fill, a transform applied after the world transform.
constexpr std::uint16_t FlagColour = 0x8000, FlagCompressed = 0x4000, FlagRelative = 0x0800, FlagClosed = 0x2000,
                        FlagAppend = 0x2000, FlagContinued = 0x8000, FlagEffect = 0x2000;

// The size of the object table, so ids run from 0 to 63. Records carry ids in a byte or in 32
// bits, so an id from a record has to be compared with this before it indexes the table.
constexpr int ObjectSlots = 64;
// Saved states and containers past this are refused: each costs a copy of the state.
constexpr std::size_t SavedStateLimit = 4096;
// Transforms whose factors reach this are refused, so that every product stays finite.
constexpr qreal TransformLimit = 1.0e9;

// Looks at the six affine factors, offsets included. The isfinite test comes first because NaN
// compares false with the limit and would otherwise pass.
bool Sane(const QTransform& Transform)
{
    const qreal values[] = {Transform.m11(), Transform.m12(), Transform.m21(), Transform.m22(), Transform.dx(),
                            Transform.dy()};
    for (const qreal value : values)
        if (!std::isfinite(value) || std::fabs(value) > TransformLimit)
            return false;
    return true;
}

// Qt's messages while records play on this thread (a face without the tables a script needs, a
// glyph that does not load) are kept here rather than printed; other threads' messages go on to
// the handler there was before.
class CaughtQtMessages
{
public:
    // Current is set before the handler goes in, so that Catch finds this object from its first
    // call. The object that was current before is remembered for the destructor to put back.
    CaughtQtMessages() : FThread(QThread::currentThread()), FOuter(Current.load())
    {
        Current.store(this);
        FPrevious = qInstallMessageHandler(Catch);
    }
    // Undoes the constructor in reverse: the old handler returns first, while Current still names
    // this object, and then the outer object becomes current again.
    ~CaughtQtMessages()
    {
        qInstallMessageHandler(FPrevious);
        Current.store(FOuter);
    }
    CaughtQtMessages(const CaughtQtMessages&) = delete;
    CaughtQtMessages& operator=(const CaughtQtMessages&) = delete;

    // A later message overwrites an earlier one. Play adds what is left here to its explanation
    // when a record fails, and drops it when the play succeeds.
    QString Last;

private:
    // Qt takes a plain function as its handler, without a pointer to an object, so this is static
    // and finds its object through Current.
    static void Catch(QtMsgType Type, const QMessageLogContext& Context, const QString& Message)
    {
        CaughtQtMessages* caught = Current.load();
        if (!caught)
            return;
        if (QThread::currentThread() == caught->FThread)
            caught->Last = Message;
        else if (caught->FPrevious)
            caught->FPrevious(Type, Context, Message);
    }

    static inline std::atomic<CaughtQtMessages*> Current = nullptr;
    QThread* FThread;
    CaughtQtMessages* FOuter;
    QtMessageHandler FPrevious = nullptr;
};

// What Save copies and Restore brings back. The object table, the effect and the header's
// resolution lie outside it, so a restore leaves them as they are. Changing a field here does not
// touch the painter: Prepare carries over the transform and the hints, ApplyClip the clip.
struct GraphicsState
{
    QTransform World;
    std::uint32_t PageUnit = 1; // display
    qreal PageScale = 1;
    // From the page's device pixels to the painter's coordinates at the start of the play: the
    // reference device's mapping, and the transforms of the containers this state is inside.
    QTransform Base;
    // The clip in the painter's starting coordinates; none when nothing is clipped.
    std::optional<QPainterPath> Clip;
    bool Antialias = false;
    bool TextAntialias = true;
    bool SmoothImages = true;
    bool SourceCopy = false;
    // Whether pixel centres lie halfway between integer coordinates, as Qt has them; otherwise
    // they lie on the integers and shapes move by half a device pixel.
    bool HalfPixelOffset = false;
    QPointF RenderingOrigin;
};

} // namespace

// Everything kept between plays. The painter is expected to hold exactly one state saved by this
// player whenever no method is in the middle of its work, because ApplyClip and Play pop that
// state and push it again.
struct EmfPlusPlayer::State
{
    State(QPainter& ThePainter, const QTransform& DeviceToDestination, int TheDepth,
          EmbeddedMetafilePlayer ThePlayEmbedded)
        : Painter(ThePainter), Depth(TheDepth), PlayEmbedded(ThePlayEmbedded)
    {
        Graphics.Base = DeviceToDestination;
        DeviceMapping = DeviceToDestination;
    }

    // A reference to the caller's painter, which the destructor still uses, so the painter has to
    // outlive the player.
    QPainter& Painter;
    // The mapping Graphics.Base starts with. Containers change Base but not this, so the
    // half-pixel shift and the hatches stay tied to the reference device's pixels inside a
    // container too.
    QTransform DeviceMapping;
    // The painter's own transform when the player was made. It is the last factor of what is set
    // on the painter, so the metafile lands where the caller had placed it.
    QTransform PainterStart;
    bool PainterSaved = false; // whether the painter's state at the start is saved
    int Depth;
    EmbeddedMetafilePlayer PlayEmbedded;
    bool Active = false;
    bool Ended = false;
    // Set by a GetDC record and cleared when the next record is met, so after a play it tells
    // whether GetDC was the last record.
    bool PlaysEmf = false;
    bool VideoDisplay = true;
    qreal DpiX = 96, DpiY = 96;
    GraphicsState Graphics;
    // A stack of states with the index the record gave each. Saves and containers share it, and
    // indices need not be unique or in order.
    std::vector<std::pair<std::uint32_t, GraphicsState>> Saved;
    std::array<EmfPlusObject, ObjectSlots> Objects;
    // What the object in each slot took from Budget, so that redefining the slot can give it back.
    std::array<std::int64_t, ObjectSlots> ObjectBytes{};
    std::int64_t Budget = DecodeBudgetBytes;
    std::int64_t CombineWork = EmfPlusCombineWork;
    // The effect for the next picture drawn with the effect flag.
    std::optional<EmfPlusEffect> Effect;
    // An object whose definition spans records, gathered until it is whole.
    int PendingId = -1;
    std::uint32_t PendingType = 0;
    std::uint32_t PendingTotal = 0;
    QByteArray Pending;

    GpStatus Record(std::uint16_t Type, std::uint16_t Flags, const std::uint8_t* Data, std::uint32_t Size,
                    QString& Explanation);

    // Device pixels of the reference device per unit.
    qreal UnitScale(std::uint32_t Unit, bool Vertical) const
    {
        // At 96 dpi a point is 96 / 72 = 1.33 pixels and a millimetre 96 / 25.4 = 3.78. Unit 1 is
        // one pixel on a video display and a hundredth of an inch elsewhere. Units without a case
        // of their own count as one pixel.
        const qreal dpi = Vertical ? DpiY : DpiX;
        switch (Unit) {
        case 1: return VideoDisplay ? 1 : dpi / 100;
        case 3: return dpi / 72;
        case 4: return dpi;
        case 5: return dpi / 300;
        case 6: return dpi / 25.4;
        default: return 1;
        }
    }
    // From page units to device pixels. With inches as the unit, 96 dpi and a page scale of 2, one
    // unit becomes 192 pixels.
    QTransform Page() const
    {
        return QTransform::fromScale(UnitScale(Graphics.PageUnit, false) * Graphics.PageScale,
                                     UnitScale(Graphics.PageUnit, true) * Graphics.PageScale);
    }
    // World coordinates to the painter's starting coordinates.
    QTransform WorldToStart() const { return Graphics.World * Page() * Graphics.Base; }

    // A world transform that is out of range, alone or combined with page and base, is dropped and
    // the old one stays. A singular one is accepted here; Prepare refuses to draw while it lasts.
    void SetWorld(const QTransform& World)
    {
        if (Sane(World) && Sane(World * Page() * Graphics.Base))
            Graphics.World = World;
    }

    // Qt can narrow a clip by intersection but not widen it back to the caller's. So the painter
    // returns to its saved starting state, which brings back the caller's clip, and the current
    // clip is intersected with that. This also resets the transform, hints and composition mode,
    // so a drawing after it has to call Prepare. It must not run inside another save of the
    // painter, or it would pop the wrong state.
    void ApplyClip()
    {
        Painter.restore();
        Painter.save();
        if (Graphics.Clip) {
            Painter.setTransform(PainterStart);
            Painter.setClipPath(*Graphics.Clip, Qt::IntersectClip);
        }
    }

    void CombineClip(const EmfPlusRegion& Region, std::uint32_t Mode)
    {
        // A missing clip enters the combination as an infinite region, and an infinite result goes
        // back to being a missing clip.
        EmfPlusRegion current;
        current.Infinite = !Graphics.Clip;
        if (Graphics.Clip)
            current.Path = *Graphics.Clip;
        // The region is mapped out of world coordinates now, so later changes of the world
        // transform do not move the clip. An infinite region has no path to map.
        EmfPlusRegion mapped = Region;
        if (!mapped.Infinite)
            mapped.Path = WorldToStart().map(mapped.Path);
        // When no combination comes back, the clip stays as it was.
        const std::optional<EmfPlusRegion> combined = CombineEmfPlusRegions(current, mapped, Mode, CombineWork);
        if (!combined)
            return;
        Graphics.Clip = combined->Infinite ? std::nullopt : std::optional<QPainterPath>(combined->Path);
        ApplyClip();
    }

    // Readies the painter for a drawing in world coordinates; false when nothing can be drawn.
    // Shapes move with the pixel offset mode; pictures and text stay where they are.
    bool Prepare(bool Shape = false)
    {
        // Pictures and text use this transform as it is. For shapes the next step takes it apart
        // at the reference device's pixels and puts half a pixel in between: a line at device y 3
        // moves to 3.5, the middle of Qt's pixel row 3. Without that, a thin line would lie on the
        // border of two rows.
        QTransform transform = WorldToStart() * PainterStart;
        if (Shape && !Graphics.HalfPixelOffset && DeviceMapping.isInvertible())
            transform = WorldToStart() * DeviceMapping.inverted() * QTransform::fromTranslate(0.5, 0.5) *
                        DeviceMapping * PainterStart;
        // A singular transform would flatten the drawing to a line or point, and Realised has to
        // invert the painter's transform, so nothing is drawn with one.
        if (!Sane(transform) || !transform.isInvertible())
            return false;
        Painter.setTransform(transform);
        Painter.setRenderHint(QPainter::Antialiasing, Graphics.Antialias);
        Painter.setRenderHint(QPainter::TextAntialiasing, Graphics.TextAntialias);
        Painter.setRenderHint(QPainter::SmoothPixmapTransform, Graphics.SmoothImages);
        Painter.setCompositionMode(Graphics.SourceCopy ? QPainter::CompositionMode_Source
                                                       : QPainter::CompositionMode_SourceOver);
        return true;
    }

    // Null for an id past the table, for an empty slot and for a slot holding another kind. The
    // drawing methods then skip the drawing without failing the play, save that a missing string
    // format is passed on as null.
    template <typename Kind> const Kind* Object(std::uint32_t Id) const
    {
        return Id < ObjectSlots ? std::get_if<Kind>(&Objects[Id]) : nullptr;
    }

    // The brush of a fill: a colour when the record's flag says so, else the brush object.
    std::optional<EmfPlusBrush> BrushOf(bool IsColour, std::uint32_t Value) const
    {
        // The value holds alpha in its top byte, as QRgb does, and fromRgba keeps it: 0x80FF0000
        // is red at about half opacity.
        if (IsColour)
            return EmfPlusBrush{QBrush(QColor::fromRgba(Value)), false, std::nullopt};
        if (const EmfPlusBrush* brush = Object<EmfPlusBrush>(Value))
            return *brush;
        return std::nullopt;
    }

    // The brush as the painter's current transform needs it: hatches fixed to the reference
    // device's pixels, from the rendering origin.
    QBrush Realised(const EmfPlusBrush& Brush) const
    {
        // Qt draws a brush through the painter's transform. The inverse at the end of the product
        // cancels that, leaving a pattern placed from device pixels, which does not grow or turn
        // with the world. The painter therefore needs its final transform before this is called.
        QBrush brush = Brush.Brush;
        if (Brush.OnDevice)
            brush.setTransform(QTransform::fromTranslate(Graphics.RenderingOrigin.x(), Graphics.RenderingOrigin.y()) *
                               DeviceMapping * PainterStart * Painter.transform().inverted());
        return brush;
    }

    // Path is in world coordinates. Without a brush, or when Prepare refuses, nothing is drawn.
    void Fill(const QPainterPath& Path, const std::optional<EmfPlusBrush>& Brush)
    {
        if (!Brush || !Prepare(true))
            return;
        // Such a brush paints inside its boundary and nowhere else. The clip is set after Prepare,
        // so the boundary is read in world coordinates, and the save around it keeps it from
        // reaching later drawings.
        if (Brush->Boundary) {
            Painter.save();
            Painter.setClipPath(*Brush->Boundary, Qt::IntersectClip);
        }
        Painter.fillPath(Path, Realised(*Brush));
        if (Brush->Boundary)
            Painter.restore();
    }

    // Strokes Path; a closed shape's inset pen draws its whole width inside the shape.
    void Stroke(const QPainterPath& Path, std::uint32_t PenId, bool Closed = false)
    {
        const EmfPlusPen* pen = Object<EmfPlusPen>(PenId);
        if (!pen || !Prepare(true))
            return;
        // A copy, so the stored pen keeps its own brush and width for the next stroke under
        // another transform.
        QPen qpen = pen->Pen;
        qpen.setBrush(Realised(pen->Brush));
        qreal width = pen->Width;
        // Unit 0 means that the width is in world units already.
        if (pen->Unit != 0 && width > 0) {
            // A width in a unit of its own, made into world units at the world's mean scale.
            const QTransform worldToDevice = Graphics.World * Page();
            // The determinant is the factor by which areas grow, so its root is the mean scale. A
            // world scaled by 2 across and 8 down gives 4, and a pen 3 pixels wide becomes 3 / 4
            // of a world unit.
            const qreal scale = std::sqrt(std::fabs(worldToDevice.determinant()));
            width = scale > 0 ? width * UnitScale(pen->Unit, false) / scale : 0;
        }
        // The stroke is made twice as wide and clipped to the shape, which cuts off its outer
        // half. A width of 4 is stroked as 8 and leaves 4 inside the outline.
        const bool inset = pen->Inset && Closed && width > 0;
        if (inset)
            width *= 2;
        if (!std::isfinite(width) || width > TransformLimit)
            return;
        // The line stops short of its ends by what custom caps set in.
        QPainterPath line = Path;
        // Closed shapes have no ends to cap, and a single element gives no direction for one.
        const bool capped = !Closed && width > 0 && line.elementCount() > 1;
        if (capped) {
            // Insets are in pen widths: an inset of 2 at a width scale of 1 and a width of 3 takes
            // 6 off the line. This works on the copy, since the caps below need the ends where
            // Path has them.
            if (pen->StartCap)
                SetIn(line, 0, 1, pen->StartCap->Inset * pen->StartCap->WidthScale * width);
            if (pen->EndCap)
                SetIn(line, line.elementCount() - 1, -1, pen->EndCap->Inset * pen->EndCap->WidthScale * width);
        }
        // Keeps the inset clip to this one stroke. The caps are drawn after the restore.
        Painter.save();
        if (inset)
            Painter.setClipPath(Path, Qt::IntersectClip);
        StrokeWide(line, qpen, width);
        Painter.restore();
        // Caps go at the ends of Path, not of the shortened line, so that they cover the gap the
        // inset left.
        if (capped) {
            if (pen->StartCap)
                DrawCap(*pen->StartCap, Path, 0, 1, width, qpen.brush());
            if (pen->EndCap)
                DrawCap(*pen->EndCap, Path, Path.elementCount() - 1, -1, width, qpen.brush());
        }
    }

    // Strokes Path with Pen at Width. Qt takes widths up to a limit: a wider pen strokes a path
    // shrunk by as much as the painter is enlarged.
    void StrokeWide(const QPainterPath& Path, QPen Pen, qreal Width)
    {
        constexpr qreal widest = 16384;
        if (Width <= widest) {
            Pen.setWidthF(Width);
            Painter.strokePath(Path, Pen);
            return;
        }
        // A width of 32768 gives a factor of 2: the painter doubles, the path is halved and the
        // pen stays at 16384, which comes out as 32768.
        const qreal factor = Width / widest;
        const QTransform before = Painter.transform();
        Painter.setTransform(QTransform::fromScale(factor, factor) * before);
        Pen.setWidthF(widest);
        QBrush brush = Pen.brush();
        // The brush shrinks with the path, otherwise the enlarged painter would enlarge its
        // pattern too.
        brush.setTransform(brush.transform() * QTransform::fromScale(1 / factor, 1 / factor));
        Pen.setBrush(brush);
        Painter.strokePath(QTransform::fromScale(1 / factor, 1 / factor).map(Path), Pen);
        // The caller's transform comes back, because caps are drawn next in the same coordinates.
        Painter.setTransform(before);
    }

    // The direction in which the line leaves its end at element End (the next distinct point is
    // Step elements on), as a unit vector pointing out of the line; none when all points meet.
    static std::optional<QPointF> Outward(const QPainterPath& Path, int End, int Step)
    {
        // Points on top of the end are passed over, since they give no direction. Control points
        // of curves are elements too, so a curve leaves along its tangent. For a line from (0, 0)
        // to (10, 0), its start gives (-1, 0).
        const QPointF end = Path.elementAt(End);
        for (int i = End + Step; i >= 0 && i < Path.elementCount(); i += Step) {
            const QPointF away = end - QPointF(Path.elementAt(i));
            const qreal length = std::hypot(away.x(), away.y());
            if (length > 0 && std::isfinite(length))
                return away / length;
        }
        return std::nullopt;
    }

    // Moves the line's end at element End back along the line by Distance, when the line is
    // longer than that.
    static void SetIn(QPainterPath& Path, int End, int Step, qreal Distance)
    {
        // An end at (10, 0) with its neighbour at (4, 0) and a distance of 2 moves to (8, 0). The
        // distance is compared with the stretch to the nearest distinct point; if it is as long or
        // longer, the line stays whole, as moving the end would turn the line round.
        const QPointF end = Path.elementAt(End);
        for (int i = End + Step; i >= 0 && i < Path.elementCount(); i += Step) {
            const QPointF away = end - QPointF(Path.elementAt(i));
            const qreal length = std::hypot(away.x(), away.y());
            if (length > 0) {
                if (Distance > 0 && Distance < length) {
                    const QPointF moved = end - away * (Distance / length);
                    Path.setElementPositionAt(End, moved.x(), moved.y());
                }
                return;
            }
        }
    }

    // A custom cap at the line's end at element End: its frame at the end, y along the line.
    void DrawCap(const EmfPlusCustomCap& Cap, const QPainterPath& Path, int End, int Step, qreal Width,
                 const QBrush& Brush)
    {
        const std::optional<QPointF> along = Outward(Path, End, Step);
        if (!along)
            return;
        const qreal size = Width * Cap.WidthScale;
        const QPointF end = Path.elementAt(End);
        // Maps the cap's y axis onto the outward direction and its x axis across the line, with a
        // pen width times the cap's scale as the unit. With along (1, 0), size 3 and the end at
        // (10, 0), the cap's point (0, 1) lands on (13, 0).
        const QTransform frame(-along->y() * size, along->x() * size, along->x() * size, along->y() * size, end.x(),
                               end.y());
        if (!Sane(frame))
            return;
        if (!Cap.Fill.isEmpty())
            Painter.fillPath(frame.map(Cap.Fill), Brush);
        // The outline gets a solid pen of its own, so the dashes of the line do not carry over to
        // the cap.
        if (!Cap.Line.isEmpty())
            StrokeWide(frame.map(Cap.Line), QPen(Brush, 1, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin), Width);
    }

    // The font's em in world units: a unit of its own converts at the page unit's resolution, so
    // that the page scale enlarges text as it does everything else.
    qreal EmInWorld(const EmfPlusFont& Font) const
    {
        // At 96 dpi a 12 point font is 16 pixels. With pixels as the page unit that is 16 world
        // units, with inches 16 / 96 = 0.17.
        if (Font.Unit == 0)
            return Font.EmSize;
        return Font.EmSize * UnitScale(Font.Unit, true) / UnitScale(Graphics.PageUnit, true);
    }

    void DrawString(std::uint16_t Flags, EmfPlusReader& Reader);
    void DrawDriverString(std::uint16_t Flags, EmfPlusReader& Reader);
    void DrawImage(std::uint32_t Id, const QRectF& Source, std::uint32_t SourceUnit, const QPointF (&Corners)[3],
                   bool WithEffect);
    GpStatus DefineObject(std::uint16_t Flags, const std::uint8_t* Data, std::uint32_t Size, QString& Explanation);
    void Save(std::uint32_t Index)
    {
        // At the limit the save is dropped and the play goes on.
        if (Saved.size() < SavedStateLimit)
            Saved.emplace_back(Index, Graphics);
    }
    void Restore(std::uint32_t Index)
    {
        // Searches from the newest, so with equal indices the latest save wins. States saved after
        // the match go with it: with 1, 2 and 3 saved, restoring 1 empties the stack. An unknown
        // index changes nothing.
        for (std::size_t i = Saved.size(); i-- > 0;)
            if (Saved[i].first == Index) {
                Graphics = Saved[i].second;
                Saved.resize(i);
                // The painter still has the clip of the state just left. Transform and hints need
                // no such step, as Prepare sets them before the next drawing.
                ApplyClip();
                return;
            }
    }
};

GpStatus EmfPlusPlayer::State::DefineObject(std::uint16_t Flags, const std::uint8_t* Data, std::uint32_t Size,
                                            QString& Explanation)
{
    // The flags pack three values: 0x8305 is a continued record, type 3, id 5.
    const int id = Flags & 0xFF;
    const std::uint32_t type = Flags >> 8 & 0x7F;
    if (id >= ObjectSlots) {
        Explanation = QStringLiteral("an EMF+ object has the id %1, past the last of %2").arg(id).arg(ObjectSlots - 1);
        return InvalidParameter;
    }
    const std::uint8_t* bytes = Data;
    std::size_t size = Size;
    // A continued record starts with the size of the whole object, and its piece follows those
    // four bytes.
    if (Flags & FlagContinued) {
        EmfPlusReader reader(Data, Size);
        const std::uint32_t total = reader.U32();
        if (!reader.Ok()) {
            Explanation = QStringLiteral("a continued EMF+ object record has no total size");
            return InvalidParameter;
        }
        // A different id, type or total starts a new object, and whatever was gathered before is
        // dropped. The total is checked against the decode budget before any piece of the new
        // object is stored.
        if (PendingId != id || PendingType != type || PendingTotal != total) {
            if (!WithinDecodeBudget(total, QStringLiteral("An EMF+ object"), Explanation))
                return OutOfMemory;
            Pending.clear();
            PendingId = id, PendingType = type, PendingTotal = total;
        }
        Pending.append(reinterpret_cast<const char*>(Data + 4), static_cast<qsizetype>(Size - 4));
        // With a total of 100 and pieces of 60 and 40, the first returns here and the second goes
        // on to build the object.
        if (static_cast<std::uint64_t>(Pending.size()) < PendingTotal)
            return Ok;
    } else if (PendingId == id && PendingType == type) {
        // The last piece may come without the continued flag. It then has no total in front, so
        // its data is appended from the first byte.
        Pending.append(reinterpret_cast<const char*>(Data), static_cast<qsizetype>(Size));
    } else {
        // Any other object in between abandons the one being gathered.
        PendingId = -1;
        Pending.clear();
    }
    QByteArray whole;
    if (PendingId == id) {
        // The bytes move into a local that lives until the object has been read, since bytes
        // points into it. Anything past the announced total is cut off.
        whole = std::move(Pending);
        whole.truncate(std::min<qsizetype>(whole.size(), PendingTotal));
        Pending = QByteArray();
        PendingId = -1;
        bytes = reinterpret_cast<const std::uint8_t*>(whole.constData());
        size = static_cast<std::size_t>(whole.size());
    }
    // The old object's share returns to the budget and its slot is emptied before the new one is
    // read, so replacing an object does not count both.
    Budget += ObjectBytes[id];
    Objects[id] = std::monostate();
    const std::int64_t before = Budget;
    Objects[id] = ReadEmfPlusObject(type, bytes, size, Budget, CombineWork);
    // The share is whatever reading took off the budget. The record succeeds whatever the reader
    // made of the data; a drawing that finds no object of the kind it needs in the slot is
    // skipped.
    ObjectBytes[id] = before - Budget;
    return Ok;
}

void EmfPlusPlayer::State::DrawImage(std::uint32_t Id, const QRectF& Source, std::uint32_t SourceUnit,
                                     const QPointF (&Corners)[3], bool WithEffect)
{
    const EmfPlusImage* image = Object<EmfPlusImage>(Id);
    if (!image)
        return;
    // The source rectangle in the image's pixels, at the resolution the drawing records assume.
    const qreal unit = SourceUnit == 2 || SourceUnit == 0 ? 1 : UnitScale(SourceUnit, false) * 96 / DpiX;
    // Units with a physical size count at 96 pixels to the inch: for inches, UnitScale gives DpiX
    // and the factor comes to 96 at any resolution, so 2 inches are 192 pixels.
    const QRectF source(Source.x() * unit, Source.y() * unit, Source.width() * unit, Source.height() * unit);
    if (source.width() == 0 || source.height() == 0)
        return;
    // The source rectangle onto the parallelogram of the three corners.
    const QPointF across = (Corners[1] - Corners[0]) / source.width();
    // Together with across, the step in world coordinates for one source pixel. A source 100
    // pixels wide drawn 50 units wide gives across (0.5, 0).
    const QPointF down = (Corners[2] - Corners[0]) / source.height();
    const QTransform placed = QTransform::fromTranslate(-source.x(), -source.y()) *
                              QTransform(across.x(), across.y(), down.x(), down.y(), Corners[0].x(), Corners[0].y());
    if (!Sane(placed) || !Prepare())
        return;
    const QTransform transform = placed * Painter.transform();
    // Prepare has tested the world's part, but corners on one line make the whole product singular
    // all the same.
    if (!Sane(transform) || !transform.isInvertible())
        return;
    Painter.setTransform(transform);
    if (!image->Bitmap.isNull()) {
        // An effect works on copies of the picture: within what the budget has left.
        if (WithEffect && Effect && Effect->Type != EmfPlusEffect::Kind::None &&
            image->Bitmap.sizeInBytes() * 3 <= Budget)
            Painter.drawImage(source, ApplyEmfPlusEffect(image->Bitmap, *Effect), source);
        else
            Painter.drawImage(source, image->Bitmap, source);
        return;
    }
    // The embedded player works on the same painter, with its transform already placing the source
    // rectangle, and the save undoes what it changes. Its explanation is dropped, so a picture
    // that fails inside does not stop this play.
    Painter.save();
    QString explanation;
    PlayEmbedded(image->Metafile, Painter, source, Depth + 1, explanation);
    Painter.restore();
}

void EmfPlusPlayer::State::DrawString(std::uint16_t Flags, EmfPlusReader& Reader)
{
    // The reader is the caller's own, so Record sees from it whether the fields were complete. The
    // fields are read before any test of the objects, so a short record is noticed even when its
    // font is missing.
    const std::uint32_t brushValue = Reader.U32();
    const std::uint32_t formatId = Reader.U32();
    const std::uint32_t length = Reader.U32();
    const QRectF layout = Reader.Rect(false);
    const QString text = Reader.Utf16(length);
    const EmfPlusFont* font = Object<EmfPlusFont>(Flags & 0xFF);
    const std::optional<EmfPlusBrush> brush = BrushOf(Flags & FlagColour, brushValue);
    if (!Reader.Ok() || !font || !brush || !Prepare())
        return;
    // Null when the id names no format. The text is still drawn, with a null format passed on.
    const EmfPlusStringFormat* format = Object<EmfPlusStringFormat>(formatId);
    EmfPlusTextStyle style;
    style.Font = font;
    style.Em = EmInWorld(*font);
    style.Brush = Realised(*brush);
    DrawEmfPlusString(Painter, style, format, layout, text);
}

void EmfPlusPlayer::State::DrawDriverString(std::uint16_t Flags, EmfPlusReader& Reader)
{
    const std::uint32_t brushValue = Reader.U32();
    const std::uint32_t options = Reader.U32();
    const std::uint32_t matrixPresent = Reader.U32();
    const std::uint32_t count = Reader.U32();
    // Two bytes of glyph are needed for each count, so the count is held against what is left
    // before memory is taken. A count of 0xFFFFFFFF would otherwise ask for about 8 GB.
    if (count > Reader.Left() / 2) {
        Reader.Fail();
        return;
    }
    std::vector<std::uint16_t> glyphs(count);
    for (std::uint16_t& glyph : glyphs)
        glyph = Reader.U16();
    // With realised advances only the first position counts, though all are stored.
    std::vector<QPointF> positions = ReadEmfPlusPoints(Reader, count, false, false);
    const QTransform matrix = matrixPresent ? Reader.Matrix() : QTransform();
    const EmfPlusFont* font = Object<EmfPlusFont>(Flags & 0xFF);
    const std::optional<EmfPlusBrush> brush = BrushOf(Flags & FlagColour, brushValue);
    if (!Reader.Ok() || !font || !brush || count == 0 || !Prepare())
        return;
    // The record's matrix acts on the glyphs first and the world transform after it. The product
    // is tested again, since the matrix alone can make it singular.
    const QTransform transform = matrix * Painter.transform();
    if (!Sane(transform) || !transform.isInvertible())
        return;
    Painter.setTransform(transform);
    EmfPlusTextStyle style;
    style.Font = font;
    style.Em = EmInWorld(*font);
    // Comes after setTransform, because a hatch has to cancel the transform the glyphs are really
    // drawn with.
    style.Brush = Realised(*brush);
    DrawEmfPlusGlyphs(Painter, style, glyphs, positions, options);
}

GpStatus EmfPlusPlayer::State::Record(std::uint16_t Type, std::uint16_t Flags, const std::uint8_t* Data,
                                      std::uint32_t Size, QString& Explanation)
{
    // Cases that are done return Ok, also when an object they name is missing. A break leads to
    // the failure at the end, which stops the play. Reads do not need testing one by one, since Ok
    // is asked once after a group of them.
    EmfPlusReader reader(Data, Size);
    const bool compressed = Flags & FlagCompressed;
    const bool relative = Flags & FlagRelative;
    // The low byte of the flags is an object id for drawing and clip records and a mode or unit
    // for several of the setting records.
    const std::uint32_t low = Flags & 0xFF;
    switch (Type) {
    case RecordEndOfFile: Ended = true; return Ok;
    case RecordGetDC: PlaysEmf = true; return Ok;
    case RecordObject: return DefineObject(Flags, Data, Size, Explanation);
    case RecordClear: {
        QColor colour = reader.Color();
        if (!reader.Ok() || !Prepare())
            break;
        // A surface without alpha keeps the colour and drops its alpha, as an opaque device does.
        if (Painter.device()->devType() == QInternal::Image &&
            !static_cast<const QImage*>(Painter.device())->hasAlphaChannel())
            colour.setAlpha(255);
        // The fill covers the device from corner to corner, so it has to be in device coordinates.
        // The clip stays in force, and the source mode replaces what is there instead of blending
        // with it.
        Painter.resetTransform();
        Painter.setCompositionMode(QPainter::CompositionMode_Source);
        Painter.fillRect(QRectF(QPointF(0, 0), QSizeF(Painter.device()->width(), Painter.device()->height())),
                         colour);
        return Ok;
    }
    case RecordFillRects:
    case RecordDrawRects: {
        const std::uint32_t brushValue = Type == RecordFillRects ? reader.U32() : 0;
        const std::uint32_t count = reader.U32();
        // A rectangle takes four 16-bit or four 32-bit values, 8 or 16 bytes. The count is tested
        // first, so a huge one does not run the loop over data that is not there.
        if (count > reader.Left() / (compressed ? 8 : 16))
            break;
        QPainterPath path;
        for (std::uint32_t i = 0; i < count; ++i)
            path.addRect(reader.Rect(compressed).normalized());
        if (!reader.Ok())
            break;
        if (Type == RecordFillRects) {
            // With the winding rule, overlapping rectangles are filled as a whole; odd-even
            // filling would leave holes where two overlap.
            path.setFillRule(Qt::WindingFill);
            Fill(path, BrushOf(Flags & FlagColour, brushValue));
        } else {
            Stroke(path, low, true);
        }
        return Ok;
    }
    case RecordFillPolygon:
    case RecordDrawLines:
    case RecordDrawBeziers: {
        // Fills start with a brush value, while the line records keep their pen's id in the flags
        // and have no such field. Reading it for them would shift all the fields that follow.
        const std::uint32_t brushValue = Type == RecordFillPolygon ? reader.U32() : 0;
        const std::vector<QPointF> points = ReadEmfPlusPoints(reader, reader.U32(), compressed, relative);
        if (!reader.Ok())
            break;
        QPainterPath path;
        if (Type == RecordDrawBeziers && !points.empty()) {
            path.moveTo(points[0]);
            // After the first point, each curve takes three more. Seven points make two curves,
            // and an eighth is left unused.
            for (std::size_t i = 1; i + 2 < points.size(); i += 3)
                path.cubicTo(points[i], points[i + 1], points[i + 2]);
        } else {
            path.addPolygon(QPolygonF(QList<QPointF>(points.begin(), points.end())));
        }
        if (Type == RecordFillPolygon) {
            path.closeSubpath();
            Fill(path, BrushOf(Flags & FlagColour, brushValue));
        } else {
            // The bit is looked at for DrawLines alone, because other records give the same bit
            // another meaning.
            const bool closed = Type == RecordDrawLines && (Flags & FlagClosed);
            if (closed)
                path.closeSubpath();
            Stroke(path, low, closed);
        }
        return Ok;
    }
    case RecordFillEllipse:
    case RecordDrawEllipse: {
        const std::uint32_t brushValue = Type == RecordFillEllipse ? reader.U32() : 0;
        const QRectF box = reader.Rect(compressed);
        if (!reader.Ok())
            break;
        QPainterPath path;
        path.addEllipse(box.normalized());
        if (Type == RecordFillEllipse)
            Fill(path, BrushOf(Flags & FlagColour, brushValue));
        else
            Stroke(path, low, true);
        return Ok;
    }
    case RecordFillPie:
    case RecordDrawPie:
    case RecordDrawArc: {
        const std::uint32_t brushValue = Type == RecordFillPie ? reader.U32() : 0;
        // The declarators are evaluated from left to right, so the start angle is read before the
        // sweep.
        const float start = reader.F32(), sweep = reader.F32();
        const QRectF box = reader.Rect(compressed).normalized();
        if (!reader.Ok())
            break;
        QPainterPath path;
        if (Type == RecordDrawArc) {
            EmfPlusArc(path, box, start, sweep, true);
        } else {
            // A pie runs from the centre to the arc and back. An arc stays open, so it can have
            // caps and is not inset.
            path.moveTo(box.center());
            EmfPlusArc(path, box, start, sweep, false);
            path.closeSubpath();
        }
        if (Type == RecordFillPie)
            Fill(path, BrushOf(Flags & FlagColour, brushValue));
        else
            Stroke(path, low, Type == RecordDrawPie);
        return Ok;
    }
    case RecordFillRegion: {
        const std::uint32_t brushValue = reader.U32();
        if (!reader.Ok())
            break;
        if (const EmfPlusRegion* region = Object<EmfPlusRegion>(low)) {
            QPainterPath path = region->Path;
            // An infinite region has no outline of its own. A square reaching to the coordinate
            // limit in the painter's starting coordinates is brought back to world coordinates,
            // where Fill expects its path.
            if (region->Infinite) {
                path = QPainterPath();
                path.addRect(WorldToStart().inverted().mapRect(
                    QRectF(-EmfPlusCoordinateLimit, -EmfPlusCoordinateLimit, 2 * EmfPlusCoordinateLimit,
                           2 * EmfPlusCoordinateLimit)));
            }
            Fill(path, BrushOf(Flags & FlagColour, brushValue));
        }
        return Ok;
    }
    case RecordFillPath:
    case RecordDrawPath: {
        // A brush value for a fill and a pen id for a stroke; the path's own id is in the flags.
        const std::uint32_t value = reader.U32();
        if (!reader.Ok())
            break;
        if (const QPainterPath* path = Object<QPainterPath>(low)) {
            if (Type == RecordFillPath)
                Fill(*path, BrushOf(Flags & FlagColour, value));
            else
                Stroke(*path, value);
        }
        return Ok;
    }
    case RecordFillClosedCurve:
    case RecordDrawClosedCurve:
    case RecordDrawCurve: {
        const std::uint32_t brushValue = Type == RecordFillClosedCurve ? reader.U32() : 0;
        const float tension = reader.F32();
        std::uint32_t offset = 0, segments = 0;
        // These two fields exist in DrawCurve alone. The closed curves go straight from the
        // tension to the points and pass zeros on.
        if (Type == RecordDrawCurve) {
            offset = reader.U32();
            segments = reader.U32();
        }
        const std::vector<QPointF> points =
            ReadEmfPlusPoints(reader, reader.U32(), compressed, relative && Type != RecordDrawCurve);
        if (!reader.Ok())
            break;
        QPainterPath path = EmfPlusCurve(points, tension, Type != RecordDrawCurve, offset, segments);
        if (Type == RecordFillClosedCurve) {
            path.setFillRule((Flags & FlagClosed) ? Qt::WindingFill : Qt::OddEvenFill);
            Fill(path, BrushOf(Flags & FlagColour, brushValue));
        } else {
            Stroke(path, low, Type == RecordDrawClosedCurve);
        }
        return Ok;
    }
    case RecordDrawImage:
    case RecordDrawImagePoints: {
        reader.U32(); // image attributes: wrap and clamp, which plain drawing does not need
        const std::uint32_t unit = reader.U32();
        const QRectF source = reader.Rect(false);
        QPointF corners[3];
        if (Type == RecordDrawImage) {
            const QRectF box = reader.Rect(compressed);
            // The box is not normalized: with a negative width the second corner lies left of the
            // first, and the picture comes out mirrored.
            corners[0] = box.topLeft(), corners[1] = box.topRight(), corners[2] = box.bottomLeft();
        } else {
            const std::uint32_t count = reader.U32();
            if (count != 3)
                break;
            const std::vector<QPointF> points = ReadEmfPlusPoints(reader, 3, compressed, relative);
            // Tested before the copy, so that points from a short record are not copied into the
            // corners.
            if (!reader.Ok())
                break;
            std::copy(points.begin(), points.end(), corners);
        }
        if (!reader.Ok())
            break;
        DrawImage(low, source, unit, corners, Type == RecordDrawImagePoints && (Flags & FlagEffect));
        return Ok;
    }
    case RecordSerializableObject:
        // The old effect is replaced even when the new one cannot be read, which leaves none.
        Effect = ReadEmfPlusEffect(Data, Size);
        if (!Effect)
            break;
        return Ok;
    case RecordDrawString:
        DrawString(Flags, reader);
        if (!reader.Ok())
            break;
        return Ok;
    case RecordDrawDriverString:
        DrawDriverString(Flags, reader);
        if (!reader.Ok())
            break;
        return Ok;
    case RecordSetRenderingOrigin: {
        const std::int32_t x = reader.I32(), y = reader.I32();
        if (!reader.Ok())
            break;
        Graphics.RenderingOrigin = QPointF(x, y);
        return Ok;
    }
    case RecordSetAntiAliasMode: Graphics.Antialias = Flags & 1; return Ok;
    // Modes 1 and 2 turn smoothing of text off; 0 and those from 3 on keep it.
    case RecordSetTextRenderingHint: Graphics.TextAntialias = low == 0 || low >= 3; return Ok;
    case RecordSetInterpolationMode: Graphics.SmoothImages = low != 5; return Ok;
    case RecordSetCompositingMode: Graphics.SourceCopy = low == 1; return Ok;
    case RecordSetPixelOffsetMode: Graphics.HalfPixelOffset = low == 2 || low == 4; return Ok;
    case RecordSetTextContrast:
    case RecordSetCompositingQuality: return Ok;
    case RecordSave:
    case RecordRestore:
    case RecordBeginContainerNoParams:
    case RecordEndContainer: {
        // The index comes from the file and is the key by which Restore finds the state again.
        const std::uint32_t index = reader.U32();
        if (!reader.Ok())
            break;
        if (Type == RecordSave) {
            Save(index);
        } else if (Type == RecordBeginContainerNoParams) {
            Save(index);
            // The outer world, page and base together become the new base, and world and page
            // start afresh at one pixel a unit. Drawing is unchanged at first: with an outer world
            // scaled by 2, a coordinate of 10 still lands on 20.
            const QTransform base = WorldToStart();
            if (Sane(base)) {
                Graphics.Base = base;
                Graphics.World = QTransform();
                Graphics.PageUnit = 2, Graphics.PageScale = 1;
            }
        } else {
            Restore(index);
        }
        return Ok;
    }
    case RecordBeginContainer: {
        const QRectF destination = reader.Rect(false), source = reader.Rect(false);
        const std::uint32_t index = reader.U32();
        if (!reader.Ok())
            break;
        // Saved even when the rectangles turn out unusable, so that the matching end of the
        // container finds its state.
        Save(index);
        if (source.width() != 0 && source.height() != 0) {
            // Maps the source rectangle onto the destination, ahead of the outer transforms. From
            // (0, 0, 100, 100) to (10, 10, 50, 50), an x of 100 becomes 100 * 0.5 + 10 = 60.
            const QTransform container =
                QTransform::fromTranslate(-source.x(), -source.y()) *
                QTransform::fromScale(destination.width() / source.width(), destination.height() / source.height()) *
                QTransform::fromTranslate(destination.x(), destination.y());
            const QTransform base = container * WorldToStart();
            if (Sane(base)) {
                Graphics.Base = base;
                Graphics.World = QTransform();
                Graphics.PageUnit = 2, Graphics.PageScale = 1;
            }
        }
        return Ok;
    }
    case RecordSetWorldTransform:
    case RecordMultiplyWorldTransform: {
        const QTransform matrix = reader.Matrix();
        if (!reader.Ok())
            break;
        // The order matters when multiplying. With a world scaled by 2 and a matrix moving by 5, x
        // = 1 becomes (1 + 5) * 2 = 12 without the append flag and 1 * 2 + 5 = 7 with it.
        if (Type == RecordSetWorldTransform)
            SetWorld(matrix);
        else
            SetWorld((Flags & FlagAppend) ? Graphics.World * matrix : matrix * Graphics.World);
        return Ok;
    }
    case RecordResetWorldTransform: Graphics.World = QTransform(); return Ok;
    case RecordTranslateWorldTransform:
    case RecordScaleWorldTransform:
    case RecordRotateWorldTransform: {
        const float first = reader.F32();
        // A rotation has one field, the angle; reading a second would make a complete record look
        // too short.
        const float second = Type == RecordRotateWorldTransform ? 0 : reader.F32();
        if (!reader.Ok())
            break;
        QTransform matrix;
        if (Type == RecordTranslateWorldTransform)
            matrix.translate(first, second);
        else if (Type == RecordScaleWorldTransform)
            matrix.scale(first, second);
        else
            matrix.rotate(std::fmod(first, 360.0f));
        SetWorld((Flags & FlagAppend) ? Graphics.World * matrix : matrix * Graphics.World);
        return Ok;
    }
    case RecordSetPageTransform: {
        const float scale = reader.F32();
        if (!reader.Ok())
            break;
        // Unit and scale are tried together and both go back if the resulting transform is out of
        // range.
        const GraphicsState before = Graphics;
        Graphics.PageUnit = low;
        // Zero, a negative value and NaN fail this test and leave the old scale, while the unit
        // still changes.
        if (scale > 0)
            Graphics.PageScale = scale;
        if (!Sane(WorldToStart()))
            Graphics = before;
        return Ok;
    }
    case RecordResetClip:
        Graphics.Clip.reset();
        ApplyClip();
        return Ok;
    case RecordSetClipRect:
    case RecordSetClipPath:
    case RecordSetClipRegion: {
        const std::uint32_t mode = Flags >> 8 & 0x0F;
        EmfPlusRegion region;
        if (Type == RecordSetClipRect) {
            const QRectF rect = reader.Rect(false);
            if (!reader.Ok())
                break;
            region.Path.addRect(rect.normalized());
        } else if (Type == RecordSetClipPath) {
            // A missing path or region leaves the clip as it is, rather than clipping everything
            // away.
            const QPainterPath* path = Object<QPainterPath>(low);
            if (!path)
                return Ok;
            region.Path = *path;
        } else {
            const EmfPlusRegion* stored = Object<EmfPlusRegion>(low);
            if (!stored)
                return Ok;
            region = *stored;
        }
        // Modes 6 to 15 fit in the four bits but are ignored, and the play goes on.
        if (mode <= 5)
            CombineClip(region, mode);
        return Ok;
    }
    case RecordOffsetClip: {
        const float dx = reader.F32(), dy = reader.F32();
        if (!reader.Ok())
            break;
        if (Graphics.Clip) {
            const QTransform transform = WorldToStart();
            // The offset is a distance, not a place, so the mapped origin is taken off to remove
            // the translation. With a scale of 2 and a shift of 100, an offset of 5 gives 110 -
            // 100 = 10.
            Graphics.Clip->translate(transform.map(QPointF(dx, dy)) - transform.map(QPointF(0, 0)));
            ApplyClip();
        }
        return Ok;
    }
    default: return Ok; // comments, multiple formats, effects: nothing to draw
    }
    Explanation = QStringLiteral("the EMF+ record of type 0x%1 is shorter than its fields").arg(Type, 4, 16, QChar('0'));
    return InvalidParameter;
}

EmfPlusPlayer::EmfPlusPlayer(QPainter& Painter, const QTransform& DeviceToDestination, int Depth,
                             EmbeddedMetafilePlayer PlayEmbedded)
    : FState(std::make_unique<State>(Painter, DeviceToDestination, Depth, PlayEmbedded))
{
    // The painter's state at the start comes back after every play and at the end.
    if (Painter.isActive()) {
        // An inactive painter has no state to save. PainterSaved then stays false, and Play
        // refuses to run.
        FState->PainterStart = Painter.transform();
        Painter.save();
        FState->PainterSaved = true;
    }
}

EmfPlusPlayer::~EmfPlusPlayer()
{
    // Pops the state the constructor pushed. A painter that has been ended in the meantime is left
    // alone.
    if (FState->PainterSaved && FState->Painter.isActive())
        FState->Painter.restore();
}

GpStatus EmfPlusPlayer::Play(const std::uint8_t* Records, std::size_t Size, QString& Explanation)
{
    State& state = *FState;
    if (!state.PainterSaved || !state.Painter.isActive()) {
        Explanation = QStringLiteral("the painter for the EMF+ records is not active");
        return InvalidParameter;
    }
    CaughtQtMessages messages;
    // The clip of an earlier play was taken off the painter at its end and has to be put on again.
    state.ApplyClip();
    GpStatus status = Ok;
    std::size_t at = 0;
    while (at < Size) {
        EmfPlusReader header(Records + at, Size - at);
        const std::uint16_t type = header.U16();
        const std::uint16_t flags = header.U16();
        const std::uint32_t size = header.U32();
        const std::uint32_t dataSize = header.U32();
        // The header takes 12 bytes: type, flags, size and data size. The size is tested against
        // 12 before 12 is taken off, so the subtraction cannot wrap, and a size of at least 12
        // keeps the loop moving. A record of 20 bytes can hold up to 8 bytes of data.
        if (!header.Ok() || size < 12 || size > Size - at || dataSize > size - 12) {
            Explanation = QStringLiteral("an EMF+ record at byte %1 of its comment overruns it").arg(at);
            status = InvalidParameter;
            break;
        }
        const std::uint8_t* data = Records + at + 12;
        // Moved on before the tests below, since several of them continue with the next record.
        at += size;
        state.PlaysEmf = false;
        // Records after the end are still checked for their sizes but not acted on, in later plays
        // too.
        if (state.Ended)
            continue;
        if (type == RecordHeader) {
            // The first header counts; later ones are passed over and keep the resolution and the
            // state.
            if (state.Active)
                continue;
            EmfPlusReader reader(data, dataSize);
            reader.U32(); // version
            const std::uint32_t emfPlusFlags = reader.U32();
            const std::uint32_t dpiX = reader.U32(), dpiY = reader.U32();
            if (!reader.Ok()) {
                Explanation = QStringLiteral("the EMF+ header is too short");
                status = InvalidParameter;
                break;
            }
            state.Active = true;
            state.VideoDisplay = emfPlusFlags & 1;
            // A resolution of zero or beyond this range leaves the 96 dpi the state began with.
            // The unit scales divide by it, so it has to stay above zero.
            if (dpiX > 0 && dpiX <= 100000)
                state.DpiX = dpiX;
            if (dpiY > 0 && dpiY <= 100000)
                state.DpiY = dpiY;
            continue;
        }
        // Until a header has come, other records are skipped without an error.
        if (!state.Active)
            continue;
        status = state.Record(type, flags, data, dataSize, Explanation);
        if (status != Ok)
            break;
    }
    // Gives the painter back without this player's clip and transform, after a failure as well,
    // and saves it again for the next play or the destructor.
    state.Painter.restore();
    state.Painter.save();
    if (status != Ok && !messages.Last.isEmpty())
        Explanation += QStringLiteral(" (%1)").arg(messages.Last);
    return status;
}

bool EmfPlusPlayer::Active() const
{
    return FState->Active;
}

bool EmfPlusPlayer::PlaysEmfRecords() const
{
    // True as well while no EMF+ header has been seen, since there are then no EMF+ records to
    // take the place of the EMF ones.
    return !FState->Active || FState->PlaysEmf;
}

bool EmfPlusPlayer::Ended() const
{
    return FState->Ended;
}

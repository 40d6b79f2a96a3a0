#include "gdiplus/metafile/EmfPlusText.h"

#include "gdiplus/metafile/SymbolFaces.h"

#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <cmath>

namespace {


// The painter's scale, the font at the size the text has on the device, and the painter
// transform that draws it there: text is laid out in device pixels so that it is hinted and
// measured at the size it is seen.
struct DeviceText
{
    qreal Scale = 0;
    QFont Font;
    QBrush Brush;
};

bool Realise(QPainter& Painter, const EmfPlusTextStyle& Style, DeviceText& Text)
{
    // The scale of the longer axis: what remains of the transform then only shrinks, so that no
    // glyph Qt caches as a picture is larger than the font's own size, however the transform
    // stretches.
    const QTransform transform = Painter.transform();
    Text.Scale = std::max(std::hypot(transform.m11(), transform.m12()), std::hypot(transform.m21(), transform.m22()));
    const qreal pixels = Style.Em * Text.Scale;
    // Text too small to see, or larger than any page, is not drawn.
    if (!(Text.Scale > 0) || !(pixels >= 0.25 && pixels <= 8192))
        return false;
    const EmfPlusFont& font = *Style.Font;
    // The symbol faces' text is drawn as the Unicode characters it shows, in a face that has them.
    Text.Font = QFont(IsSymbolFace(font.Family) ? QStringLiteral("DejaVu Sans") : font.Family);
    Text.Font.setPointSizeF(pixels * 72 / Painter.device()->logicalDpiY());
    Text.Font.setBold(font.Bold);
    Text.Font.setItalic(font.Italic);
    Text.Font.setUnderline(font.Underline);
    Text.Font.setStrikeOut(font.Strikeout);
    Text.Brush = Style.Brush;
    Text.Brush.setTransform(Style.Brush.transform() * QTransform::fromScale(Text.Scale, Text.Scale));
    Painter.setTransform(QTransform::fromScale(1 / Text.Scale, 1 / Text.Scale) * transform);
    Painter.setFont(Text.Font);
    Painter.setPen(QPen(Text.Brush, 0));
    Painter.setBrush(Qt::NoBrush);
    return true;
}

} // namespace


void DrawEmfPlusString(QPainter& Painter, const EmfPlusTextStyle& Style, const EmfPlusStringFormat* Format,
                       const QRectF& Layout, const QString& Text)
{
    DeviceText text;
    if (Text.isEmpty() || !Realise(Painter, Style, text))
        return;
    const std::uint32_t flags = Format ? Format->Flags : 0;
    const bool rightToLeft = flags & 0x0001;
    const bool noWrap = flags & 0x1000;
    const bool noClip = flags & 0x4000;
    const QRectF layout(Layout.x() * text.Scale, Layout.y() * text.Scale, Layout.width() * text.Scale,
                        Layout.height() * text.Scale);
    const bool sized = layout.width() > 0 && layout.height() > 0;
    int alignment = 0;
    switch (Format ? Format->Alignment : 0) {
    case 1: alignment |= Qt::AlignHCenter; break;
    case 2: alignment |= rightToLeft ? Qt::AlignLeft : Qt::AlignRight; break;
    default: alignment |= rightToLeft ? Qt::AlignRight : Qt::AlignLeft; break;
    }
    switch (Format ? Format->LineAlignment : 0) {
    case 1: alignment |= Qt::AlignVCenter; break;
    case 2: alignment |= Qt::AlignBottom; break;
    default: alignment |= Qt::AlignTop; break;
    }
    if (sized && !noWrap)
        alignment |= Qt::TextWordWrap;
    if (!sized || noClip)
        alignment |= Qt::TextDontClip;
    const QRectF box = sized ? layout : QRectF(layout.topLeft(), QSizeF(0, 0));
    if (sized && !noClip) {
        Painter.save();
        Painter.setClipRect(box, Qt::IntersectClip);
    }
    Painter.drawText(box, alignment, SymbolFaceCharacters(Style.Font->Family, Text));
    if (sized && !noClip)
        Painter.restore();
}

void DrawEmfPlusGlyphs(QPainter& Painter, const EmfPlusTextStyle& Style, const std::vector<std::uint16_t>& Glyphs,
                       std::vector<QPointF> Positions, std::uint32_t Options)
{
    DeviceText text;
    if (Glyphs.empty() || Positions.size() != Glyphs.size() || !Realise(Painter, Style, text))
        return;
    const QRawFont font = QRawFont::fromFont(text.Font);
    if (!font.isValid())
        return;
    QList<quint32> indexes;
    indexes.reserve(static_cast<qsizetype>(Glyphs.size()));
    if (Options & 0x1) {
        QString characters;
        for (const std::uint16_t glyph : Glyphs)
            characters.append(QChar(glyph));
        characters = SymbolFaceCharacters(Style.Font->Family, characters);
        for (const QChar character : std::as_const(characters)) {
            quint32 index = 0;
            int count = 1;
            if (!font.glyphIndexesForChars(&character, 1, &index, &count) || count != 1)
                index = 0;
            indexes.push_back(index);
        }
    } else {
        for (const std::uint16_t glyph : Glyphs)
            indexes.push_back(glyph);
    }
    QList<QPointF> positions;
    positions.reserve(indexes.size());
    if (Options & 0x4) {
        // Realised advances: each glyph follows the one before by its advance.
        const QList<QPointF> advances = font.advancesForGlyphIndexes(indexes);
        QPointF at = Positions[0] * text.Scale;
        for (qsizetype i = 0; i < indexes.size(); ++i) {
            positions.push_back(at);
            if (i < advances.size())
                at += advances[i];
        }
    } else {
        for (const QPointF& position : Positions)
            positions.push_back(position * text.Scale);
    }
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    run.setUnderline(Style.Font->Underline);
    run.setStrikeOut(Style.Font->Strikeout);
    Painter.drawGlyphRun(QPointF(0, 0), run);
}

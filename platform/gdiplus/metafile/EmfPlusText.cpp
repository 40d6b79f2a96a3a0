#include "gdiplus/metafile/EmfPlusText.h"

#include <QGlyphRun>
#include <QPaintDevice>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <cmath>

namespace {

// The characters of the Symbol face from 0x20 on, as Unicode; zero where it shows nothing.
constexpr char16_t SymbolCharacters[224] = {
    0x0020, 0x0021, 0x2200, 0x0023, 0x2203, 0x0025, 0x0026, 0x220B, 0x0028, 0x0029, 0x2217, 0x002B, 0x002C, 0x2212,
    0x002E, 0x002F, 0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x2245, 0x0391, 0x0392, 0x03A7, 0x0394, 0x0395, 0x03A6, 0x0393, 0x0397, 0x0399,
    0x03D1, 0x039A, 0x039B, 0x039C, 0x039D, 0x039F, 0x03A0, 0x0398, 0x03A1, 0x03A3, 0x03A4, 0x03A5, 0x03C2, 0x03A9,
    0x039E, 0x03A8, 0x0396, 0x005B, 0x2234, 0x005D, 0x22A5, 0x005F, 0x203E, 0x03B1, 0x03B2, 0x03C7, 0x03B4, 0x03B5,
    0x03C6, 0x03B3, 0x03B7, 0x03B9, 0x03D5, 0x03BA, 0x03BB, 0x03BC, 0x03BD, 0x03BF, 0x03C0, 0x03B8, 0x03C1, 0x03C3,
    0x03C4, 0x03C5, 0x03D6, 0x03C9, 0x03BE, 0x03C8, 0x03B6, 0x007B, 0x007C, 0x007D, 0x223C, 0,
    // 0x80 to 0x9F show nothing.
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0x20AC, 0x03D2, 0x2032, 0x2264, 0x2044, 0x221E, 0x0192, 0x2663, 0x2666, 0x2665, 0x2660, 0x2194, 0x2190, 0x2191,
    0x2192, 0x2193, 0x00B0, 0x00B1, 0x2033, 0x2265, 0x00D7, 0x221D, 0x2202, 0x2022, 0x00F7, 0x2260, 0x2261, 0x2248,
    0x2026, 0x23D0, 0x23AF, 0x21B5, 0x2135, 0x2111, 0x211C, 0x2118, 0x2297, 0x2295, 0x2205, 0x2229, 0x222A, 0x2283,
    0x2287, 0x2284, 0x2282, 0x2286, 0x2208, 0x2209, 0x2220, 0x2207, 0x00AE, 0x00A9, 0x2122, 0x220F, 0x221A, 0x22C5,
    0x00AC, 0x2227, 0x2228, 0x21D4, 0x21D0, 0x21D1, 0x21D2, 0x21D3, 0x25CA, 0x2329, 0x00AE, 0x00A9, 0x2122, 0x2211,
    0x239B, 0x239C, 0x239D, 0x23A1, 0x23A2, 0x23A3, 0x23A7, 0x23A8, 0x23A9, 0x23AA, 0,      0x232A, 0x222B, 0x2320,
    0x23AE, 0x2321, 0x239E, 0x239F, 0x23A0, 0x23A4, 0x23A5, 0x23A6, 0x23AB, 0x23AC, 0x23AD, 0};

// The characters of the Wingdings face that have a plain Unicode counterpart.
struct Mapped
{
    char16_t From, To;
};
constexpr Mapped WingdingsCharacters[] = {
    {0x22, 0x2702}, {0x23, 0x2701}, {0x28, 0x260E}, {0x29, 0x2706}, {0x2A, 0x2709}, {0x36, 0x231B}, {0x37, 0x2328},
    {0x3E, 0x2707}, {0x3F, 0x270D}, {0x41, 0x270C}, {0x45, 0x261C}, {0x46, 0x261E}, {0x47, 0x261D}, {0x48, 0x261F},
    {0x4A, 0x263A}, {0x4C, 0x2639}, {0x4E, 0x2620}, {0x4F, 0x2690}, {0x51, 0x2708}, {0x52, 0x263C}, {0x54, 0x2744},
    {0x56, 0x271E}, {0x58, 0x2720}, {0x59, 0x2721}, {0x5A, 0x262A}, {0x5B, 0x262F}, {0x5C, 0x0950}, {0x5D, 0x2638},
    {0x5E, 0x2648}, {0x5F, 0x2649}, {0x60, 0x264A}, {0x61, 0x264B}, {0x62, 0x264C}, {0x63, 0x264D}, {0x64, 0x264E},
    {0x65, 0x264F}, {0x66, 0x2650}, {0x67, 0x2651}, {0x68, 0x2652}, {0x69, 0x2653}, {0x6C, 0x25CF}, {0x6D, 0x274D},
    {0x6E, 0x25A0}, {0x6F, 0x25A1}, {0x71, 0x2751}, {0x72, 0x2752}, {0x73, 0x2B27}, {0x74, 0x29EB}, {0x75, 0x25C6},
    {0x76, 0x2756}, {0x77, 0x2B25}, {0x78, 0x2327}, {0x79, 0x2353}, {0x7A, 0x2318}, {0x7B, 0x2740}, {0x7C, 0x273F},
    {0x7D, 0x275D}, {0x7E, 0x275E}, {0x80, 0x24EA}, {0x81, 0x2460}, {0x82, 0x2461}, {0x83, 0x2462}, {0x84, 0x2463},
    {0x85, 0x2464}, {0x86, 0x2465}, {0x87, 0x2466}, {0x88, 0x2467}, {0x89, 0x2468}, {0x8A, 0x2469}, {0x8B, 0x24FF},
    {0x8C, 0x2776}, {0x8D, 0x2777}, {0x8E, 0x2778}, {0x8F, 0x2779}, {0x90, 0x277A}, {0x91, 0x277B}, {0x92, 0x277C},
    {0x93, 0x277D}, {0x94, 0x277E}, {0x95, 0x277F}, {0x9E, 0x00B7}, {0x9F, 0x2022}, {0xA0, 0x25AA}, {0xA1, 0x25CB},
    {0xA4, 0x25C9}, {0xA5, 0x25CE}, {0xA7, 0x25AA}, {0xA8, 0x25FB}, {0xAA, 0x2726}, {0xAB, 0x2605}, {0xAC, 0x2736},
    {0xAD, 0x2734}, {0xAE, 0x2739}, {0xAF, 0x2735}, {0xB1, 0x2316}, {0xB2, 0x27E1}, {0xB3, 0x2311}, {0xB5, 0x272A},
    {0xB6, 0x2730}, {0xD5, 0x232B}, {0xD6, 0x2326}, {0xD8, 0x27A2}, {0xDC, 0x27B2}, {0xDF, 0x2B05}, {0xE0, 0x2B06},
    {0xE1, 0x2B07}, {0xE8, 0x2794}, {0xEF, 0x21E6}, {0xF0, 0x21E8}, {0xF1, 0x21E7}, {0xF2, 0x21E9}, {0xF3, 0x2B04},
    {0xF4, 0x21F3}, {0xF5, 0x2B00}, {0xF6, 0x2B01}, {0xF7, 0x2B03}, {0xF8, 0x2B02}, {0xF9, 0x25AD}, {0xFA, 0x25AB},
    {0xFB, 0x2717}, {0xFC, 0x2713}, {0xFD, 0x2612}, {0xFE, 0x2611}};

// The painter's scale, the font at the size the text has on the device, and the painter
// transform that draws it there: text is laid out in device pixels so that it is hinted and
// measured at the size it is seen.
struct DeviceText
{
    qreal Scale = 0;
    QFont Font;
    QBrush Brush;
};

bool SymbolFace(const QString& Family)
{
    return Family.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0 ||
           Family.compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0;
}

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
    Text.Font = QFont(SymbolFace(font.Family) ? QStringLiteral("DejaVu Sans") : font.Family);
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

QString EmfPlusUnicodeText(const QString& Family, const QString& Text)
{
    const bool symbol = Family.compare(QLatin1String("Symbol"), Qt::CaseInsensitive) == 0;
    const bool wingdings = Family.compare(QLatin1String("Wingdings"), Qt::CaseInsensitive) == 0;
    if (!symbol && !wingdings)
        return Text;
    QString mapped = Text;
    for (QChar& character : mapped) {
        char16_t code = character.unicode();
        if (code >= 0xF020 && code <= 0xF0FF)
            code -= 0xF000;
        if (code < 0x20 || code > 0xFF)
            continue;
        char16_t shown = 0;
        if (symbol) {
            shown = SymbolCharacters[code - 0x20];
        } else {
            for (const Mapped& entry : WingdingsCharacters)
                if (entry.From == code)
                    shown = entry.To;
        }
        if (shown)
            character = QChar(shown);
    }
    return mapped;
}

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
    Painter.drawText(box, alignment, EmfPlusUnicodeText(Style.Font->Family, Text));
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
        characters = EmfPlusUnicodeText(Style.Font->Family, characters);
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

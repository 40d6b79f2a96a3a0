#pragma once
// Text of the EMF+ string records through Qt's fonts: the face the file names or the nearest one
// installed, the symbol faces' characters as the Unicode ones they show, laid out in a rectangle
// as a string format says, or glyph by glyph at given positions.

#include "gdiplus/metafile/EmfPlusObjects.h"

#include <QBrush>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <vector>

class QPainter;

struct EmfPlusTextStyle
{
    const EmfPlusFont* Font = nullptr;
    qreal Em = 0; // in world units
    QBrush Brush;
};

// Text in Layout (world units, with the painter's transform mapping them): aligned and wrapped as
// Format says, or from Layout's corner when it has no size. Format may be null.
void DrawEmfPlusString(QPainter& Painter, const EmfPlusTextStyle& Style, const EmfPlusStringFormat* Format,
                       const QRectF& Layout, const QString& Text);

// Glyphs with their baseline origins: glyph indices of the font, or characters when Options has
// its character-map flag; with realised advances only the first position is used.
void DrawEmfPlusGlyphs(QPainter& Painter, const EmfPlusTextStyle& Style, const std::vector<std::uint16_t>& Glyphs,
                       std::vector<QPointF> Positions, std::uint32_t Options);

#pragma once
// The framework's own bridges to Qt: colours and fonts as Qt spells them. Only the framework
// and its tests use these; the program never sees Qt through them.

#include "framework/Color.h"
#include "framework/Font.h"

#include <QColor>
#include <QFont>

class QWidget;

// The same colour as Qt spells it.
QColor ToQColor(TColor Color);

// The font as Qt spells it: the face, the pixel size, the styles.
QFont ToQFont(const TFont& Font);

// Gives Widget the font, and the font's colour as the colour of all its text.
void ApplyFont(const TFont& Font, QWidget& Widget);

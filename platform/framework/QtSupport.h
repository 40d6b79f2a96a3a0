#pragma once
// The framework's own bridges to Qt: colours, fonts, window flags and placement as Qt spells
// them. Only the framework and its tests use these; the program never sees Qt through them.

#include "framework/Color.h"
#include "framework/Font.h"
#include "framework/Form.h"

#include <QColor>
#include <QFont>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>

class QWidget;

// The same colour as Qt spells it.
QColor ToQColor(TColor Color);

// The font as Qt spells it: the face, the pixel size, the styles.
QFont ToQFont(const TFont& Font);

// Gives Widget the font, and the font's colour as the colour of all its text.
void ApplyFont(const TFont& Font, QWidget& Widget);

// Qt's window flags for a sizeable top-level window with these buttons in its title bar:
// biSystemMenu gives the close button, and with it biMinimize and biMaximize their buttons.
// Without biSystemMenu there are none.
Qt::WindowFlags WindowFlagsFor(TBorderIcons Icons);

// The top-left corner of a window frame of size Outer centred in Area:
//   x = Area.left + (Area.width - Outer.width) div 2, and y likewise,
// but never left of or above DesktopTopLeft, the corner of the desktop's free area, so that the
// title bar of a window larger than the area stays reachable. div truncates toward zero.
inline QPoint CenteredPosition(const QRect& Area, const QSize& Outer, const QPoint& DesktopTopLeft)
{
    const int x = Area.left() + (Area.width() - Outer.width()) / 2;
    const int y = Area.top() + (Area.height() - Outer.height()) / 2;
    return {std::max(x, DesktopTopLeft.x()), std::max(y, DesktopTopLeft.y())};
}

#pragma once
// How a form's top-level window is framed and placed, as Qt spells it.

#include "framework/BorderIcons.h"

#include <Qt>

#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>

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

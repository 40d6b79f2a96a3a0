#pragma once
// Where a form goes when it is centred: the arithmetic alone, apart from any window.

#include <QPoint>
#include <QRect>
#include <QSize>

#include <algorithm>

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

#include "framework/Color.h"

#include "framework/QtSupport.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace {

QPalette::ColorRole RoleOf(TColor Color)
{
    switch (Color) {
    case clBtnFace: return QPalette::Button;
    case clWindowText: return QPalette::WindowText;
    default: return QPalette::NoRole;
    }
}

// The plain red-green-blue value of a colour, with system colours taken from the platform palette.
TColor ColorToRgb(TColor Color)
{
    if ((Color & clSystemColor) == 0)
        return Color & 0xFFFFFF;
    const QPalette::ColorRole role = RoleOf(Color);
    // Without a GUI application there is no platform palette; Qt's default one stands in.
    const QColor c = role == QPalette::NoRole ? QColor(Qt::black)
                                              : (qGuiApp ? QGuiApplication::palette() : QPalette()).color(role);
    return static_cast<TColor>(c.red() | (c.green() << 8) | (c.blue() << 16));
}

} // namespace

QColor ToQColor(TColor Color)
{
    const TColor rgb = ColorToRgb(Color);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

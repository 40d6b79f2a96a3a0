#include "framework/Color.h"

#include "framework/QtSupport.h"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <array>
#include <utility>

namespace {

QPalette::ColorRole RoleOf(TColor Color)
{
    switch (Color) {
    case clBtnFace: return QPalette::Button;
    case clWindowText: return QPalette::WindowText;
    default: return QPalette::NoRole;
    }
}

} // namespace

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

QColor ToQColor(TColor Color)
{
    const TColor rgb = ColorToRgb(Color);
    return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

bool IdentToColor(std::string_view Ident, TColor& Color)
{
    static constexpr std::array<std::pair<std::string_view, TColor>, 3> names{{
        {"clWhite", clWhite},
        {"clBtnFace", clBtnFace},
        {"clWindowText", clWindowText},
    }};
    for (const auto& [name, value] : names)
        if (name == Ident) {
            Color = value;
            return true;
        }
    return false;
}

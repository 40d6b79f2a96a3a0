#include "framework/QtSupport.h"

#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <algorithm>
#include <cmath>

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

QFont ToQFont(const TFont& Font)
{
    QFont font;
    font.setFamily(QString::fromStdString(Font.Name()));
    if (Font.Height() < 0) {
        // The character height is what Qt calls the pixel size of a font.
        font.setPixelSize(-Font.Height());
    } else if (Font.Height() > 0 && qGuiApp) {
        // A cell height: the pixel size whose ascent and descent add up to it.
        QFont probe = font;
        probe.setPixelSize(100);
        const qreal cell = QFontMetricsF(probe).height();
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(Font.Height() * 100.0 / cell))));
    } else if (Font.Height() > 0) {
        font.setPixelSize(Font.Height());
    }
    font.setBold(Font.Style().Contains(fsBold));
    font.setItalic(Font.Style().Contains(fsItalic));
    font.setUnderline(Font.Style().Contains(fsUnderline));
    font.setStrikeOut(Font.Style().Contains(fsStrikeOut));
    return font;
}

void ApplyFont(const TFont& Font, QWidget& Widget)
{
    Widget.setFont(ToQFont(Font));
    QPalette palette = Widget.palette();
    const QColor text = ToQColor(Font.Color());
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
        palette.setColor(role, text);
    Widget.setPalette(palette);
}

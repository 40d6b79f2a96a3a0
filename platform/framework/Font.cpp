#include "framework/Font.h"

#include "framework/QtSupport.h"

#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPalette>
#include <QWidget>

#include <cmath>

void TFont::Assign(const TFont& Source)
{
    if (&Source == this)
        return;
    FName = Source.FName;
    FHeight = Source.FHeight;
    FCharset = Source.FCharset;
    FColor = Source.FColor;
    FStyle = Source.FStyle;
    Changed();
}

void TFont::SetName(const std::string& Value)
{
    FName = Value;
    Changed();
}

void TFont::SetHeight(int Value)
{
    FHeight = Value;
    Changed();
}

void TFont::SetCharset(TFontCharset Value)
{
    FCharset = Value;
    Changed();
}

void TFont::SetColor(TColor Value)
{
    FColor = Value;
    Changed();
}

void TFont::SetStyle(TFontStyles Value)
{
    FStyle = Value;
    Changed();
}

void TFont::Changed()
{
    if (FOnChange)
        FOnChange(this);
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

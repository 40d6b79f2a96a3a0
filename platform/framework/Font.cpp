#include "framework/Font.h"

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

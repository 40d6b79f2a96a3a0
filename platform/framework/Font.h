#pragma once
// A font: its face name, height, character set, colour and styles. A control draws its text in
// its font; a control whose ParentFont is on takes its parent's font, now and after every change.

#include "framework/Color.h"
#include "framework/Object.h"
#include "framework/Set.h"

#include <cstdint>
#include <string>
#include <string_view>

class QFont;
class QWidget;

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// Character sets are kept and handed on; text itself is always Unicode here.
using TFontCharset = std::uint8_t;
inline constexpr TFontCharset ANSI_CHARSET = 0;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;
inline constexpr TFontCharset SYMBOL_CHARSET = 2;
inline constexpr TFontCharset MAC_CHARSET = 77;
inline constexpr TFontCharset SHIFTJIS_CHARSET = 128;
inline constexpr TFontCharset HANGEUL_CHARSET = 129;
inline constexpr TFontCharset JOHAB_CHARSET = 130;
inline constexpr TFontCharset GB2312_CHARSET = 134;
inline constexpr TFontCharset CHINESEBIG5_CHARSET = 136;
inline constexpr TFontCharset GREEK_CHARSET = 161;
inline constexpr TFontCharset TURKISH_CHARSET = 162;
inline constexpr TFontCharset VIETNAMESE_CHARSET = 163;
inline constexpr TFontCharset HEBREW_CHARSET = 177;
inline constexpr TFontCharset ARABIC_CHARSET = 178;
inline constexpr TFontCharset BALTIC_CHARSET = 186;
inline constexpr TFontCharset RUSSIAN_CHARSET = 204;
inline constexpr TFontCharset THAI_CHARSET = 222;
inline constexpr TFontCharset EASTEUROPE_CHARSET = 238;
inline constexpr TFontCharset OEM_CHARSET = 255;

// The character set a name such as DEFAULT_CHARSET stands for; false for any other name.
bool IdentToCharset(std::string_view Ident, TFontCharset& Charset);

// Font sizes in points are measured at this many logical pixels an inch.
inline constexpr int FontPixelsPerInch = 96;

class TFont : public TObject
{
public:
    TFont() = default;
    TFont(const TFont&) = delete;
    TFont& operator=(const TFont&) = delete;

    // Takes every attribute of Source, with one change notification.
    void Assign(const TFont& Source);

    // The face name; a face the system lacks is replaced by its closest match.
    const std::string& Name() const { return FName; }
    void SetName(const std::string& Value);

    // The height in logical pixels. Negative: the height of the characters without the internal
    // leading, so -11 is 8 points; positive: the height of the character cell; zero: the
    // system's default size.
    int Height() const { return FHeight; }
    void SetHeight(int Value);

    // The size in points, the other way of saying Height: Size = -Height * 72 / 96, rounded.
    int Size() const;
    void SetSize(int Value);

    TFontCharset Charset() const { return FCharset; }
    void SetCharset(TFontCharset Value);

    // The colour of the text.
    TColor Color() const { return FColor; }
    void SetColor(TColor Value);

    TFontStyles Style() const { return FStyle; }
    void SetStyle(TFontStyles Value);

    // Raised after every change, with the font as Sender.
    void SetOnChange(TNotifyEvent Value) { FOnChange = std::move(Value); }

private:
    void Changed();

    std::string FName = "Tahoma";
    int FHeight = -11;
    TFontCharset FCharset = DEFAULT_CHARSET;
    TColor FColor = clWindowText;
    TFontStyles FStyle;
    TNotifyEvent FOnChange;
};

// The font as Qt spells it: the face, the pixel size, the styles.
QFont ToQFont(const TFont& Font);

// Gives Widget the font, and the font's colour as the colour of all its text.
void ApplyFont(const TFont& Font, QWidget& Widget);

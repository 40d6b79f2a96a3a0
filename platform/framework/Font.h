#pragma once
// A font: its face name, height, character set, colour and styles. A control draws its text in
// its font; a control whose ParentFont is on takes its parent's font, now and after every change.

#include "framework/Color.h"
#include "framework/Events.h"
#include "framework/Set.h"

#include <cstdint>
#include <string>

enum TFontStyle { fsBold, fsItalic, fsUnderline, fsStrikeOut };
using TFontStyles = TSet<TFontStyle>;

// Character sets are kept and handed on; text itself is always Unicode here. A description names
// DEFAULT_CHARSET or writes the number.
using TFontCharset = std::uint8_t;
inline constexpr TFontCharset DEFAULT_CHARSET = 1;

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

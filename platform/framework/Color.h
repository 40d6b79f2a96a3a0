#pragma once
// Colours: red in the low byte, then green, then blue. Values with the high bit set name a colour
// of the system's palette, which ColorToRgb resolves at the moment it is asked.

#include <cstdint>
#include <string_view>

using TColor = std::int32_t;

// The colours the program and its form description name; a description writes any other as a
// number, $00BBGGRR.
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clWindowText = clSystemColor | 8;

// The plain red-green-blue value of a colour, with system colours taken from the platform palette.
TColor ColorToRgb(TColor Color);

// The colour a name such as clBtnFace stands for; false for a name that is no colour.
bool IdentToColor(std::string_view Ident, TColor& Color);

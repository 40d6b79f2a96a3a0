#pragma once
// Colours: red in the low byte, then green, then blue. Values with the high bit set name a colour
// of the system's palette, which ColorToRgb resolves at the moment it is asked.

#include <cstdint>

class QColor;

using TColor = std::int32_t;

inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clBlack = 0x000000;

inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clWindowText = clSystemColor | 8;

// The plain red-green-blue value of a colour, with system colours taken from the platform palette.
TColor ColorToRgb(TColor Color);

// The same colour as Qt spells it.
QColor ToQColor(TColor Color);

#pragma once
// Colours: red in the low byte, then green, then blue. Values with the high bit set name a colour
// of the system's palette, resolved at the moment the colour is drawn.

#include <cstdint>

using TColor = std::int32_t;

// The colours the program and its form description name; a description writes any other as a
// number, $00BBGGRR.
inline constexpr TColor clWhite = 0xFFFFFF;

inline constexpr TColor clSystemColor = static_cast<TColor>(0x80000000u);
inline constexpr TColor clBtnFace = clSystemColor | 15;
inline constexpr TColor clWindowText = clSystemColor | 8;

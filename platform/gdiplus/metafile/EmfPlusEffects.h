#pragma once
// The image effects an EMF+ serializable object record defines for the next picture drawn with
// its effect flag: colour matrices and lookup tables as given; brightness and contrast, colour
// balance, hue, saturation and lightness, levels, tint, blur and sharpening as near as plain
// per-pixel arithmetic and box blurs come; red-eye correction and colour curves leave the
// picture as it is.

#include <QImage>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

struct EmfPlusEffect
{
    enum class Kind { Blur, BrightnessContrast, ColorBalance, ColorLookupTable, ColorMatrix, HueSaturationLightness,
                      Levels, Sharpen, Tint, None };
    Kind Type = Kind::None;
    std::vector<float> Values; // the effect's numbers, in the order the record has them
    std::vector<std::uint8_t> Tables; // a lookup table's blue, green, red and alpha tables
};

// The effect of a serializable object record's data (its GUID, buffer size and buffer); nothing
// when the data is too short for what its GUID names.
std::optional<EmfPlusEffect> ReadEmfPlusEffect(const std::uint8_t* Data, std::size_t Size);

// Picture with the effect applied, as Format_ARGB32_Premultiplied.
QImage ApplyEmfPlusEffect(const QImage& Picture, const EmfPlusEffect& Effect);

#include "gdiplus/metafile/EmfPlusEffects.h"

#include "gdiplus/metafile/EmfPlusObjects.h"

#include <QColor>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace {

struct KnownEffect
{
    std::array<std::uint8_t, 16> Guid; // as the record stores it
    EmfPlusEffect::Kind Type;
    std::size_t Values; // 32-bit numbers its buffer holds
};

// The GUIDs as stored: the first three groups little-endian.
constexpr KnownEffect KnownEffects[] = {
    {{0xA4, 0x80, 0x3C, 0x63, 0x43, 0x18, 0x2B, 0x48, 0x9E, 0xF2, 0xBE, 0x28, 0x34, 0xC5, 0xFD, 0xD4},
     EmfPlusEffect::Kind::Blur, 2},
    {{0xE1, 0xDB, 0xA1, 0xD3, 0xC4, 0x8E, 0x17, 0x4C, 0x9F, 0x4C, 0xEA, 0x97, 0xAD, 0x1C, 0x34, 0x3D},
     EmfPlusEffect::Kind::BrightnessContrast, 2},
    {{0x7D, 0x59, 0x7E, 0x53, 0x1E, 0x25, 0xDA, 0x48, 0x96, 0x64, 0x29, 0xCA, 0x49, 0x6B, 0x70, 0xF8},
     EmfPlusEffect::Kind::ColorBalance, 3},
    {{0xA9, 0x72, 0xCE, 0xA7, 0x7F, 0x0F, 0xD7, 0x40, 0xB3, 0xCC, 0xD0, 0xC0, 0x2D, 0x5C, 0x32, 0x12},
     EmfPlusEffect::Kind::ColorLookupTable, 0},
    {{0x15, 0x26, 0x8F, 0x71, 0x33, 0x79, 0xE3, 0x40, 0xA5, 0x11, 0x5F, 0x68, 0xFE, 0x14, 0xDD, 0x74},
     EmfPlusEffect::Kind::ColorMatrix, 25},
    {{0xC3, 0xD6, 0x2D, 0x8B, 0x07, 0xEB, 0x87, 0x4D, 0xA5, 0xF0, 0x71, 0x08, 0xE2, 0x6A, 0x9C, 0x5F},
     EmfPlusEffect::Kind::HueSaturationLightness, 3},
    {{0xEC, 0x54, 0xC3, 0x99, 0x31, 0x2A, 0x3A, 0x4F, 0x8C, 0x34, 0x17, 0xA8, 0x03, 0xB3, 0x3A, 0x25},
     EmfPlusEffect::Kind::Levels, 3},
    {{0xEE, 0xF3, 0xCB, 0x63, 0x26, 0xC5, 0x2C, 0x40, 0x8F, 0x71, 0x62, 0xC5, 0x40, 0xBF, 0x51, 0x42},
     EmfPlusEffect::Kind::Sharpen, 2},
    {{0x00, 0xAF, 0x77, 0x10, 0x48, 0x28, 0x41, 0x44, 0x94, 0x89, 0x44, 0xAD, 0x4C, 0x2D, 0x7A, 0x2C},
     EmfPlusEffect::Kind::Tint, 2},
};

// Whether a number of the kind's buffer is an integer rather than a float.
bool Integral(EmfPlusEffect::Kind Type, std::size_t Index)
{
    using Kind = EmfPlusEffect::Kind;
    switch (Type) {
    case Kind::Blur: return Index == 1;
    case Kind::ColorMatrix:
    case Kind::Sharpen: return false;
    default: return true;
    }
}

int Clamp255(double Value)
{
    return static_cast<int>(std::lround(std::clamp(Value, 0.0, 255.0)));
}

// A box blur of Radius pixels each way, three times over, which comes close to a Gaussian one:
// each pass costs the same whatever the radius.
void BoxBlur(QImage& Picture, int Radius)
{
    const int width = Picture.width(), height = Picture.height();
    std::vector<QRgb> line(static_cast<std::size_t>(std::max(width, height)));
    const auto pass = [&](int Count, int Length, auto At) {
        for (int i = 0; i < Count; ++i) {
            for (int j = 0; j < Length; ++j)
                line[static_cast<std::size_t>(j)] = *At(i, j);
            // The sums of the window [j - Radius, j + Radius], edges repeated.
            int sums[4] = {0, 0, 0, 0};
            const auto add = [&](int Index, int Sign) {
                const QRgb pixel = line[static_cast<std::size_t>(std::clamp(Index, 0, Length - 1))];
                sums[0] += Sign * qRed(pixel), sums[1] += Sign * qGreen(pixel), sums[2] += Sign * qBlue(pixel),
                    sums[3] += Sign * qAlpha(pixel);
            };
            for (int k = -Radius; k <= Radius; ++k)
                add(k, 1);
            const int window = 2 * Radius + 1;
            for (int j = 0; j < Length; ++j) {
                *At(i, j) = qRgba(sums[0] / window, sums[1] / window, sums[2] / window, sums[3] / window);
                add(j + Radius + 1, 1);
                add(j - Radius, -1);
            }
        }
    };
    for (int round = 0; round < 3; ++round) {
        pass(height, width, [&Picture](int Y, int X) { return reinterpret_cast<QRgb*>(Picture.scanLine(Y)) + X; });
        pass(width, height, [&Picture](int X, int Y) { return reinterpret_cast<QRgb*>(Picture.scanLine(Y)) + X; });
    }
}

} // namespace

std::optional<EmfPlusEffect> ReadEmfPlusEffect(const std::uint8_t* Data, std::size_t Size)
{
    EmfPlusReader reader(Data, Size);
    const std::uint8_t* guid = reader.Take(16);
    const std::uint32_t bufferSize = reader.U32();
    const std::uint8_t* buffer = reader.Take(bufferSize);
    if (!reader.Ok())
        return std::nullopt;
    // A buffer too short for its kind of effect, or an effect of a kind not read here, leaves
    // pictures as they are.
    EmfPlusEffect effect;
    EmfPlusReader values(buffer, bufferSize);
    for (const KnownEffect& known : KnownEffects)
        if (std::memcmp(known.Guid.data(), guid, 16) == 0) {
            effect.Type = known.Type;
            for (std::size_t i = 0; i < known.Values; ++i)
                effect.Values.push_back(Integral(known.Type, i) ? static_cast<float>(values.I32()) : values.F32());
            if (known.Type == EmfPlusEffect::Kind::ColorLookupTable) {
                if (const std::uint8_t* tables = values.Take(1024))
                    effect.Tables.assign(tables, tables + 1024);
            }
        }
    if (!values.Ok())
        return EmfPlusEffect();
    return effect;
}

QImage ApplyEmfPlusEffect(const QImage& Picture, const EmfPlusEffect& Effect)
{
    using Kind = EmfPlusEffect::Kind;
    QImage picture = Picture.convertToFormat(QImage::Format_ARGB32);
    const std::vector<float>& v = Effect.Values;
    const auto value = [&v](std::size_t Index) { return Index < v.size() ? static_cast<double>(v[Index]) : 0.0; };
    if (Effect.Type == Kind::Blur || Effect.Type == Kind::Sharpen) {
        const int radius = static_cast<int>(std::clamp(value(0), 0.0, 255.0) / 3);
        if (radius > 0) {
            QImage blurred = picture.copy();
            BoxBlur(blurred, radius);
            if (Effect.Type == Kind::Blur)
                return blurred.convertToFormat(QImage::Format_ARGB32_Premultiplied);
            // Sharpening adds the difference from the blurred picture, by the amount.
            const double amount = std::clamp(value(1), 0.0, 100.0) / 100;
            for (int y = 0; y < picture.height(); ++y) {
                auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
                const auto* soft = reinterpret_cast<const QRgb*>(blurred.constScanLine(y));
                for (int x = 0; x < picture.width(); ++x) {
                    const auto sharp = [amount](int A, int B) { return Clamp255(A + (A - B) * amount); };
                    row[x] = qRgba(sharp(qRed(row[x]), qRed(soft[x])), sharp(qGreen(row[x]), qGreen(soft[x])),
                                   sharp(qBlue(row[x]), qBlue(soft[x])), qAlpha(row[x]));
                }
            }
        }
        return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // The rest change each pixel on its own.
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb pixel = row[x];
            double r = qRed(pixel), g = qGreen(pixel), b = qBlue(pixel), a = qAlpha(pixel);
            switch (Effect.Type) {
            case Kind::BrightnessContrast: {
                const double contrast = 1 + std::clamp(value(1), -100.0, 100.0) / 100;
                const double brightness = std::clamp(value(0), -255.0, 255.0);
                r = (r - 128) * contrast + 128 + brightness;
                g = (g - 128) * contrast + 128 + brightness;
                b = (b - 128) * contrast + 128 + brightness;
                break;
            }
            case Kind::ColorBalance:
                r += std::clamp(value(0), -100.0, 100.0) * 2.55;
                g += std::clamp(value(1), -100.0, 100.0) * 2.55;
                b += std::clamp(value(2), -100.0, 100.0) * 2.55;
                break;
            case Kind::ColorLookupTable:
                if (Effect.Tables.size() == 1024) {
                    b = Effect.Tables[qBlue(pixel)], g = Effect.Tables[256 + qGreen(pixel)];
                    r = Effect.Tables[512 + qRed(pixel)], a = Effect.Tables[768 + qAlpha(pixel)];
                }
                break;
            case Kind::ColorMatrix: {
                // The colour as a row (r, g, b, a, 1) times the matrix, on values from 0 to 1.
                const double in[5] = {r / 255, g / 255, b / 255, a / 255, 1};
                double out[4];
                for (int j = 0; j < 4; ++j) {
                    out[j] = 0;
                    for (int i = 0; i < 5; ++i)
                        out[j] += in[i] * value(static_cast<std::size_t>(i * 5 + j));
                }
                r = out[0] * 255, g = out[1] * 255, b = out[2] * 255, a = out[3] * 255;
                break;
            }
            case Kind::HueSaturationLightness:
            case Kind::Tint: {
                QColor colour = QColor::fromRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)).toHsl();
                float hue, saturation, lightness;
                colour.getHslF(&hue, &saturation, &lightness);
                if (Effect.Type == Kind::HueSaturationLightness) {
                    hue = static_cast<float>(std::fmod(hue + std::clamp(value(0), -180.0, 180.0) / 360 + 1, 1.0));
                    saturation = static_cast<float>(std::clamp(saturation * (1 + std::clamp(value(1), -100.0, 100.0) / 100), 0.0, 1.0));
                    lightness = static_cast<float>(std::clamp(lightness + std::clamp(value(2), -100.0, 100.0) / 100, 0.0, 1.0));
                    colour.setHslF(hue < 0 ? 0 : hue, saturation, lightness);
                } else {
                    // A tint moves the colour toward the hue by the amount.
                    const double amount = std::clamp(value(1), -100.0, 100.0) / 100;
                    const QColor tint = QColor::fromHslF(static_cast<float>(std::fmod(value(0) / 360 + 1, 1.0)), 1, lightness);
                    const auto mix = [amount](double A, double B) { return A + (B - A) * std::fabs(amount); };
                    colour = QColor::fromRgbF(static_cast<float>(mix(colour.redF(), tint.redF())),
                                              static_cast<float>(mix(colour.greenF(), tint.greenF())),
                                              static_cast<float>(mix(colour.blueF(), tint.blueF())));
                }
                r = colour.red(), g = colour.green(), b = colour.blue();
                break;
            }
            case Kind::Levels: {
                // Shadows and highlights (percentages) become black and white; the midtone bends
                // what lies between.
                const double low = std::clamp(value(2), 0.0, 100.0) * 2.55;
                const double high = std::max(low + 1, 255 - (100 - std::clamp(value(0), 0.0, 100.0)) * 2.55);
                const double gamma = std::pow(2.0, -std::clamp(value(1), -100.0, 100.0) / 100);
                const auto level = [&](double C) { return 255 * std::pow(std::clamp((C - low) / (high - low), 0.0, 1.0), gamma); };
                r = level(r), g = level(g), b = level(b);
                break;
            }
            default: break;
            }
            row[x] = qRgba(Clamp255(r), Clamp255(g), Clamp255(b), Clamp255(a));
        }
    }
    return picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

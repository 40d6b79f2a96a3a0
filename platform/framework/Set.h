#pragma once
// A set of the values of a small enumeration, such as the styles of a font: one bit a value.

#include <cassert>
#include <cstdint>
#include <initializer_list>

template <typename Enum>
class TSet
{
public:
    constexpr TSet() = default;
    constexpr TSet(std::initializer_list<Enum> Values)
    {
        for (const Enum value : Values)
            Include(value);
    }

    constexpr bool Contains(Enum Value) const { return (FBits & Bit(Value)) != 0; }
    constexpr bool Empty() const { return FBits == 0; }

    constexpr TSet& Include(Enum Value)
    {
        FBits |= Bit(Value);
        return *this;
    }

    constexpr bool operator==(const TSet&) const = default;

private:
    static constexpr std::uint32_t Bit(Enum Value)
    {
        assert(static_cast<unsigned>(Value) < 32);
        return std::uint32_t{1} << static_cast<unsigned>(Value);
    }

    std::uint32_t FBits = 0;
};

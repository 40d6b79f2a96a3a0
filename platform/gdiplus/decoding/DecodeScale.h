#pragma once
// How small a decoder that can scale while it decodes may decode: to about twice the drawn size.
// The resampling that follows then still has at least two decoded pixels for every pixel it
// writes, so the picture is as sharp as from a full-size decode, for a fraction of the work and
// the memory.

#include <algorithm>
#include <cstdint>

// Decoded pixels for each drawn one.
inline constexpr std::int64_t DecodedPerDrawn = 2;

// Whether a part of the picture that spans Span / Unit decoded pixels along one side, drawn at
// Target pixels, gives each drawn pixel two decoded ones.
inline bool CoversTwice(std::int64_t Span, std::int64_t Unit, std::int64_t Target)
{
    return Span >= DecodedPerDrawn * Target * Unit;
}

// The fewest pixels along one side to decode a picture of Stored pixels at, so that Source of
// them (at least one), drawn at Target, are covered twice: at least 1, at most Stored.
inline int TwiceCoveringLength(int Stored, int Source, int Target)
{
    const std::int64_t wanted = (DecodedPerDrawn * Target * Stored + Source - 1) / Source;
    return static_cast<int>(std::clamp<std::int64_t>(wanted, 1, Stored));
}

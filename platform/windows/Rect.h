#pragma once
// A rectangle in pixels: Right and Bottom are exclusive, so the width is Right - Left.

#include <cstdint>

struct TRect
{
    std::int32_t Left = 0;
    std::int32_t Top = 0;
    std::int32_t Right = 0;
    std::int32_t Bottom = 0;
};

// Makes the rectangle the all-zero empty rectangle.
inline void SetRectEmpty(TRect& Rect)
{
    Rect = TRect{};
}

// True when all four fields are equal.
inline bool EqualRect(const TRect& A, const TRect& B)
{
    return A.Left == B.Left && A.Top == B.Top && A.Right == B.Right && A.Bottom == B.Bottom;
}

// True when the rectangle holds no pixel: Right <= Left or Bottom <= Top.
inline bool IsRectEmpty(const TRect& Rect)
{
    return Rect.Right <= Rect.Left || Rect.Bottom <= Rect.Top;
}

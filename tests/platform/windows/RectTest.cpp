/*
 * Checks the rectangle helpers on fixed values: emptiness from a table, equality one field at a
 * time, and clearing, which is judged through the other two.
 */
#include "windows/Rect.h"

#include <gtest/gtest.h>

#include <climits>

TEST(Rect, EmptyWhenRightOrBottomDoesNotPassLeftOrTop)
{
    struct Case
    {
        TRect rect;
        bool empty;
    };
    // The last two rows rule out testing a wrapped 32-bit width: INT_MAX - INT_MIN would wrap to
    // -1 and look empty, INT_MIN - INT_MAX to 1 and look filled.
    const Case cases[] = {
        {{0, 0, 0, 0}, true},
        {{0, 0, 1, 1}, false},
        {{40, 60, 160, 150}, false},
        {{10, 10, 10, 20}, true},         // no width
        {{10, 10, 20, 10}, true},         // no height
        {{20, 10, 10, 20}, true},         // inverted horizontally
        {{10, 20, 20, 10}, true},         // inverted vertically
        {{-5, -5, -4, -4}, false},        // negative but one pixel
        {{INT_MIN, INT_MIN, INT_MAX, INT_MAX}, false},
        {{INT_MAX, 0, INT_MIN, 1}, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsRectEmpty(c.rect), c.empty)
            << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << "," << c.rect.Bottom;
}

TEST(Rect, EqualOnlyWhenAllFourFieldsAre)
{
    const TRect base{1, 2, 3, 4};
    EXPECT_TRUE(EqualRect(base, TRect{1, 2, 3, 4}));
    // Each of these four changes one field of base, so a comparison that skips a field fails here.
    EXPECT_FALSE(EqualRect(base, TRect{0, 2, 3, 4}));
    EXPECT_FALSE(EqualRect(base, TRect{1, 0, 3, 4}));
    EXPECT_FALSE(EqualRect(base, TRect{1, 2, 0, 4}));
    EXPECT_FALSE(EqualRect(base, TRect{1, 2, 3, 0}));
    // Two empty rectangles are still different rectangles.
    EXPECT_FALSE(EqualRect(TRect{0, 0, 0, 0}, TRect{5, 5, 5, 5}));
}

TEST(Rect, SetRectEmptyGivesAllZeros)
{
    TRect rect{40, 60, 160, 150};
    SetRectEmpty(rect);
    // Emptiness alone would also accept 5, 5, 5, 5.
    EXPECT_TRUE(EqualRect(rect, TRect{0, 0, 0, 0}));
    EXPECT_TRUE(IsRectEmpty(rect));
}

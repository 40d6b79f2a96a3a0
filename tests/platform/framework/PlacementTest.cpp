// Centring a window frame, as plain arithmetic.

#include "framework/WindowPlacement.h"

#include <gtest/gtest.h>

TEST(Placement, CentresTheOuterFrameAndKeepsItOnTheDesktop)
{
    const struct
    {
        const char* Title;
        QRect Area;
        QSize Outer;
        QPoint DesktopTopLeft;
        QPoint Expected;
    } cases[] = {
        {"even differences", QRect(0, 0, 1920, 1080), QSize(340, 310), QPoint(0, 0), QPoint(790, 385)},
        {"odd differences are truncated", QRect(0, 0, 1920, 1080), QSize(341, 311), QPoint(0, 0), QPoint(789, 384)},
        {"the main form of Project1 on 1024 x 768", QRect(0, 0, 1024, 768), QSize(338, 306), QPoint(0, 0), QPoint(343, 231)},
        {"as large as the screen", QRect(0, 0, 800, 600), QSize(800, 600), QPoint(0, 0), QPoint(0, 0)},
        {"larger than the screen: kept at the top-left", QRect(0, 0, 800, 600), QSize(1001, 701), QPoint(0, 0), QPoint(0, 0)},
        {"below a panel at the top", QRect(0, 0, 800, 600), QSize(700, 590), QPoint(0, 28), QPoint(50, 28)},
        {"right of a panel on the left", QRect(0, 0, 800, 600), QSize(790, 100), QPoint(48, 0), QPoint(48, 250)},
        {"a panel that the centred frame clears", QRect(0, 0, 800, 600), QSize(100, 100), QPoint(48, 28), QPoint(350, 250)},
        {"a second screen", QRect(1920, 0, 1280, 1024), QSize(340, 310), QPoint(1920, 0), QPoint(2390, 357)},
        {"over another window", QRect(100, 50, 500, 400), QSize(101, 61), QPoint(0, 0), QPoint(299, 219)},
        {"one pixel too large: div truncates toward zero", QRect(0, 0, 800, 600), QSize(801, 603), QPoint(-100, -100), QPoint(0, -1)},
        {"a screen left of the first", QRect(-1280, 0, 1280, 1024), QSize(1300, 100), QPoint(-1280, 0), QPoint(-1280, 462)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CenteredPosition(c.Area, c.Outer, c.DesktopTopLeft), c.Expected) << c.Title;
}

#pragma once
// What the program shows, as every end-to-end test expects it: its title, the form's layout in
// logical pixels, the pictures put in front of it and how closely the screen must match them.

#include "Pictures.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <string>

// The window title: "GDI+", two blanks, then モザイク処理, as UTF-8 bytes.
inline const std::string Title = "GDI+  \xE3\x83\xA2\xE3\x82\xB6\xE3\x82\xA4\xE3\x82\xAF\xE5\x87\xA6\xE7\x90\x86";

// The form's layout in logical pixels, relative to the client area.
namespace Layout {
constexpr QSize ClientSize(332, 280);
constexpr QRect YesButton(9, 3, 75, 25);
constexpr QRect NoButton(86, 3, 75, 25);
constexpr QRect Panel(5, 35, 320, 240);
// The mosaic covers the panel's (40, 60)-(160, 150) in blocks of 10.
constexpr QRect MosaicArea(5 + 40, 35 + 60, 120, 90);
constexpr int MosaicBlock = 10;
} // namespace Layout

// Logical pixels as screen pixels at a whole scale factor.
constexpr QSize Scaled(QSize logical, int scale) { return logical * scale; }
constexpr QRect Scaled(QRect logical, int scale)
{
    return {logical.topLeft() * scale, logical.size() * scale};
}

// The whole scale factor from 1 to 4 that an environment variable names: 1 when it is unset or
// empty, 0 for anything else (a fraction, a word), which the tests refuse. Whole factors only,
// so that every logical pixel covers a square of screen pixels.
int WholeScaleFactor(const char* variable);

// A picture that is not 4:3, so that showing it at 320 x 240 has to stretch it.
constexpr QSize FirstPictureSize(480, 270);
// A second one, taller than wide, that shares no colour layout with the first.
constexpr QSize SecondPictureSize(300, 420);

// Resampling and JPEG leave some difference; a misplaced, mirrored or letterboxed picture
// leaves several times more.
constexpr double PictureTolerance = 10.0;
constexpr double QuadrantTolerance = 12.0;

// Empty when the client area shows `expected` in `panel` (in the client's pixels): the whole
// picture, each quadrant where it belongs, and around it a ring of the form's one colour that
// is no part of the picture. Otherwise what is wrong, one finding a line.
std::string PanelShowing(const QImage& client, const QRect& panel, const QImage& expected);

// The form's layout in the client's screen pixels at a whole scale factor.
struct LayoutOnScreen
{
    explicit LayoutOnScreen(int scale)
        : clientSize(Scaled(Layout::ClientSize, scale)), yesButton(Scaled(Layout::YesButton, scale)),
          noButton(Scaled(Layout::NoButton, scale)), panel(Scaled(Layout::Panel, scale)),
          mosaicArea(Scaled(Layout::MosaicArea, scale)), mosaicBlock(Layout::MosaicBlock * scale)
    {
    }
    QSize clientSize;
    QRect yesButton, noButton, panel, mosaicArea;
    int mosaicBlock;
};

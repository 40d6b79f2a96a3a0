/*
 * Checks a captured client area against the picture it should show, and reads the scale factor
 * from the environment. PanelShowing gathers findings from separate checks instead of stopping at
 * the first, so one failure message tells whether the picture, its placement or its surroundings
 * are off.
 */
#include "ProgramLayout.h"

#include <cstdlib>
#include <sstream>

// `expected` must have the panel's size: another size counts as a difference of 255, and the
// quadrants are read at the same coordinates in both images.
std::string PanelShowing(const QImage& client, const QRect& panel, const QImage& expected)
{
    std::ostringstream findings;
    const QImage shown = client.copy(panel);
    const double difference = MeanAbsoluteDifference(shown, expected);
    if (difference >= PictureTolerance)
        findings << "the panel differs from the picture by " << difference << " on average\n";
    // A 320 x 240 panel gives quadrants of 160 x 120; with an odd size the last column or row
    // belongs to none.
    const int halfWidth = panel.width() / 2, halfHeight = panel.height() / 2;
    for (const QRect quadrant : {QRect(0, 0, halfWidth, halfHeight), QRect(halfWidth, 0, halfWidth, halfHeight),
                                 QRect(0, halfHeight, halfWidth, halfHeight),
                                 QRect(halfWidth, halfHeight, halfWidth, halfHeight)}) {
        const MeanColour got = MeanOf(shown, quadrant), want = MeanOf(expected, quadrant);
        if (got.DistanceTo(want) >= QuadrantTolerance)
            findings << "quadrant at " << quadrant.x() << "," << quadrant.y() << ": " << got.Describe() << " not "
                     << want.Describe() << "\n";
    }
    // Around the panel lies the form: one colour, which is no part of the picture.
    const QRgb form = client.pixel(1, 1);
    // One pixel outside the panel on each side, so the client area must extend at least that far
    // around it.
    const QRect ring = panel.adjusted(-1, -1, 1, 1);
    int notForm = 0;
    for (int x = ring.left(); x <= ring.right(); ++x)
        notForm += (client.pixel(x, ring.top()) != form) + (client.pixel(x, ring.bottom()) != form);
    // Starts below the top row and stops above the bottom one, whose loop has already counted the
    // corners.
    for (int y = ring.top() + 1; y < ring.bottom(); ++y)
        notForm += (client.pixel(ring.left(), y) != form) + (client.pixel(ring.right(), y) != form);
    if (notForm != 0)
        findings << notForm << " pixels next to the panel are not the form's colour\n";
    const QRect leftColumn(0, 0, 1, panel.height());
    // Compares the panel's first column with the form's column directly left of it, x = 5 against
    // x = 4 at scale 1. Some channel must differ by more than 30, or the picture may not reach the
    // panel's edge.
    if (MeanOf(shown, leftColumn).DistanceTo(MeanOf(client, leftColumn.translated(ring.left(), panel.top()))) <= 30)
        findings << "the panel's left column looks like the form\n";
    return findings.str();
}

int WholeScaleFactor(const char* variable)
{
    const char* text = std::getenv(variable);
    if (text == nullptr || *text == '\0')
        return 1;
    char* end = nullptr;
    // "2" gives 2. "1.5" stops at the point and "abc" at its start, so *end is not the terminator
    // and the result is 0; an overflowing number becomes the limit of long and fails the range.
    const long factor = std::strtol(text, &end, 10);
    return *end == '\0' && factor >= 1 && factor <= 4 ? static_cast<int>(factor) : 0;
}

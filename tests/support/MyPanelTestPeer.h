#pragma once
// Lets tests and benchmarks reach the panel's private parts.

#include "Unit1.h"

#include <span>

class TMyPanelTestPeer
{
public:
    static bool ApplyMosaic(TBitmap* Surface, const TRect& Area, int BlockSize)
    {
        return TMyPanel::ApplyMosaic(Surface, Area, BlockSize);
    }
    static void ApplyMosaic(TBitmap* Surface, std::span<const int> ColumnEdges, std::span<const int> RowEdges)
    {
        TMyPanel::ApplyMosaic(Surface, ColumnEdges, RowEdges);
    }

    // One composition, outside any paint event: the panel's canvas draws nothing then.
    static void Paint(TMyPanel& Panel) { Panel.Paint(); }
};

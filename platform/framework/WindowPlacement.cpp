#include "framework/WindowPlacement.h"

Qt::WindowFlags WindowFlagsFor(TBorderIcons Icons)
{
    Qt::WindowFlags flags = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;
    if (!Icons.Contains(biSystemMenu))
        return flags;
    flags |= Qt::WindowCloseButtonHint;
    if (Icons.Contains(biMinimize))
        flags |= Qt::WindowMinimizeButtonHint;
    if (Icons.Contains(biMaximize))
        flags |= Qt::WindowMaximizeButtonHint;
    return flags;
}

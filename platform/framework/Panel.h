#pragma once
// A panel: a plain rectangle in its colour, with a thin raised frame drawn inside its edge. Its
// client area is the whole panel.

#include "framework/CustomControl.h"

class TPanel : public TCustomControl
{
public:
    explicit TPanel(TComponent* AOwner);

protected:
    // The background in Color and the frame.
    void Paint() override;
};

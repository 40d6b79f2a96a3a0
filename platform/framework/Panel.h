#pragma once
// A panel: a plain rectangle in its colour, with a thin raised frame drawn inside its edge. Its
// client area is the whole panel.

#include "framework/CustomControl.h"

class TCustomPanel : public TCustomControl
{
public:
    explicit TCustomPanel(TComponent* AOwner);

protected:
    // The background in Color and the frame.
    void Paint() override;
};

class TPanel : public TCustomPanel
{
public:
    using TCustomPanel::TCustomPanel;
};

#include "framework/Panel.h"

#include <QPainter>

TPanel::TPanel(TComponent* AOwner) : TCustomControl(AOwner)
{
    SetBounds(0, 0, 185, 41);
}

void TPanel::Paint()
{
    TCanvas& canvas = *Canvas();
    const TRect client = ClientRect();
    canvas.SetBrushColor(Color());
    canvas.FillRect(client);

    // A raised frame one pixel wide: light along the top and left edges, dark along the others.
    if (client.Right < 2 || client.Bottom < 2)
        return;
    canvas.SetBrushColor(clWhite);
    canvas.FillRect({0, 0, client.Right, 1});
    canvas.FillRect({0, 0, 1, client.Bottom});
    canvas.SetBrushColor(0x808080);
    canvas.FillRect({0, client.Bottom - 1, client.Right, client.Bottom});
    canvas.FillRect({client.Right - 1, 0, client.Right, client.Bottom});
}

#include "Control.h"

#include <algorithm>

TControl::TControl(TComponent* AOwner, QWidget* Widget) : TComponent(AOwner), FWidget(Widget)
{
}

TControl::~TControl()
{
    // Owned controls may live on this control's widget: free them while it still exists.
    DestroyComponents();
    SetParent(nullptr);
    delete FWidget.data();
}

void TControl::SetParent(TWinControl* Value)
{
    if (Value == FParent)
        return;
    if (FParent)
        std::erase(FParent->FControls, this);
    FParent = Value;
    if (FParent)
        FParent->FControls.push_back(this);
    if (!FWidget)
        return;
    FWidget->setParent(FParent ? FParent->Widget() : nullptr);
    ApplyBounds();
    FWidget->setVisible(FParent && FVisible);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    FLeft = ALeft;
    FTop = ATop;
    FWidth = std::max(AWidth, 0);
    FHeight = std::max(AHeight, 0);
    ApplyBounds();
}

void TControl::ApplyBounds()
{
    if (FWidget)
        FWidget->setGeometry(FLeft, FTop, FWidth, FHeight);
}

void TControl::SetColor(TColor Value)
{
    if (Value == FColor)
        return;
    FColor = Value;
    ColorChanged();
}

void TControl::SetVisible(bool Value)
{
    FVisible = Value;
    if (FWidget && FParent)
        FWidget->setVisible(Value);
}

void TControl::Invalidate()
{
    if (FWidget)
        FWidget->update();
}

TWinControl::~TWinControl()
{
    DestroyComponents();
    // Children owned by someone else stay alive, now without a parent.
    while (!FControls.empty())
        FControls.back()->SetParent(nullptr);
}

void TWinControl::SetParentBackground(bool Value)
{
    FParentBackground = Value;
    if (Widget())
        Widget()->setAttribute(Qt::WA_OpaquePaintEvent, !Value);
}

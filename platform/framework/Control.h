#pragma once
// Controls: components with a window on the screen. TControl has the geometry, colour and
// visibility shared by all; TWinControl can be the parent of other controls.
//
// Every control stands on a Qt widget. Positions and sizes are in logical pixels, relative to the
// parent's client area.

#include "Color.h"
#include "Component.h"
#include "Rect.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class TWinControl;

class TControl : public TComponent
{
public:
    ~TControl() override;

    TWinControl* Parent() const { return FParent; }
    // Places the control on Value's client area (or takes it off when null).
    virtual void SetParent(TWinControl* Value);

    int Left() const { return FLeft; }
    int Top() const { return FTop; }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }
    void SetLeft(int Value) { SetBounds(Value, FTop, FWidth, FHeight); }
    void SetTop(int Value) { SetBounds(FLeft, Value, FWidth, FHeight); }
    void SetWidth(int Value) { SetBounds(FLeft, FTop, Value, FHeight); }
    void SetHeight(int Value) { SetBounds(FLeft, FTop, FWidth, Value); }
    virtual void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    // The area inside the control's frame; controls without a frame have it as large as themselves.
    virtual int ClientWidth() const { return FWidth; }
    virtual int ClientHeight() const { return FHeight; }
    TRect ClientRect() const { return TRect{0, 0, ClientWidth(), ClientHeight()}; }

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);

    bool Visible() const { return FVisible; }
    void SetVisible(bool Value);

    // Asks for the whole control to be painted again later. Several requests before the next
    // paint give one paint.
    void Invalidate();

    // The Qt widget behind the control.
    QWidget* Widget() const { return FWidget; }

protected:
    // Takes ownership of Widget, which the subclass made for this control.
    TControl(TComponent* AOwner, QWidget* Widget);

    // Lets a subclass react to a new colour; the base repaints.
    virtual void ColorChanged() { Invalidate(); }
    // Moves the widget to the stored bounds.
    virtual void ApplyBounds();

private:
    QPointer<QWidget> FWidget; // Qt frees it with its parent widget; the pointer then reads null
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TColor FColor = clBtnFace;
    bool FVisible = true;
};

class TWinControl : public TControl
{
public:
    ~TWinControl() override;

    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int Index) const { return FControls.at(static_cast<std::size_t>(Index)); }

    // Whether the control paints through an off-screen buffer. Qt buffers every window anyway,
    // so both values paint without flicker; the setting is kept for those who ask.
    bool DoubleBuffered() const { return FDoubleBuffered; }
    void SetDoubleBuffered(bool Value) { FDoubleBuffered = Value; }

    // Whether the parent's background shows through before the control paints. A control that
    // paints every pixel itself turns it off, and Qt then skips erasing it.
    bool ParentBackground() const { return FParentBackground; }
    void SetParentBackground(bool Value);

protected:
    using TControl::TControl;

private:
    friend class TControl;
    std::vector<TControl*> FControls;
    bool FDoubleBuffered = false;
    bool FParentBackground = true;
};

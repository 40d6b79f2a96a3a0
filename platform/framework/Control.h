#pragma once
// Controls: components with a window on the screen. TControl has the geometry, colour, font and
// visibility shared by all; TWinControl can be the parent of other controls and holds their tab
// order.
//
// Every control stands on a Qt widget. Positions and sizes are in logical pixels, relative to the
// parent's client area.

#include "framework/Color.h"
#include "framework/Component.h"
#include "framework/Font.h"
#include "windows/Rect.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class TPropertyTable;
class TWinControl;

class TControl : public TComponent
{
public:
    ~TControl() override;

    // What a form description may set on any control: Left, Top, Width, Height, Visible, Color,
    // ParentFont and Font.Name, Font.Height, Font.Charset, Font.Color, Font.Style.
    static const TPropertyTable& ClassProperties();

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

    // How many pixels of the screen one logical pixel of the control covers: 1 at 96 dpi, 2 where
    // Qt doubles everything for a denser screen, 1.5 between. A control that composes pictures
    // pixel by pixel does so at this density to stay sharp.
    double DevicePixelRatio() const;

    TColor Color() const { return FColor; }
    void SetColor(TColor Value);

    virtual bool Visible() const { return FVisible; }
    virtual void SetVisible(bool Value);

    // The font of the control's text. Changing it turns ParentFont off.
    TFont* Font() { return &FFont; }
    const TFont* Font() const { return &FFont; }
    // Whether the control takes its parent's font, now and whenever the parent's font changes.
    // On for a new control; turning it on takes the parent's font at once.
    bool ParentFont() const { return FParentFont; }
    void SetParentFont(bool Value);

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
    // Lets a subclass show a new font its own way; the base gives it to the widget.
    virtual void FontChanged();
    // Moves the widget to the stored bounds.
    virtual void ApplyBounds();
    // Records bounds that the window took by itself, as when the user moves or resizes a form,
    // without moving the widget again.
    void StoreBounds(int ALeft, int ATop, int AWidth, int AHeight);

private:
    // Runs after every change of the font: shows it and hands it on to the children that take it.
    void FontWasChanged();
    // Takes the parent's font without turning ParentFont off.
    void TakeParentFont();

    QPointer<QWidget> FWidget; // Qt frees it with its parent widget; the pointer then reads null
    TWinControl* FParent = nullptr;
    int FLeft = 0, FTop = 0, FWidth = 0, FHeight = 0;
    TColor FColor = clBtnFace;
    bool FVisible = true;
    TFont FFont;
    bool FParentFont = true;
    bool FTakingParentFont = false;
};

class TWinControl : public TControl
{
public:
    ~TWinControl() override;

    // What a form description may set on a windowed control: the control's properties and
    // TabOrder, TabStop, DoubleBuffered, ParentBackground.
    static const TPropertyTable& ClassProperties();

    // Also takes the control into the new parent's tab order, at its TabOrder if one was set
    // while it had no parent, else last.
    void SetParent(TWinControl* Value) override;

    // The place of the control in its parent's tab order: Tab moves the keyboard focus from each
    // control to the next in this order. Setting it moves the control to that place (the last
    // place at most) and the controls from there one place on. -1 while the control has no parent
    // and none was set.
    int TabOrder() const;
    void SetTabOrder(int Value);

    // Whether Tab stops at the control. Controls that never take the focus ignore it.
    bool TabStop() const { return FTabStop; }
    void SetTabStop(bool Value);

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
    // Gives Qt's focus chain the order of FTabOrderList.
    void UpdateTabChain();

    std::vector<TControl*> FControls;
    std::vector<TWinControl*> FTabOrderList; // the windowed children in tab order
    int FTabOrder = -1;                       // asked for while without a parent
    bool FTabStop = false;
    bool FDoubleBuffered = false;
    bool FParentBackground = true;
};

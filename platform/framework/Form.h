#pragma once
// A form: a top-level window with a title bar and a sizeable frame, and the controls on its
// client area.
//
// Left, Top, Width and Height are those of the outer frame, the window manager's border
// included; ClientWidth and ClientHeight those of the inside, where the controls sit. The
// frame's size is known only once the window manager has framed the window: until then the form
// counts it as nothing, and a centred form is centred again as soon as it is known. Controls keep
// their places when the user resizes the form: nothing is laid out. Whenever the window system
// exposes the window (it was hidden, minimised, covered), the form and every control on it paint
// anew, once for each exposure.

#include "framework/Control.h"
#include "framework/Events.h"
#include "framework/BorderIcons.h"
#include "framework/Set.h"

#include <QMargins>
#include <QSize>

#include <functional>
#include <string>

class TPublishedTable;

// Where a form appears when it is shown.
enum TPosition {
    poDesigned,       // at Left and Top
    poMainFormCenter, // centred over the application's main form; the main form itself on its screen
};

class TForm : public TWinControl
{
public:
    explicit TForm(TComponent* AOwner);
    ~TForm() override;

    // The windowed control's properties, and Caption, ClientWidth, ClientHeight, BorderIcons,
    // Position, OldCreateOrder, PixelsPerInch, TextHeight, OnCreate.
    static const TPropertyTable& ClassProperties();

    // What the form's class publishes to its description (see reader/Published.h). The base class
    // publishes nothing, under the name TForm.
    virtual const TPublishedTable& Published() const;
    // The class name that the form's description must name: the one in Published().
    const std::string& ClassName() const;

    // The window title, UTF-8.
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);

    int ClientWidth() const override;
    int ClientHeight() const override;
    void SetClientWidth(int Value);
    void SetClientHeight(int Value);

    TBorderIcons BorderIcons() const { return FBorderIcons; }
    void SetBorderIcons(TBorderIcons Value);

    // Where the form appears each time it is shown.
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition Value) { FPosition = Value; }

    // Kept as the description says them. OnCreate runs after the form and all its components
    // exist either way. Sizes are in logical pixels whatever PixelsPerInch says: on a denser
    // screen Qt enlarges the whole window.
    bool OldCreateOrder() const { return FOldCreateOrder; }
    void SetOldCreateOrder(bool Value) { FOldCreateOrder = Value; }
    int PixelsPerInch() const { return FPixelsPerInch; }
    void SetPixelsPerInch(int Value) { FPixelsPerInch = Value; }
    int TextHeight() const { return FTextHeight; }
    void SetTextHeight(int Value) { FTextHeight = Value; }

    // Runs once, after the form and its components exist, with the form as Sender.
    const TNotifyEvent& OnCreate() const { return FOnCreate; }
    void SetOnCreate(TNotifyEvent Value) { FOnCreate = std::move(Value); }

    // Whether the window is shown.
    bool Visible() const override;
    void SetVisible(bool Value) override;
    // Shows the window at the place that Position says, or brings it to the front.
    void Show();
    void Hide();
    // Closes the window as its close button does: it is hidden, and closing the main form ends
    // the application's loop.
    void Close();

    // Runs OnCreate; what it throws goes to the exception handler. TApplication::CreateForm
    // calls it once the form has read its description.
    void DoCreate();

protected:
    void ApplyBounds() override;
    void ColorChanged() override;

private:
    class FormWidget;
    // Makes its first form the main one: sets FMainForm on the others and FOnWindowClosed on it.
    friend class TApplication;

    // The width and height that the frame adds to the client area, as far as it is known.
    QSize FrameExtra() const;
    // Moves the hidden or shown window to where Position puts it, for its outer size.
    void Place();
    // Reads the frame, place and size that the window system gave the window.
    void WindowGeometryChanged();
    // The window was exposed; Repaint asks for the form and its controls to paint anew.
    void WindowExposed(bool Repaint);
    void WindowClosed();
    // Asks the form and every control on it to paint.
    void RepaintAll();

    std::string FCaption;
    TBorderIcons FBorderIcons{biSystemMenu, biMinimize, biMaximize};
    TPosition FPosition = poDesigned;
    bool FOldCreateOrder = false;
    int FPixelsPerInch = 96;
    int FTextHeight = 13;
    TNotifyEvent FOnCreate;
    QMargins FFrame;               // the window manager's frame around the client area
    bool FPlaceWhenFramed = false; // centre again once the frame is known
    const TForm* FMainForm = nullptr;     // what poMainFormCenter centres over; null: the screen
    std::function<void()> FOnWindowClosed; // what closing the window does besides hiding it
};

#pragma once
// A push button: shows its caption in its font and runs OnClick when it is pressed, by the mouse,
// or by Space while it has the keyboard focus. Tab reaches it (TabStop is on). 75 x 25 when new.

#include "framework/Control.h"

#include <string>

class TButton : public TWinControl
{
public:
    explicit TButton(TComponent* AOwner);

    // The control's and windowed control's properties, and Caption, OnClick.
    static const TPropertyTable& ClassProperties();

    // The text on the button, UTF-8. An & marks the next letter as the button's access key; &&
    // is an ampersand.
    const std::string& Caption() const { return FCaption; }
    void SetCaption(const std::string& Value);

    // Runs when the button is pressed, with the button as Sender. What it throws goes to the
    // application's exception handler and the program goes on.
    const TNotifyEvent& OnClick() const { return FOnClick; }
    void SetOnClick(TNotifyEvent Value) { FOnClick = std::move(Value); }

    // Presses the button from code: OnClick runs as for a press by the user.
    virtual void Click();

private:
    std::string FCaption;
    TNotifyEvent FOnClick;
};

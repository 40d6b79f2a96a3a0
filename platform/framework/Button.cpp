#include "framework/Button.h"

#include "framework/Events.h"
#include "framework/reader/Properties.h"

#include <QPushButton>

TButton::TButton(TComponent* AOwner) : TWinControl(AOwner, new QPushButton)
{
    auto* button = static_cast<QPushButton*>(Widget());
    QObject::connect(button, &QPushButton::clicked, button, [this] { Click(); });
    SetTabStop(true);
    SetBounds(0, 0, 75, 25);
}

const TPropertyTable& TButton::ClassProperties()
{
    static const TPropertyTable table = TProperties<TButton>(&TWinControl::ClassProperties())
                                            .Text("Caption", &TButton::SetCaption)
                                            .Event("OnClick", &TButton::SetOnClick);
    return table;
}

void TButton::SetCaption(const std::string& Value)
{
    FCaption = Value;
    if (auto* button = static_cast<QPushButton*>(Widget()))
        button->setText(QString::fromStdString(Value));
}

void TButton::Click()
{
    DoEvent(FOnClick, this);
}

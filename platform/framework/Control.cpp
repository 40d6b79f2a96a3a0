#include "framework/Control.h"

#include "framework/QtSupport.h"
#include "framework/reader/Properties.h"

#include <algorithm>

TControl::TControl(TComponent* AOwner, QWidget* Widget) : TComponent(AOwner), FWidget(Widget)
{
    FFont.SetOnChange([this](TObject*) { FontWasChanged(); });
}

const TPropertyTable& TControl::ClassProperties()
{
    static const TPropertyTable table =
        TProperties<TControl>()
            .Integer("Left", &TControl::SetLeft)
            .Integer("Top", &TControl::SetTop)
            .Integer("Width", &TControl::SetWidth)
            .Integer("Height", &TControl::SetHeight)
            .Boolean("Visible", &TControl::SetVisible)
            .Color("Color", &TControl::SetColor)
            .Boolean("ParentFont", &TControl::SetParentFont)
            .Text("Font.Name", [](TControl& Control, const std::string& Value) { Control.Font()->SetName(Value); })
            .Integer("Font.Height", [](TControl& Control, int Value) { Control.Font()->SetHeight(Value); })
            .Charset("Font.Charset", [](TControl& Control, TFontCharset Value) { Control.Font()->SetCharset(Value); })
            .Color("Font.Color", [](TControl& Control, TColor Value) { Control.Font()->SetColor(Value); })
            .Set<TFontStyle>("Font.Style", [](TControl& Control, TFontStyles Value) { Control.Font()->SetStyle(Value); },
                             {{"fsBold", fsBold}, {"fsItalic", fsItalic}, {"fsUnderline", fsUnderline}, {"fsStrikeOut", fsStrikeOut}});
    return table;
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
    if (FParent && FParentFont)
        TakeParentFont();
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

void TControl::StoreBounds(int ALeft, int ATop, int AWidth, int AHeight)
{
    FLeft = ALeft;
    FTop = ATop;
    FWidth = std::max(AWidth, 0);
    FHeight = std::max(AHeight, 0);
}

double TControl::DevicePixelRatio() const
{
    return FWidget ? FWidget->devicePixelRatioF() : 1.0;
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

void TControl::SetParentFont(bool Value)
{
    FParentFont = Value;
    if (FParentFont && FParent)
        TakeParentFont();
}

void TControl::FontChanged()
{
    if (FWidget)
        ApplyFont(FFont, *FWidget);
}

void TControl::FontWasChanged()
{
    if (!FTakingParentFont)
        FParentFont = false;
    FontChanged();
    if (const auto* container = dynamic_cast<const TWinControl*>(this))
        for (TControl* child : container->FControls)
            if (child->FParentFont)
                child->TakeParentFont();
}

void TControl::TakeParentFont()
{
    FTakingParentFont = true;
    FFont.Assign(*FParent->Font());
    FTakingParentFont = false;
}

void TControl::Invalidate()
{
    if (FWidget)
        FWidget->update();
}

const TPropertyTable& TWinControl::ClassProperties()
{
    static const TPropertyTable table = TProperties<TWinControl>(&TControl::ClassProperties())
                                            .Integer("TabOrder", &TWinControl::SetTabOrder)
                                            .Boolean("TabStop", &TWinControl::SetTabStop)
                                            .Boolean("DoubleBuffered", &TWinControl::SetDoubleBuffered)
                                            .Boolean("ParentBackground", &TWinControl::SetParentBackground);
    return table;
}

TWinControl::~TWinControl()
{
    DestroyComponents();
    // Children owned by someone else stay alive, now without a parent.
    while (!FControls.empty())
        FControls.back()->SetParent(nullptr);
    // Leave the parent's tab order while this is still a windowed control.
    SetParent(nullptr);
}

void TWinControl::SetParent(TWinControl* Value)
{
    if (Value == Parent())
        return;
    if (TWinControl* old = Parent()) {
        FTabOrder = -1;
        std::erase(old->FTabOrderList, this);
        old->UpdateTabChain();
    }
    const int asked = FTabOrder;
    TControl::SetParent(Value);
    if (Value) {
        auto& list = Value->FTabOrderList;
        const auto place = asked < 0 ? list.size() : std::min(static_cast<std::size_t>(asked), list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(place), this);
        Value->UpdateTabChain();
    }
}

int TWinControl::TabOrder() const
{
    const TWinControl* parent = Parent();
    if (!parent)
        return FTabOrder;
    const auto& list = parent->FTabOrderList;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TWinControl::SetTabOrder(int Value)
{
    TWinControl* parent = Parent();
    if (!parent) {
        FTabOrder = std::max(Value, -1);
        return;
    }
    auto& list = parent->FTabOrderList;
    std::erase(list, this);
    const auto place = std::min(static_cast<std::size_t>(std::max(Value, 0)), list.size());
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(place), this);
    parent->UpdateTabChain();
}

void TWinControl::SetTabStop(bool Value)
{
    FTabStop = Value;
    if (Widget() && Widget()->focusPolicy() != Qt::NoFocus)
        Widget()->setFocusPolicy(Value ? Qt::StrongFocus : Qt::ClickFocus);
}

void TWinControl::UpdateTabChain()
{
    for (std::size_t i = 1; i < FTabOrderList.size(); ++i) {
        QWidget* previous = FTabOrderList[i - 1]->Widget();
        QWidget* next = FTabOrderList[i]->Widget();
        if (previous && next)
            QWidget::setTabOrder(previous, next);
    }
}

void TWinControl::SetParentBackground(bool Value)
{
    FParentBackground = Value;
    if (Widget())
        Widget()->setAttribute(Qt::WA_OpaquePaintEvent, !Value);
}

// Push buttons in an offscreen window: pressing them by mouse, Space and code, the tab order,
// and handlers that throw.

#include "WidgetDriver.h"

#include "framework/Button.h"
#include "framework/Form.h"
#include "framework/Panel.h"

#include <QMessageBox>
#include <QPushButton>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// The form becomes both owner and parent: as owner it frees the button, so tests need no delete,
// and as parent it gives the button its place in the tab order, which follows the order of these
// calls. With the default width of 75, lefts of 0, 80 and 160 keep the buttons apart.
TButton* AddButton(TForm& Form, const std::string& Name, int Left)
{
    auto* button = new TButton(&Form);
    button->SetName(Name);
    button->SetParent(&Form);
    button->SetLeft(Left);
    return button;
}

// Closes the message boxes that reported exceptions.
void CloseMessageBoxes()
{
    ProcessPendingEvents();
    // topLevelWidgets returns its list by value, so closing a box cannot disturb the list being
    // walked.
    for (QWidget* window : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(window))
            box->close();
    ProcessPendingEvents();
}

} // namespace

TEST(Button, NewButtons)
{
    TButton button(nullptr);
    EXPECT_EQ(button.Width(), 75);
    EXPECT_EQ(button.Height(), 25);
    EXPECT_TRUE(button.TabStop());
    EXPECT_EQ(button.Widget()->focusPolicy(), Qt::StrongFocus);
    // The caption goes in as UTF-8, where the three escaped bytes are one character, and has to
    // reach Qt as UTF-16. The ampersand stays in the text, since Qt reads it there as the mark of
    // the shortcut letter.
    button.SetCaption("&Ja \xE2\x9C\x93");
    EXPECT_EQ(static_cast<QPushButton*>(button.Widget())->text(), QString::fromUtf16(u"&Ja ✓"));
}

TEST(Button, MouseSpaceAndCodePressItWithItselfAsSender)
{
    TForm form(nullptr);
    TButton* button = AddButton(form, "Button1", 9);
    std::vector<TObject*> senders;
    button->SetOnClick([&](TObject* Sender) { senders.push_back(Sender); });
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));

    // The lambdas capture nothing, which lets them convert to plain function pointers; the button
    // comes in as an argument instead.
    const std::pair<const char*, void (*)(TButton&)> presses[] = {
        {"mouse", [](TButton& B) { ClickMouse(*B.Widget()); }},
        {"space", [](TButton& B) {
             B.Widget()->setFocus();
             PressKey(*B.Widget(), Qt::Key_Space, " ");
         }},
        {"code", [](TButton& B) { B.Click(); }},
    };
    for (const auto& [how, press] : presses) {
        SCOPED_TRACE(how);
        // Clearing before each press makes the comparison below demand exactly one click: a press
        // that fired twice would leave two entries and fail.
        senders.clear();
        press(*button);
        ProcessPendingEvents();
        EXPECT_EQ(senders, std::vector<TObject*>{button});
    }

    // Other keys do not press it.
    senders.clear();
    PressKey(*button->Widget(), Qt::Key_A, "a");
    EXPECT_TRUE(senders.empty());
}

namespace {

// One row of the test: the settings are applied to three fresh buttons A, B and C, with indexes 0,
// 1 and 2, and the order that results is compared with the expected one.
struct TabOrderCase
{
    const char* Title;
    std::vector<std::pair<int, int>> Settings; // button index, TabOrder, in the order set
    std::string Order;                          // the buttons' names in tab order
};

} // namespace

TEST(Button, TabMovesTheFocusInTabOrder)
{
    // Each setting moves one button and shifts the others, so the sequence matters. "In turn"
    // starts at ABC: C to 0 gives CAB, B to 0 gives BCA, A to 0 gives ABC again.
    const TabOrderCase cases[] = {
        {"as made", {}, "ABC"},
        {"as a description sets them", {{0, 0}, {1, 1}, {2, 2}}, "ABC"},
        {"last to first", {{2, 0}}, "CAB"},
        {"first to last", {{0, 2}}, "BCA"},
        {"beyond the end is last", {{1, 9}}, "ACB"},
        {"in turn", {{2, 0}, {1, 0}, {0, 0}}, "ABC"},
        {"negative is first", {{2, -4}}, "CAB"},
    };
    for (const TabOrderCase& c : cases) {
        SCOPED_TRACE(c.Title);
        TForm form(nullptr);
        TButton* buttons[] = {AddButton(form, "A", 0), AddButton(form, "B", 80), AddButton(form, "C", 160)};
        for (const auto& [index, order] : c.Settings)
            buttons[index]->SetTabOrder(order);
        // Turns button-to-position into position-to-name. If two buttons claimed one position a
        // '?' would remain, and a position outside 0 to 2, even a negative one after the cast,
        // makes at() throw.
        std::string byTabOrder(3, '?');
        for (TButton* button : buttons)
            byTabOrder.at(static_cast<std::size_t>(button->TabOrder())) = button->Name()[0];
        EXPECT_EQ(byTabOrder, c.Order);

        form.Show();
        ASSERT_TRUE(WaitUntilExposed(*form.Widget()));
        // The names are the letters of the indexes, so 'C' - 'A' picks buttons[2].
        TButton* first = buttons[c.Order[0] - 'A'];
        first->Widget()->setFocus();
        ProcessPendingEvents();
        std::string visited;
        // Three buttons and four steps, so the last one shows the wrap: order CAB has to be
        // visited as CABC. The focus is noted before Tab is pressed, so the first entry is the
        // button focused above.
        for (int step = 0; step < 4; ++step) {
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            for (TButton* button : buttons)
                if (button->Widget() == focused)
                    visited += button->Name();
            PressKey(*focused, Qt::Key_Tab);
            ProcessPendingEvents();
        }
        EXPECT_EQ(visited, c.Order + c.Order[0]) << "Tab goes round";
    }
}

TEST(Button, TabOrderSetWithoutAParentTakesEffectOnTheParent)
{
    TForm form(nullptr);
    TButton* a = AddButton(form, "A", 0);
    TButton* b = AddButton(form, "B", 80);
    auto* late = new TButton(&form);
    // There is no parent to order it in yet, so the number has to be kept until SetParent. Then it
    // goes in at 0 and pushes A and B to 1 and 2, where a button added without a number would come
    // last.
    late->SetTabOrder(0);
    EXPECT_EQ(late->TabOrder(), 0);
    late->SetParent(&form);
    EXPECT_EQ(late->TabOrder(), 0);
    EXPECT_EQ(a->TabOrder(), 1);
    EXPECT_EQ(b->TabOrder(), 2);

    // Leaving the parent leaves its tab order, and the others close up.
    late->SetParent(nullptr);
    // -1 stands for having no place in any tab order. The form still owns the button and frees it
    // at the end.
    EXPECT_EQ(late->TabOrder(), -1);
    EXPECT_EQ(b->TabOrder(), 1);
    delete a;
    EXPECT_EQ(b->TabOrder(), 0);
}

TEST(Button, TabPassesOverAButtonWithoutTabStop)
{
    TForm form(nullptr);
    TButton* a = AddButton(form, "A", 0);
    TButton* b = AddButton(form, "B", 80);
    TButton* c = AddButton(form, "C", 160);
    b->SetTabStop(false);
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));
    a->Widget()->setFocus();
    ProcessPendingEvents();
    PressKey(*a->Widget(), Qt::Key_Tab);
    ProcessPendingEvents();
    EXPECT_EQ(QApplication::focusWidget(), c->Widget());
    // Only the Tab half of StrongFocus is gone; a mouse click can still give the button the focus.
    EXPECT_EQ(b->Widget()->focusPolicy(), Qt::ClickFocus);
}

TEST(Button, WhatAHandlerThrowsIsShownAndTheProgramGoesOn)
{
    TForm form(nullptr);
    TButton* button = AddButton(form, "Button1", 9);
    int presses = 0;
    // The first press throws a standard exception, the second a plain int with no message to show,
    // and the third nothing, which proves the button still works after both.
    button->SetOnClick([&](TObject*) {
        ++presses;
        if (presses == 1)
            throw std::runtime_error("the first press fails");
        if (presses == 2)
            throw 42;
    });
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));

    // The reports are read from the standard error stream. Capturing has to start before the first
    // press and be ended by GetCapturedStderr.
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(ClickMouse(*button->Widget()));
    EXPECT_NO_THROW(button->Click());
    EXPECT_NO_THROW(ClickMouse(*button->Widget()));
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(presses, 3);
    EXPECT_NE(shown.find("the first press fails"), std::string::npos) << shown;
    EXPECT_NE(shown.find("unknown type"), std::string::npos) << shown;
    CloseMessageBoxes();
}

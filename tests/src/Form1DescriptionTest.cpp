// The description of Form1 as the program holds it (":/forms/TFORM1", linked in with Unit1),
// read into a real TForm1: the values it sets, and its events wired to TForm1's own handlers,
// seen by what they do to the picture panel.

#include "ProgramForm.h"

#include "framework/Button.h"
#include "framework/reader/FormReader.h"

#include <QPushButton>

#include <gtest/gtest.h>

TEST(Form1Description, BuildsTheMainWindowWithItsTwoButtons)
{
    TForm1 form(nullptr);
    LoadForm(form);

    EXPECT_EQ(form.Name(), "Form1");
    EXPECT_EQ(form.Left(), 364);
    EXPECT_EQ(form.Top(), 183);
    EXPECT_EQ(form.Widget()->size(), QSize(332, 280));
    EXPECT_EQ(form.BorderIcons(), TBorderIcons{biSystemMenu});
    EXPECT_EQ(form.Widget()->windowFlags() & ~Qt::WindowSystemMenuHint,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    EXPECT_EQ(form.Caption(), "Form1");
    EXPECT_EQ(form.Color(), clBtnFace);
    EXPECT_EQ(form.Position(), poMainFormCenter);
    EXPECT_FALSE(form.OldCreateOrder());
    EXPECT_EQ(form.PixelsPerInch(), 96);
    EXPECT_EQ(form.TextHeight(), 13);
    const TFont& font = *form.Font();
    EXPECT_EQ(font.Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(font.Color(), clWindowText);
    EXPECT_EQ(font.Height(), -11);
    EXPECT_EQ(font.Name(), "Tahoma");
    EXPECT_TRUE(font.Style().Empty());

    ASSERT_EQ(form.ComponentCount(), 2);
    const struct
    {
        TButton* Button;
        const char* Name;
        QRect Bounds;
        const char* Caption;
        int TabOrder;
    } buttons[] = {
        {form.Button1, "Button1", QRect(9, 3, 75, 25), "YES", 0},
        {form.Button2, "Button2", QRect(86, 3, 75, 25), "NO", 1},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.Caption);
        ASSERT_NE(b.Button, nullptr);
        EXPECT_EQ(form.FindComponent(b.Name), b.Button);
        EXPECT_EQ(b.Button->Parent(), &form);
        EXPECT_EQ(b.Button->Widget()->geometry(), b.Bounds);
        EXPECT_EQ(static_cast<QPushButton*>(b.Button->Widget())->text(), b.Caption);
        EXPECT_EQ(b.Button->TabOrder(), b.TabOrder);
        EXPECT_EQ(b.Button->Widget()->font().pixelSize(), 11);
        EXPECT_EQ(b.Button->Widget()->font().family(), "Tahoma");
    }
    EXPECT_EQ(PanelOf(form), nullptr) << "the panel is FormCreate's, not the description's";
}

TEST(Form1Description, WiresOnCreateAndTheClicksToTForm1sHandlers)
{
    TForm1 form(nullptr);
    LoadForm(form);

    // OnCreate is FormCreate: it titles the window and makes the panel.
    form.DoCreate();
    EXPECT_EQ(form.Caption(), "GDI+  \u30E2\u30B6\u30A4\u30AF\u51E6\u7406");
    TMyPanel* panel = PanelOf(form);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->MosaicSize(), 8);
    EXPECT_TRUE(IsRectEmpty(panel->MosaicRect()));

    // Button1's OnClick is Button1Click: blocks of 10 over the fixed rectangle.
    form.Button1->Click();
    EXPECT_EQ(panel->MosaicSize(), 10);
    EXPECT_TRUE(EqualRect(panel->MosaicRect(), TRect{40, 60, 160, 150}));

    // Button2's OnClick is Button2Click: the rectangle empty again.
    form.Button2->Click();
    EXPECT_TRUE(IsRectEmpty(panel->MosaicRect()));
    EXPECT_EQ(panel->MosaicSize(), 10);
}

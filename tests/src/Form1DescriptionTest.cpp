// The description of Form1 as the program holds it (":/forms/TFORM1", linked in with Unit1),
// read into a form that publishes what TForm1 publishes.

#include "framework/Button.h"
#include "framework/Form.h"
#include "framework/reader/FormReader.h"
#include "framework/reader/Published.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

class TForm1Reader : public TForm
{
public:
    using TForm::TForm;

    TButton* Button1 = nullptr;
    TButton* Button2 = nullptr;
    std::vector<std::pair<std::string, TObject*>> Calls;

    void FormCreate(TObject* Sender) { Calls.emplace_back("FormCreate", Sender); }
    void Button1Click(TObject* Sender) { Calls.emplace_back("Button1Click", Sender); }
    void Button2Click(TObject* Sender) { Calls.emplace_back("Button2Click", Sender); }

    const TPublishedTable& Published() const override
    {
        static const TPublishedTable table = TPublished<TForm1Reader>("TForm1")
                                                 .Field("Button1", &TForm1Reader::Button1)
                                                 .Field("Button2", &TForm1Reader::Button2)
                                                 .Handler("FormCreate", &TForm1Reader::FormCreate)
                                                 .Handler("Button1Click", &TForm1Reader::Button1Click)
                                                 .Handler("Button2Click", &TForm1Reader::Button2Click);
        return table;
    }
};

} // namespace

TEST(Form1Description, BuildsTheMainWindowWithItsTwoButtons)
{
    TForm1Reader form(nullptr);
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
        QRect Bounds;
        const char* Caption;
        int TabOrder;
        const char* Handler;
    } buttons[] = {
        {form.Button1, QRect(9, 3, 75, 25), "YES", 0, "Button1Click"},
        {form.Button2, QRect(86, 3, 75, 25), "NO", 1, "Button2Click"},
    };
    for (const auto& b : buttons) {
        SCOPED_TRACE(b.Caption);
        ASSERT_NE(b.Button, nullptr);
        EXPECT_EQ(b.Button->Parent(), &form);
        EXPECT_EQ(b.Button->Widget()->geometry(), b.Bounds);
        EXPECT_EQ(static_cast<QPushButton*>(b.Button->Widget())->text(), b.Caption);
        EXPECT_EQ(b.Button->TabOrder(), b.TabOrder);
        EXPECT_EQ(b.Button->Widget()->font().pixelSize(), 11);
        EXPECT_EQ(b.Button->Widget()->font().family(), "Tahoma");
        form.Calls.clear();
        b.Button->Click();
        EXPECT_EQ(form.Calls, (std::vector<std::pair<std::string, TObject*>>{{b.Handler, b.Button}}));
    }

    form.Calls.clear();
    form.DoCreate();
    EXPECT_EQ(form.Calls, (std::vector<std::pair<std::string, TObject*>>{{"FormCreate", &form}}));
}

// Building forms from descriptions: components by class, properties by name, fields and handlers
// by what the form publishes, and what a mistake in any of them says.

#include "framework/Button.h"
#include "framework/Form.h"
#include "framework/reader/FormReader.h"
#include "framework/Panel.h"
#include "framework/reader/Published.h"

#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// A form class as a program writes one.
class TSampleForm : public TForm
{
public:
    using TForm::TForm;

    TButton* OkButton = nullptr;
    TButton* CancelButton = nullptr;
    TPanel* Board = nullptr;

    std::vector<std::pair<std::string, TObject*>> Calls;

    void FormCreate(TObject* Sender) { Calls.emplace_back("FormCreate", Sender); }
    void OkClick(TObject* Sender) { Calls.emplace_back("OkClick", Sender); }
    void CancelClick(TObject* Sender) { Calls.emplace_back("CancelClick", Sender); }

    const TPublishedTable& Published() const override
    {
        static const TPublishedTable table = TPublished<TSampleForm>("TSampleForm")
                                                 .Field("OkButton", &TSampleForm::OkButton)
                                                 .Field("CancelButton", &TSampleForm::CancelButton)
                                                 .Field("Board", &TSampleForm::Board)
                                                 .Handler("FormCreate", &TSampleForm::FormCreate)
                                                 .Handler("OkClick", &TSampleForm::OkClick)
                                                 .Handler("CancelClick", &TSampleForm::CancelClick);
        return table;
    }
};

const char* const SampleDescription = R"(object SampleForm: TSampleForm
  Left = 10
  Top = 20
  BorderIcons = [biSystemMenu]
  Caption = 'GDI+  '#12514#12470#12452#12463#20966#29702
  ClientHeight = 280
  ClientWidth = 332
  Color = clWhite
  Font.Charset = 128
  Font.Color = $0000FF
  Font.Height = -13
  Font.Name = 'DejaVu Sans'
  Font.Style = [fsBold]
  Position = poMainFormCenter
  OnCreate = FormCreate
  PixelsPerInch = 120
  TextHeight = 16
  object OkButton: TButton
    Left = 9
    Top = 3
    Width = 75
    Height = 25
    Caption = 'YES'
    TabOrder = 1
    OnClick = OkClick
  end
  object CancelButton: TButton
    Left = 86
    Top = 3
    Width = 75
    Height = 25
    Caption = 'NO'
    TabOrder = 0
    OnClick = CancelClick
  end
  object Board: TPanel
    Left = 6
    Top = 34
    Width = 320
    Height = 240
    object Inner: TButton
      Left = 1
      Top = 2
      Font.Height = -20
      Caption = '&Go'
    end
  end
end
)";

} // namespace

TEST(FormReader, BuildsTheFormItsComponentsFieldsAndHandlers)
{
    TSampleForm form(nullptr);
    ReadForm(form, SampleDescription, "TSAMPLEFORM");

    EXPECT_EQ(form.Name(), "SampleForm");
    EXPECT_EQ(form.ClassName(), "TSampleForm");
    EXPECT_EQ(form.Caption(), "GDI+  モザイク処理");
    EXPECT_EQ(form.Widget()->windowTitle(), QString::fromUtf16(u"GDI+  モザイク処理"));
    EXPECT_EQ(form.Widget()->size(), QSize(332, 280));
    EXPECT_EQ(form.ClientWidth(), 332);
    EXPECT_EQ(form.ClientHeight(), 280);
    EXPECT_EQ(form.Left(), 10);
    EXPECT_EQ(form.Top(), 20);
    EXPECT_EQ(form.Color(), clWhite);
    EXPECT_EQ(form.BorderIcons(), TBorderIcons{biSystemMenu});
    EXPECT_EQ(form.Widget()->windowFlags() & ~Qt::WindowSystemMenuHint,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
    EXPECT_EQ(form.Position(), poMainFormCenter);
    EXPECT_EQ(form.PixelsPerInch(), 120);
    EXPECT_EQ(form.TextHeight(), 16);
    EXPECT_EQ(form.Font()->Charset(), 128);

    // Every component is the form's, on the control that held it in the description.
    ASSERT_EQ(form.ComponentCount(), 4);
    ASSERT_NE(form.OkButton, nullptr);
    ASSERT_NE(form.CancelButton, nullptr);
    ASSERT_NE(form.Board, nullptr);
    EXPECT_EQ(form.FindComponent("OkButton"), form.OkButton);
    auto* inner = dynamic_cast<TButton*>(form.FindComponent("Inner"));
    ASSERT_NE(inner, nullptr);
    for (TComponent* component : {static_cast<TComponent*>(form.OkButton), static_cast<TComponent*>(inner)})
        EXPECT_EQ(component->Owner(), &form);
    EXPECT_EQ(form.OkButton->Parent(), &form);
    EXPECT_EQ(inner->Parent(), form.Board);
    EXPECT_EQ(inner->Widget()->parentWidget(), form.Board->Widget());

    EXPECT_EQ(form.OkButton->Widget()->geometry(), QRect(9, 3, 75, 25));
    EXPECT_EQ(form.CancelButton->Widget()->geometry(), QRect(86, 3, 75, 25));
    EXPECT_EQ(form.Board->Widget()->geometry(), QRect(6, 34, 320, 240));
    EXPECT_EQ(inner->Widget()->geometry(), QRect(1, 2, 75, 25));
    EXPECT_EQ(static_cast<QPushButton*>(form.OkButton->Widget())->text(), "YES");
    EXPECT_EQ(form.CancelButton->TabOrder(), 0);
    EXPECT_EQ(form.OkButton->TabOrder(), 1);

    // The buttons take the form's font; the one that sets its own keeps it.
    for (TButton* button : {form.OkButton, form.CancelButton}) {
        EXPECT_TRUE(button->ParentFont());
        const QFont font = button->Widget()->font();
        EXPECT_EQ(font.pixelSize(), 13);
        EXPECT_EQ(font.family(), "DejaVu Sans");
        EXPECT_TRUE(font.bold());
        EXPECT_EQ(button->Widget()->palette().color(QPalette::ButtonText), QColor(255, 0, 0));
    }
    EXPECT_FALSE(inner->ParentFont());
    EXPECT_EQ(inner->Widget()->font().pixelSize(), 20);
    EXPECT_EQ(inner->Font()->Name(), "DejaVu Sans") << "the rest of the font comes from its parent";

    // Events call the form's handlers with their own Sender; OnCreate waits for DoCreate.
    EXPECT_TRUE(form.Calls.empty());
    form.OkButton->Click();
    form.CancelButton->Click();
    form.DoCreate();
    const std::vector<std::pair<std::string, TObject*>> calls{
        {"OkClick", form.OkButton}, {"CancelClick", form.CancelButton}, {"FormCreate", &form}};
    EXPECT_EQ(form.Calls, calls);
    EXPECT_FALSE(inner->OnClick());
}

namespace {

struct MistakeCase
{
    const char* Title;
    std::string Text;
    int Line;
    const char* Names; // what the message must name
};

// The sample form's smallest description, with Insert put in after its first line, and Button
// as the text of the object OkButton.
std::string Sample(const std::string& Insert, const std::string& Button = "object OkButton: TButton\n  end\n")
{
    return "object SampleForm: TSampleForm\n" + Insert + "  " + Button +
           "  object CancelButton: TButton\n  end\n  object Board: TPanel\n  end\nend\n";
}

} // namespace

TEST(FormReader, MistakesNameTheResourceTheLineAndTheOffender)
{
    const MistakeCase cases[] = {
        {"unknown class", Sample("", "object OkButton: TButon\n  end\n"), 2, "unknown class 'TButon'"},
        {"unknown property", Sample("", "object OkButton: TButton\n    Captoin = 'YES'\n  end\n"), 3,
         "unknown property 'Captoin' of TButton"},
        {"unknown property of the form", Sample("  Font.Nmae = 'Tahoma'\n"), 2, "unknown property 'Font.Nmae' of TSampleForm"},
        {"unknown enumeration value", Sample("  Position = poCenter\n"), 2, "invalid value poCenter for property 'Position'"},
        {"unknown set member", Sample("  BorderIcons = [biSystemMenu, biClose]\n"), 2, "'biClose' is not one of"},
        {"string for an integer", Sample("  Left = 'ten'\n"), 2, "invalid value 'ten' for property 'Left' of TSampleForm"},
        {"integer out of range", Sample("  Top = 99999999999\n"), 2, "invalid value 99999999999 for property 'Top'"},
        {"not a boolean", Sample("  OldCreateOrder = Yes\n"), 2, "invalid value Yes for property 'OldCreateOrder'"},
        {"unknown colour", Sample("  Color = clMauve\n"), 2, "invalid value clMauve for property 'Color'"},
        {"unknown charset", Sample("  Font.Charset = KLINGON_CHARSET\n"), 2, "KLINGON_CHARSET"},
        {"unknown handler", Sample("", "object OkButton: TButton\n    OnClick = OkClik\n  end\n"), 3,
         "unknown handler 'OkClik' for OnClick of 'OkButton: TButton'"},
        {"handler as a string", Sample("  OnCreate = 'FormCreate'\n"), 2, "invalid value 'FormCreate' for event 'OnCreate'"},
        {"syntax", Sample("  Left 9\n"), 2, "expected '=' after 'Left' but found '9'"},
        {"class mismatch", "object SampleForm: TOtherForm\nend\n", 1, "'TOtherForm', but the form is a TSampleForm"},
        {"two components of one name", Sample("  object Board: TPanel\n  end\n"), 8, "a second component named 'Board'"},
        {"field of another class", Sample("", "object OkButton: TPanel\n  end\n"), 2, "the field 'OkButton' of TSampleForm cannot hold a TPanel"},
        {"field without its component", "object SampleForm: TSampleForm\n  object OkButton: TButton\n  end\nend\n", 1,
         "no component 'CancelButton'"},
    };
    for (const MistakeCase& c : cases) {
        SCOPED_TRACE(c.Title);
        TSampleForm form(nullptr);
        try {
            ReadForm(form, c.Text, "TSAMPLEFORM");
            ADD_FAILURE() << "no error";
        } catch (const EReadError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("TSAMPLEFORM, line " + std::to_string(c.Line) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.Names), std::string::npos) << message;
        }
    }
}

// A description names the default character set or writes the number its writer saves for it, 1:
// both are a new font's character set.
TEST(FormReader, TheDefaultCharsetByNameOrByNumberIsANewFontsCharset)
{
    TSampleForm named(nullptr), numbered(nullptr), other(nullptr);
    ReadForm(named, Sample("  Font.Charset = DEFAULT_CHARSET\n"), "TSAMPLEFORM");
    ReadForm(numbered, Sample("  Font.Charset = 1\n"), "TSAMPLEFORM");
    ReadForm(other, Sample("  Font.Charset = 0\n"), "TSAMPLEFORM");
    EXPECT_EQ(named.Font()->Charset(), TFont().Charset());
    EXPECT_EQ(numbered.Font()->Charset(), TFont().Charset());
    EXPECT_NE(other.Font()->Charset(), TFont().Charset());
}

TEST(FormReader, ResourcesAreNamedAfterTheClassInCapitals)
{
    EXPECT_EQ(FormResourceName("TForm1"), "TFORM1");
    EXPECT_EQ(FormResourceName("TSampleForm"), "TSAMPLEFORM");

    TSampleForm form(nullptr);
    try {
        LoadForm(form);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& error) {
        EXPECT_NE(std::string(error.what()).find(":/forms/TSAMPLEFORM"), std::string::npos) << error.what();
    }
}

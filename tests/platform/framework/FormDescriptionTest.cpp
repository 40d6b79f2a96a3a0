// Reading the text of form descriptions: values, structure, lines, and what a mistake says.

#include "framework/reader/FormDescription.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One property with this value, on line 2.
TDescribedValue ParseValue(const std::string& Value)
{
    const TDescribedObject object = ParseFormDescription("object A: TB\n  P = " + Value + "\nend\n", "TEST");
    EXPECT_EQ(object.Properties.size(), 1u);
    EXPECT_EQ(object.Properties.at(0).Line, 2);
    return object.Properties.at(0).Value;
}

struct ValueCase
{
    const char* Text;
    TDescribedValue::TKind Kind;
    std::int64_t Number = 0;
    std::string String = {};
    std::vector<std::string> Members = {};
};

} // namespace

TEST(FormDescription, ValuesOfEveryKind)
{
    const ValueCase cases[] = {
        {"12", TDescribedValue::Integer, 12},
        {"-11", TDescribedValue::Integer, -11},
        {"0", TDescribedValue::Integer, 0},
        {"$FF", TDescribedValue::Integer, 255},
        {"-$10", TDescribedValue::Integer, -16},
        {"-9223372036854775808", TDescribedValue::Integer, INT64_MIN},
        {"'Tahoma'", TDescribedValue::String, 0, "Tahoma"},
        {"''", TDescribedValue::String, 0, ""},
        {"'it''s'", TDescribedValue::String, 0, "it's"},
        {"''''", TDescribedValue::String, 0, "'"},
        {"'GDI+  '#12514#12470#12452#12463#20966#29702", TDescribedValue::String, 0, "GDI+  モザイク処理"},
        {"#$41'b'#67", TDescribedValue::String, 0, "AbC"},
        {"#55357#56832", TDescribedValue::String, 0, "\xF0\x9F\x98\x80"}, // a surrogate pair
        {"'caf\xC3\xA9'", TDescribedValue::String, 0, "caf\xC3\xA9"},     // UTF-8 text as it is
        {"'ab' +\n    'cd' + #33", TDescribedValue::String, 0, "abcd!"},
        {"True", TDescribedValue::Identifier, 0, "True"},
        {"poMainFormCenter", TDescribedValue::Identifier, 0, "poMainFormCenter"},
        {"[]", TDescribedValue::Set},
        {"[biSystemMenu]", TDescribedValue::Set, 0, "", {"biSystemMenu"}},
        {"[fsBold, fsItalic,fsUnderline]", TDescribedValue::Set, 0, "", {"fsBold", "fsItalic", "fsUnderline"}},
    };
    for (const ValueCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const TDescribedValue value = ParseValue(c.Text);
        EXPECT_EQ(value.Kind, c.Kind);
        EXPECT_EQ(value.Number, c.Number);
        EXPECT_EQ(value.Text, c.Kind == TDescribedValue::Identifier ? std::string(c.Text) : c.String);
        EXPECT_EQ(value.Members, c.Members);
    }
}

TEST(FormDescription, SpellingWritesAValueAsADescriptionWould)
{
    for (const char* text : {"-11", "'it''s'", "clBtnFace", "[]", "[fsBold, fsItalic]"})
        EXPECT_EQ(ParseValue(text).Spelling(), text);
}

TEST(FormDescription, ObjectsPropertiesAndLines)
{
    const char* text = "\xEF\xBB\xBF"
                       "object Form1: TForm1\n"    // 1
                       "  Left = 364\n"            // 2
                       "  Font.Name = 'Tahoma'\n"  // 3
                       "\n"                        // 4
                       "  object Button1: TButton\n" // 5
                       "    Caption = 'YES'\n"     // 6
                       "  end\n"                   // 7
                       "  object Panel1: TPanel\n" // 8
                       "    object TButton\n"      // 9: without a name
                       "      OnClick = Go\n"      // 10
                       "    end\n"
                       "  end\n"
                       "  Top = 183\r\n"           // 13: properties after objects are kept too
                       "end\n";
    const TDescribedObject form = ParseFormDescription(text, "TFORM1");
    EXPECT_EQ(form.Name, "Form1");
    EXPECT_EQ(form.ClassName, "TForm1");
    EXPECT_EQ(form.Line, 1);
    ASSERT_EQ(form.Properties.size(), 3u);
    EXPECT_EQ(form.Properties[0].Path, "Left");
    EXPECT_EQ(form.Properties[1].Path, "Font.Name");
    EXPECT_EQ(form.Properties[1].Line, 3);
    EXPECT_EQ(form.Properties[2].Path, "Top");
    EXPECT_EQ(form.Properties[2].Line, 13);
    EXPECT_EQ(form.Properties[2].Value.Number, 183);

    ASSERT_EQ(form.Children.size(), 2u);
    EXPECT_EQ(form.Children[0].Name, "Button1");
    EXPECT_EQ(form.Children[0].ClassName, "TButton");
    EXPECT_EQ(form.Children[0].Line, 5);
    EXPECT_EQ(form.Children[0].Properties.at(0).Value.Text, "YES");
    const TDescribedObject& panel = form.Children[1];
    ASSERT_EQ(panel.Children.size(), 1u);
    EXPECT_EQ(panel.Children[0].Name, "");
    EXPECT_EQ(panel.Children[0].ClassName, "TButton");
    EXPECT_EQ(panel.Children[0].Line, 9);
    EXPECT_EQ(panel.Children[0].Properties.at(0).Line, 10);
}

namespace {

struct ErrorCase
{
    const char* Text;
    int Line;
    const char* Names; // what the message must name
};

} // namespace

TEST(FormDescription, MistakesNameTheResourceTheLineAndTheOffender)
{
    const ErrorCase cases[] = {
        {"object A: TB\n  Caption 'x'\nend\n", 2, "expected '=' after 'Caption' but found the string 'x'"},
        {"object A: TB\n  Caption = 'abc\nend\n", 2, "unterminated string 'abc"},
        {"object A: TB\n  Caption = #70000\nend\n", 2, "#70000"},
        {"object A: TB\n  Caption = #55357'x'\nend\n", 2, "#55357"},
        {"object A: TB\n  Caption = #\nend\n", 2, "'#'"},
        {"object A: TB\n  Left = 99999999999999999999\nend\n", 2, "too large"},
        {"object A: TB\n  Left = @\nend\n", 2, "'@'"},
        {"object A: TB\n  Left =\nend\n", 3, "expected a value for 'Left' but found 'end'"},
        {"object A: TB\n  Font. = 1\nend\n", 2, "after 'Font.' but found '='"},
        {"object A: TB\n  Caption = 'a' + 1\nend\n", 2, "after '+' in the value of 'Caption' but found '1'"},
        {"object A: TB\n  Style = [a b]\nend\n", 2, "expected ',' or ']' in the value of 'Style' but found 'b'"},
        {"object A: TB\n  Style = [a, 2]\nend\n", 2, "'2'"},
        {"object A: TB\n  Left = 1\n", 3, "the end of the text"},
        {"object A: TB\n  = 1\nend\n", 2, "in 'A: TB' but found '='"},
        {"object A: TB\nend\nobject B: TC\nend\n", 3, "after the last 'end' but found 'object'"},
        {"inherited A: TB\nend\n", 1, "expected 'object' but found 'inherited'"},
        {"object A:\nend\n", 2, "a class name after 'A:' but found 'end'"},
        {"object end: TB\nend\n", 1, "but found 'end'"},
        {"", 1, "expected 'object' but found the end of the text"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.Text);
        try {
            ParseFormDescription(c.Text, "TFORM9");
            ADD_FAILURE() << "no error";
        } catch (const EReadError& error) {
            const std::string message = error.what();
            EXPECT_EQ(message.rfind("TFORM9, line " + std::to_string(c.Line) + ": ", 0), 0u) << message;
            EXPECT_NE(message.find(c.Names), std::string::npos) << message;
        }
    }
}

// Fonts: heights and sizes, what Qt is given, and how controls take their parent's font.

#include "framework/Button.h"
#include "framework/Font.h"
#include "framework/QtSupport.h"
#include "framework/Form.h"
#include "framework/Panel.h"

#include <QFont>
#include <QFontMetricsF>
#include <QWidget>

#include <gtest/gtest.h>

TEST(Font, NewFonts)
{
    const TFont font;
    EXPECT_EQ(font.Name(), "Tahoma");
    EXPECT_EQ(font.Height(), -11);
    EXPECT_EQ(font.Size(), 8);
    EXPECT_EQ(font.Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(DEFAULT_CHARSET, 1);
    EXPECT_EQ(font.Color(), clWindowText);
    EXPECT_TRUE(font.Style().Empty());
}

TEST(Font, HeightInPixelsAndSizeInPointsAt96Dpi)
{
    // Size = -Height * 72 / 96, rounded half away from zero; Height = -(Size * 96 / 72) likewise.
    const struct
    {
        int Height;
        int Size;
    } heights[] = {{-11, 8}, {-12, 9}, {-13, 10}, {-16, 12}, {-15, 11}, {-14, 11}, {-1, 1}, {0, 0}, {11, -8}, {-96, 72}};
    for (const auto& [height, size] : heights) {
        TFont font;
        font.SetHeight(height);
        EXPECT_EQ(font.Size(), size) << "height " << height;
    }
    const struct
    {
        int Size;
        int Height;
    } sizes[] = {{8, -11}, {9, -12}, {10, -13}, {11, -15}, {12, -16}, {72, -96}, {0, 0}, {-8, 11}};
    for (const auto& [size, height] : sizes) {
        TFont font;
        font.SetSize(size);
        EXPECT_EQ(font.Height(), height) << "size " << size;
    }
}

TEST(Font, QtGetsTheFaceThePixelSizeAndTheStyles)
{
    const struct
    {
        int Height;
        TFontStyles Style;
    } cases[] = {
        {-11, {}},
        {-13, {fsBold}},
        {-20, {fsItalic, fsUnderline}},
        {-9, {fsStrikeOut, fsBold, fsItalic, fsUnderline}},
    };
    for (const auto& [height, style] : cases) {
        SCOPED_TRACE(testing::Message() << "height " << height);
        TFont font;
        font.SetName("DejaVu Serif");
        font.SetHeight(height);
        font.SetStyle(style);
        const QFont qt = ToQFont(font);
        EXPECT_EQ(qt.family(), "DejaVu Serif");
        EXPECT_EQ(qt.pixelSize(), -height);
        EXPECT_EQ(qt.bold(), style.Contains(fsBold));
        EXPECT_EQ(qt.italic(), style.Contains(fsItalic));
        EXPECT_EQ(qt.underline(), style.Contains(fsUnderline));
        EXPECT_EQ(qt.strikeOut(), style.Contains(fsStrikeOut));
    }

    // A positive height is that of the whole character cell.
    for (const int cell : {13, 20, 40}) {
        TFont font;
        font.SetHeight(cell);
        const QFont qt = ToQFont(font);
        EXPECT_LT(qt.pixelSize(), cell);
        EXPECT_NEAR(QFontMetricsF(qt).height(), cell, 1.0) << "cell " << cell;
    }
}

TEST(Font, ChangesAreAnnounced)
{
    TFont font;
    int changes = 0;
    TObject* sender = nullptr;
    font.SetOnChange([&](TObject* Sender) {
        ++changes;
        sender = Sender;
    });
    font.SetName("Arial");
    font.SetHeight(-20);
    font.SetCharset(128);
    font.SetColor(clRed);
    font.SetStyle({fsBold});
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(sender, &font);

    TFont copy;
    int copyChanges = 0;
    copy.SetOnChange([&](TObject*) { ++copyChanges; });
    copy.Assign(font);
    EXPECT_EQ(copyChanges, 1);
    EXPECT_EQ(copy.Name(), "Arial");
    EXPECT_EQ(copy.Height(), -20);
    EXPECT_EQ(copy.Charset(), 128);
    EXPECT_EQ(copy.Color(), clRed);
    EXPECT_EQ(copy.Style(), TFontStyles{fsBold});
}

TEST(Font, ControlsTakeTheirParentsFontUntilTheySetTheirOwn)
{
    TForm form(nullptr);
    auto* panel = new TPanel(&form);
    panel->SetParent(&form);
    auto* follower = new TButton(&form);
    follower->SetParent(panel);
    auto* own = new TButton(&form);
    own->SetParent(panel);
    own->Font()->SetHeight(-30);
    EXPECT_FALSE(own->ParentFont());

    form.Font()->SetName("DejaVu Sans Mono");
    form.Font()->SetHeight(-17);
    form.Font()->SetColor(clBlue);
    for (const TControl* control : {static_cast<TControl*>(panel), static_cast<TControl*>(follower)}) {
        EXPECT_TRUE(control->ParentFont());
        EXPECT_EQ(control->Font()->Name(), "DejaVu Sans Mono");
        EXPECT_EQ(control->Widget()->font().pixelSize(), 17);
        EXPECT_EQ(control->Widget()->palette().color(QPalette::ButtonText), QColor(0, 0, 255));
        EXPECT_EQ(control->Widget()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    }
    EXPECT_EQ(own->Widget()->font().pixelSize(), 30);
    EXPECT_EQ(own->Font()->Name(), "Tahoma");

    own->SetParentFont(true);
    EXPECT_EQ(own->Widget()->font().pixelSize(), 17);
    EXPECT_EQ(own->Font()->Name(), "DejaVu Sans Mono");

    // A control takes the font of each new parent.
    TForm other(nullptr);
    other.Font()->SetHeight(-9);
    follower->SetParent(&other);
    EXPECT_EQ(follower->Widget()->font().pixelSize(), 9);
}

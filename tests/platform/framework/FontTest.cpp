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
    EXPECT_EQ(font.Charset(), DEFAULT_CHARSET);
    EXPECT_EQ(font.Color(), clWindowText);
    EXPECT_TRUE(font.Style().Empty());
}

TEST(Font, QtGetsTheFaceThePixelSizeAndTheStyles)
{
    // A negative height gives the pixel size directly with its sign dropped, so -11 becomes 11.
    // The rows mix styles to show that each flag reaches Qt separately and that an unset one stays
    // off.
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
        // The cell takes in ascent and descent, so the pixel size has to come out smaller than the
        // cell. Pixel sizes are whole numbers and cannot hit each cell height exactly, hence the
        // tolerance of one pixel.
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
    font.SetColor(0x0000FF);
    font.SetStyle({fsBold});
    // Five setters ran, each with a new value, and each announces once.
    EXPECT_EQ(changes, 5);
    EXPECT_EQ(sender, &font);

    TFont copy;
    int copyChanges = 0;
    copy.SetOnChange([&](TObject*) { ++copyChanges; });
    copy.Assign(font);
    // Assign changes all five properties but announces once, so a listener never reacts to a
    // half-copied font.
    EXPECT_EQ(copyChanges, 1);
    EXPECT_EQ(copy.Name(), "Arial");
    EXPECT_EQ(copy.Height(), -20);
    EXPECT_EQ(copy.Charset(), 128);
    EXPECT_EQ(copy.Color(), 0x0000FF);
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
    // Changing any part of its own font is enough to stop a control following its parent, so this
    // has to come before the form's font changes for the button to miss them.
    own->Font()->SetHeight(-30);
    EXPECT_FALSE(own->ParentFont());

    form.Font()->SetName("DejaVu Sans Mono");
    form.Font()->SetHeight(-17);
    // Colours hold red in the lowest byte and blue in the third, so 0xFF0000 is pure blue,
    // QColor(0, 0, 255) in Qt.
    form.Font()->SetColor(0xFF0000);
    // The casts give both pointers one type, which the braced list needs.
    for (const TControl* control : {static_cast<TControl*>(panel), static_cast<TControl*>(follower)}) {
        EXPECT_TRUE(control->ParentFont());
        EXPECT_EQ(control->Font()->Name(), "DejaVu Sans Mono");
        EXPECT_EQ(control->Widget()->font().pixelSize(), 17);
        // Both palette roles are checked because Qt draws button captions with ButtonText and
        // other text with WindowText.
        EXPECT_EQ(control->Widget()->palette().color(QPalette::ButtonText), QColor(0, 0, 255));
        EXPECT_EQ(control->Widget()->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    }
    EXPECT_EQ(own->Widget()->font().pixelSize(), 30);
    // The name was never set on this button, yet it stays at the default: a control follows its
    // parent's font as a whole or not at all.
    EXPECT_EQ(own->Font()->Name(), "Tahoma");

    // Following again takes the parent's present font at once and drops the button's own height of
    // 30.
    own->SetParentFont(true);
    EXPECT_EQ(own->Widget()->font().pixelSize(), 17);
    EXPECT_EQ(own->Font()->Name(), "DejaVu Sans Mono");

    // A control takes the font of each new parent.
    TForm other(nullptr);
    other.Font()->SetHeight(-9);
    // Only the parent changes; the first form still owns the button. The second form is destroyed
    // first, being declared later, and leaves the button for its owner to free.
    follower->SetParent(&other);
    EXPECT_EQ(follower->Widget()->font().pixelSize(), 9);
}

// Forms in offscreen windows: their flags, title, sizes, placement, background, and painting
// after the window system exposes them.

#include "WidgetDriver.h"

#include "framework/Button.h"
#include "framework/CustomControl.h"
#include "framework/Form.h"
#include "framework/QtSupport.h"
#include "framework/WindowPlacement.h"

#include <QExposeEvent>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A control that counts how often it paints.
class PaintCounter : public TCustomControl
{
public:
    using TCustomControl::TCustomControl;
    int Paints = 0;

protected:
    void Paint() override { ++Paints; }
};

struct BorderIconsCase
{
    TBorderIcons Icons;
    Qt::WindowFlags Flags;
};

constexpr Qt::WindowFlags TitleOnly = Qt::Window | Qt::WindowTitleHint | Qt::CustomizeWindowHint;

} // namespace

TEST(Form, BorderIconsChooseTheTitleBarButtons)
{
    const BorderIconsCase cases[] = {
        {{biSystemMenu}, TitleOnly | Qt::WindowCloseButtonHint},
        {{}, TitleOnly},
        {{biMinimize, biMaximize}, TitleOnly}, // no buttons at all without the system menu
        {{biSystemMenu, biMinimize}, TitleOnly | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint},
        {{biSystemMenu, biMaximize}, TitleOnly | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint},
        {{biSystemMenu, biMinimize, biMaximize},
         TitleOnly | Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint},
    };
    TForm form(nullptr);
    EXPECT_EQ(form.Widget()->windowFlags() & ~Qt::WindowSystemMenuHint, WindowFlagsFor({biSystemMenu, biMinimize, biMaximize}))
        << "a new form's icons";
    for (const BorderIconsCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "flags " << std::hex << c.Flags.toInt());
        EXPECT_EQ(WindowFlagsFor(c.Icons), c.Flags);
        form.SetBorderIcons(c.Icons);
        // Qt adds the system menu hint to every window with a button in its title bar.
        EXPECT_EQ(form.Widget()->windowFlags() & ~Qt::WindowSystemMenuHint, c.Flags);
    }
}

TEST(Form, ChangingBorderIconsKeepsAShownFormShown)
{
    TForm form(nullptr);
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));
    form.SetBorderIcons({biSystemMenu});
    EXPECT_TRUE(form.Visible());
    EXPECT_EQ(form.Widget()->windowFlags() & ~Qt::WindowSystemMenuHint, TitleOnly | Qt::WindowCloseButtonHint);
}

TEST(Form, CaptionIsTheWindowTitleInUtf8)
{
    TForm form(nullptr);
    form.SetCaption("GDI+  \xE3\x83\xA2\xE3\x82\xB6\xE3\x82\xA4\xE3\x82\xAF\xE5\x87\xA6\xE7\x90\x86");
    EXPECT_EQ(form.Widget()->windowTitle(), QString::fromUtf16(u"GDI+  モザイク処理"));
    EXPECT_EQ(form.Caption(), "GDI+  モザイク処理");
}

TEST(Form, ClientSizeIsTheInsideAndWidthAndHeightTheOuterFrame)
{
    TForm form(nullptr);
    form.SetClientWidth(332);
    form.SetClientHeight(280);
    EXPECT_EQ(form.Widget()->size(), QSize(332, 280));

    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));
    const QRect frame = form.Widget()->frameGeometry();
    const QRect inside = form.Widget()->geometry();
    ASSERT_NE(frame.size(), inside.size()) << "the platform gives windows a frame";
    EXPECT_EQ(inside.size(), QSize(332, 280));
    EXPECT_EQ(form.ClientWidth(), 332);
    EXPECT_EQ(form.ClientHeight(), 280);
    EXPECT_EQ(form.ClientRect().Right, 332);
    EXPECT_EQ(QRect(form.Left(), form.Top(), form.Width(), form.Height()), frame);

    // With the frame known, a new client size keeps it.
    form.SetClientWidth(200);
    ProcessPendingEvents();
    EXPECT_EQ(form.Widget()->width(), 200);
    EXPECT_EQ(form.Width(), 200 + frame.width() - inside.width());
}

TEST(Form, ResizingTheWindowMovesAndResizesNoControl)
{
    TForm form(nullptr);
    form.SetClientWidth(332);
    form.SetClientHeight(280);
    auto* button = new TButton(&form);
    button->SetParent(&form);
    button->SetBounds(86, 3, 75, 25);
    auto* panel = new PaintCounter(&form);
    panel->SetParent(&form);
    panel->SetBounds(6, 34, 320, 240);
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));

    for (const QSize size : {QSize(600, 500), QSize(100, 50), QSize(332, 280)}) {
        form.Widget()->resize(size);
        ProcessPendingEvents();
        EXPECT_EQ(form.ClientWidth(), size.width());
        EXPECT_EQ(form.ClientHeight(), size.height());
        EXPECT_EQ(button->Widget()->geometry(), QRect(86, 3, 75, 25));
        EXPECT_EQ(panel->Widget()->geometry(), QRect(6, 34, 320, 240));
        EXPECT_EQ(button->Left(), 86);
        EXPECT_EQ(panel->Width(), 320);
    }
}

TEST(Form, AnExposedWindowPaintsItsControlsAgain)
{
    TForm form(nullptr);
    auto* panel = new PaintCounter(&form);
    panel->SetParent(&form);
    panel->SetBounds(6, 34, 100, 80);
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));
    ASSERT_GT(panel->Paints, 0);

    // Hidden and shown again.
    int before = panel->Paints;
    form.Hide();
    ProcessPendingEvents();
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));
    EXPECT_GT(panel->Paints, before) << "after hide and show";

    // Uncovered: the window system exposes the window, nothing else changed.
    before = panel->Paints;
    QWindow* window = form.Widget()->windowHandle();
    QExposeEvent expose(QRegion(QRect(QPoint(0, 0), window->size())));
    QCoreApplication::sendEvent(window, &expose);
    ProcessPendingEvents();
    EXPECT_GT(panel->Paints, before) << "after an expose";

    // Restored from minimised.
    before = panel->Paints;
    form.Widget()->setWindowState(Qt::WindowMinimized);
    ProcessPendingEvents();
    form.Widget()->setWindowState(Qt::WindowNoState);
    ProcessPendingEvents();
    EXPECT_GT(panel->Paints, before) << "after a restore";
}

TEST(Form, BackgroundIsTheFormColour)
{
    TForm form(nullptr);
    EXPECT_EQ(form.Color(), clBtnFace);
    EXPECT_EQ(form.Widget()->grab().toImage().pixelColor(5, 5), ToQColor(clBtnFace));
    form.SetColor(0x808000);
    EXPECT_EQ(form.Widget()->grab().toImage().pixelColor(5, 5), QColor(0, 128, 128));
}

namespace {

struct PlacementCase
{
    TPosition Position;
    bool Centred;
};

} // namespace

TEST(Form, ShownFormsGoWherePositionSays)
{
    const PlacementCase cases[] = {
        {poDesigned, false},
        {poMainFormCenter, true}, // no other main form: the screen
    };
    for (const PlacementCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.Position);
        TForm form(nullptr);
        form.SetBounds(37, 41, 0, 0);
        form.SetClientWidth(332);
        form.SetClientHeight(280);
        form.SetPosition(c.Position);
        form.Show();
        ASSERT_TRUE(WaitUntilExposed(*form.Widget()));

        QWidget& window = *form.Widget();
        const QRect frame = window.frameGeometry();
        ASSERT_NE(frame.size(), window.size()) << "the platform gives windows a frame";
        const QScreen& screen = *window.screen();
        const QPoint expected = c.Centred ? CenteredPosition(screen.geometry(), frame.size(), screen.availableGeometry().topLeft())
                                          : QPoint(37, 41);
        EXPECT_EQ(frame.topLeft(), expected);
        EXPECT_EQ(QPoint(form.Left(), form.Top()), expected);
        EXPECT_EQ(window.size(), QSize(332, 280));
    }
}

TEST(Form, CloseHidesTheWindow)
{
    TForm form(nullptr);
    form.Show();
    ASSERT_TRUE(WaitUntilExposed(*form.Widget()));
    EXPECT_TRUE(form.Visible());
    form.Close();
    EXPECT_FALSE(form.Visible());
    form.SetVisible(true);
    EXPECT_TRUE(form.Visible());
}

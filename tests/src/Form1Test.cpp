// The main window as the program makes it: what it shows, and what the two buttons do to the
// picture panel.

#include "framework/Application.h"
#include "gdiplus/GdiPlus.h"
#include "ImageFixtures.h"
#include "ProgramForm.h"
#include "WidgetDriver.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

class Form1Test : public testing::Test
{
protected:
    void SetUp() override
    {
        Application->CreateForm(form);
        ASSERT_NE(form, nullptr);
        panel = PanelOf(*form);
        ASSERT_NE(panel, nullptr) << "FormCreate put no picture panel on the form";
    }

    void TearDown() override { delete form; }

    TApplicationSession session;
    TForm1* form = nullptr;
    TMyPanel* panel = nullptr;
};

// What the user sees of the window FormCreate makes: its title, and in its client area of
// 332 x 280 the file dogs018.jpg of the current folder, whatever its format, stretched over the
// 320 x 240 panel at (5, 35), with the form's own background beside it.
TEST_F(Form1Test, TheWindowShowsDogs018StretchedOverThePanelUnderItsTitle)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    ASSERT_TRUE(QuadrantPicture(64, 48).save(folder.filePath("dogs018.jpg"), "PNG"));
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(folder.path()));
    const GdiplusSession gdiplus;
    form->Show();
    const bool exposed = WaitUntilExposed(*form->Widget());
    const QImage window = form->Widget()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QDir::setCurrent(previous);
    ASSERT_TRUE(exposed) << "the form's window was never exposed";

    EXPECT_EQ(form->Widget()->windowTitle(), QString::fromUtf16(u"GDI+  \u30E2\u30B6\u30A4\u30AF\u51E6\u7406"));
    ASSERT_EQ(window.size(), QSize(332, 280));
    const auto near = [](QRgb A, QRgb B) {
        return std::abs(qRed(A) - qRed(B)) <= 2 && std::abs(qGreen(A) - qGreen(B)) <= 2 && std::abs(qBlue(A) - qBlue(B)) <= 2;
    };
    // Each quadrant well inside, and the panel's corners, which must be the picture's own.
    const QRect panelArea(5, 35, 320, 240);
    for (int quadrant = 0; quadrant < 4; ++quadrant) {
        const QPoint centre = panelArea.topLeft() + QPoint(quadrant % 2 ? 240 : 80, quadrant / 2 ? 180 : 60);
        EXPECT_TRUE(near(window.pixel(centre), QuadrantColours[quadrant])) << "quadrant " << quadrant;
    }
    EXPECT_TRUE(near(window.pixel(panelArea.topLeft()), QuadrantColours[0]));
    EXPECT_TRUE(near(window.pixel(panelArea.bottomRight()), QuadrantColours[3]));
    // Beside the panel, left and right of it, no picture.
    for (const QPoint beside : {panelArea.topLeft() - QPoint(1, -100), panelArea.topRight() + QPoint(1, 100)})
        for (const QRgb colour : QuadrantColours)
            EXPECT_FALSE(near(window.pixel(beside), colour)) << beside.x() << "," << beside.y();
}

TEST_F(Form1Test, YesSetsBlocksOfTenOverTheRectangleAndNoEmptiesIt)
{
    // NO before any YES changes nothing.
    form->Button2->Click();
    EXPECT_EQ(panel->MosaicSize(), 8);
    EXPECT_TRUE(EqualRect(panel->MosaicRect(), TRect{0, 0, 0, 0}));

    const TRect mosaic{40, 60, 160, 150};
    for (int round = 0; round < 2; ++round) { // YES, NO, YES, NO
        form->Button1->Click();
        EXPECT_EQ(panel->MosaicSize(), 10);
        EXPECT_TRUE(EqualRect(panel->MosaicRect(), mosaic));
        form->Button1->Click(); // a second YES leaves it as it is
        EXPECT_TRUE(EqualRect(panel->MosaicRect(), mosaic));

        form->Button2->Click();
        EXPECT_TRUE(EqualRect(panel->MosaicRect(), TRect{0, 0, 0, 0}));
        EXPECT_EQ(panel->MosaicSize(), 10) << "NO changed the block size";
    }
}

TEST(Form1WithoutPanel, ButtonsDoNothingBeforeThePanelExists)
{
    TApplicationSession session;
    TForm1 bare(nullptr); // never read from its description, so FormCreate never ran
    bare.Button1Click(nullptr);
    bare.Button2Click(nullptr);
    EXPECT_EQ(bare.ControlCount(), 0);
}

} // namespace

// The main window as the program makes it: what FormCreate sets up, and what the two buttons do
// to the picture panel.

#include "framework/Application.h"
#include "MyPanelTestPeer.h"
#include "ProgramForm.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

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

TEST_F(Form1Test, FormCreateTitlesTheWindowAndSetsUpThePanel)
{
    EXPECT_EQ(form->Caption(), "GDI+  \u30E2\u30B6\u30A4\u30AF\u51E6\u7406");
    EXPECT_EQ(form->ClientWidth(), 332);
    EXPECT_EQ(form->ClientHeight(), 280);
    ASSERT_NE(form->Button1, nullptr);
    ASSERT_NE(form->Button2, nullptr);
    EXPECT_EQ(form->Button1->Caption(), "YES");
    EXPECT_EQ(form->Button2->Caption(), "NO");

    EXPECT_EQ(panel->Owner(), form);
    EXPECT_EQ(panel->Parent(), form);
    EXPECT_EQ(panel->Left(), 5);
    EXPECT_EQ(panel->Top(), 35);
    EXPECT_EQ(panel->Width(), 320);
    EXPECT_EQ(panel->Height(), 240);
    EXPECT_EQ(panel->ClientWidth(), 320);
    EXPECT_EQ(panel->ClientHeight(), 240);
    EXPECT_EQ(panel->Color(), clWhite);
    EXPECT_FALSE(panel->ParentBackground());
    EXPECT_TRUE(panel->DoubleBuffered());
    EXPECT_EQ(panel->ImageFilePath(), "dogs018.jpg");
    EXPECT_EQ(panel->MosaicSize(), 8);
    EXPECT_TRUE(IsRectEmpty(panel->MosaicRect()));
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

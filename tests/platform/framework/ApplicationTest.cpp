// The application object and the program's run time: making forms from their descriptions, the
// event loop and its end, exceptions, and starting without a display. Each test has a session
// of its own, as a program's main() has.

#include "WidgetDriver.h"

#include "framework/Application.h"
#include "framework/Button.h"
#include "framework/QtSupport.h"
#include "framework/reader/Published.h"

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Where test forms note that they are freed, and whether Qt was still there.
std::vector<std::string>* FreedForms = nullptr;

class TNotedForm : public TForm
{
public:
    using TForm::TForm;
    ~TNotedForm() override
    {
        if (FreedForms)
            FreedForms->push_back(Name() + (QCoreApplication::instance() ? " with Qt" : " without Qt"));
    }
};

class TMainTestForm : public TNotedForm
{
public:
    using TNotedForm::TNotedForm;

    TButton* Button1 = nullptr;
    // What OnCreate found.
    bool Created = false;
    int ComponentsAtCreate = -1;
    bool ButtonAtCreate = false;
    bool MainFormAtCreate = false;
    int Clicks = 0;

    void FormCreate(TObject* Sender)
    {
        Created = Sender == this;
        ComponentsAtCreate = ComponentCount();
        ButtonAtCreate = Button1 && Button1->Caption() == "OK";
        MainFormAtCreate = Application->MainForm() == this;
    }
    void Button1Click(TObject*)
    {
        ++Clicks;
        throw std::runtime_error("Button1Click cannot go on");
    }

    const TPublishedTable& Published() const override
    {
        static const TPublishedTable table = TPublished<TMainTestForm>("TMainTestForm")
                                                 .Field("Button1", &TMainTestForm::Button1)
                                                 .Handler("FormCreate", &TMainTestForm::FormCreate)
                                                 .Handler("Button1Click", &TMainTestForm::Button1Click);
        return table;
    }
};

class TSecondTestForm : public TNotedForm
{
public:
    using TNotedForm::TNotedForm;
    const TPublishedTable& Published() const override
    {
        static const TPublishedTable table = TPublished<TSecondTestForm>("TSecondTestForm");
        return table;
    }
};

class TBrokenTestForm : public TNotedForm
{
public:
    using TNotedForm::TNotedForm;
    TButton* Button1 = nullptr;
    const TPublishedTable& Published() const override
    {
        static const TPublishedTable table =
            TPublished<TBrokenTestForm>("TBrokenTestForm").Field("Button1", &TBrokenTestForm::Button1);
        return table;
    }
};

class TUndescribedForm : public TForm
{
public:
    using TForm::TForm;
    const TPublishedTable& Published() const override
    {
        static const TPublishedTable table = TPublished<TUndescribedForm>("TUndescribedForm");
        return table;
    }
};

class ApplicationTest : public testing::Test
{
protected:
    std::vector<std::string> Freed;
    TApplicationSession Session;

    void SetUp() override { FreedForms = &Freed; }
    void TearDown() override { FreedForms = nullptr; }
};

} // namespace

TEST(ApplicationSession, MakesQtWithoutTheCommandLineAndFreesTheFormsBeforeIt)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    std::vector<std::string> freed;
    FreedForms = &freed;
    {
        TApplicationSession session;
        ASSERT_NE(Application, nullptr);
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        // The test runs with arguments of its own; the session passes none of them on.
        EXPECT_EQ(QCoreApplication::arguments(), QStringList{"ApplicationTest"});
        TMainTestForm* main = nullptr;
        Application->CreateForm(main);
        TSecondTestForm* second = nullptr;
        Application->CreateForm(second);
        EXPECT_EQ(Application->ComponentCount(), 2);
    }
    FreedForms = nullptr;
    EXPECT_EQ(Application, nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_EQ(freed, (std::vector<std::string>{"SecondTestForm with Qt", "MainTestForm with Qt"}));
}

TEST_F(ApplicationTest, CreateFormMakesTheFirstFormMainAndRunsOnCreateWhenAllIsThere)
{
    EXPECT_EQ(Application->MainForm(), nullptr);
    TMainTestForm* main = nullptr;
    Application->CreateForm(main);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(Application->MainForm(), main);
    EXPECT_EQ(main->Owner(), Application);
    EXPECT_EQ(main->Name(), "MainTestForm");
    EXPECT_TRUE(main->Created);
    EXPECT_EQ(main->ComponentsAtCreate, 1);
    EXPECT_TRUE(main->ButtonAtCreate);
    EXPECT_TRUE(main->MainFormAtCreate);
    EXPECT_FALSE(main->Visible()) << "Run shows the main form";

    TSecondTestForm* second = nullptr;
    Application->CreateForm(second);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(Application->MainForm(), main);
}

TEST_F(ApplicationTest, MainFormCenterCentresTheOtherFormsOverTheMainForm)
{
    // The main form where it was designed, away from the middle of the screen.
    TMainTestForm* main = nullptr;
    Application->CreateForm(main);
    main->SetPosition(poDesigned);
    main->SetBounds(10, 20, 500, 400);
    main->Show();
    ASSERT_TRUE(WaitUntilExposed(*main->Widget()));
    const QWidget& mainWindow = *main->Widget();

    TSecondTestForm* second = nullptr;
    Application->CreateForm(second);
    ASSERT_EQ(second->Position(), poMainFormCenter);
    second->SetClientWidth(100);
    second->SetClientHeight(60);
    second->Show();
    ASSERT_TRUE(WaitUntilExposed(*second->Widget()));
    const QRect frame = second->Widget()->frameGeometry();
    EXPECT_EQ(frame.topLeft(), CenteredPosition(mainWindow.frameGeometry(), frame.size(),
                                                mainWindow.screen()->availableGeometry().topLeft()));
}

TEST_F(ApplicationTest, ADescriptionThatCannotBeReadThrowsAndLeavesNoForm)
{
    TBrokenTestForm earlier(nullptr);
    TBrokenTestForm* broken = &earlier;
    try {
        Application->CreateForm(broken);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& error) {
        EXPECT_STREQ(error.what(), "TBROKENTESTFORM, line 3: unknown property 'Captoin' of TButton");
    }
    EXPECT_EQ(broken, nullptr);
    EXPECT_EQ(Freed, std::vector<std::string>{"BrokenTestForm with Qt"});
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_EQ(Application->MainForm(), nullptr);

    TUndescribedForm* undescribed = nullptr;
    try {
        Application->CreateForm(undescribed);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& error) {
        EXPECT_NE(std::string(error.what()).find("TUNDESCRIBEDFORM"), std::string::npos) << error.what();
    }
    EXPECT_EQ(Application->MainForm(), nullptr);
}

namespace {

struct EndingCase
{
    const char* Title;
    void (*End)(TForm& MainForm);
};

} // namespace

TEST(ApplicationRun, ShowsTheMainFormAndReturnsWhenItCloses)
{
    const EndingCase endings[] = {
        {"Close", [](TForm& Form) { Form.Close(); }},
        {"the window system closes the window", [](TForm& Form) { Form.Widget()->windowHandle()->close(); }},
        {"Terminate", [](TForm&) { Application->Terminate(); }},
    };
    for (const EndingCase& ending : endings) {
        SCOPED_TRACE(ending.Title);
        TApplicationSession session;
        TMainTestForm* main = nullptr;
        Application->CreateForm(main);
        TSecondTestForm* second = nullptr;
        Application->CreateForm(second);
        bool shownInTheLoop = false;
        bool loopOutlivedTheSecondForm = false;
        QTimer::singleShot(0, [&] {
            shownInTheLoop = main->Visible();
            second->Show();
            second->Close(); // not the main form: the loop goes on
            QTimer::singleShot(0, [&] {
                loopOutlivedTheSecondForm = true;
                ending.End(*main);
            });
        });
        Application->Run();
        EXPECT_TRUE(shownInTheLoop);
        EXPECT_TRUE(loopOutlivedTheSecondForm);
        EXPECT_TRUE(Application->Terminated());
        EXPECT_FALSE(second->Visible());
    }
}

TEST_F(ApplicationTest, RunReturnsAtOnceAfterTerminateOrWithoutAMainForm)
{
    Application->Run();
    TMainTestForm* main = nullptr;
    Application->CreateForm(main);
    Application->Terminate();
    Application->Run();
    EXPECT_FALSE(main->Visible());
}

TEST_F(ApplicationTest, ExceptionsOfHandlersAreShownAndTheProgramGoesOn)
{
    TMainTestForm* main = nullptr;
    Application->CreateForm(main);
    testing::internal::CaptureStderr();
    main->Button1->Click();
    try {
        throw Exception("thrown elsewhere");
    } catch (...) {
        Application->HandleException(nullptr);
    }
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(main->Clicks, 1);
    EXPECT_NE(shown.find("Button1Click cannot go on\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("thrown elsewhere\n"), std::string::npos) << shown;
}

TEST(ApplicationSession, KnowsWhenThereIsNoDisplay)
{
    const struct
    {
        const char* Platform;
        const char* Display;
        const char* WaylandDisplay;
        const char* Missing; // null when the program can start
    } cases[] = {
        {nullptr, nullptr, nullptr, "DISPLAY is not set"},
        {"", "", "", "DISPLAY is not set"},
        {nullptr, ":0", nullptr, nullptr},
        {nullptr, nullptr, "wayland-0", nullptr},
        {"xcb", nullptr, nullptr, "DISPLAY is not set"},
        {"xcb", nullptr, "wayland-0", "DISPLAY is not set"},
        {"xcb", ":1", nullptr, nullptr},
        {"xcb:nograb", ":1", nullptr, nullptr},
        {"wayland", nullptr, nullptr, "WAYLAND_DISPLAY is not set"},
        {"wayland;xcb", nullptr, nullptr, "DISPLAY is not set"},
        {"wayland;xcb", ":0", nullptr, nullptr},
        {"offscreen", nullptr, nullptr, nullptr},
        {"minimal", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.Platform ? c.Platform : "(unset)") << " / " << (c.Display ? c.Display : "-")
                                        << " / " << (c.WaylandDisplay ? c.WaylandDisplay : "-"));
        const std::string reason = MissingDisplayReason(c.Platform, c.Display, c.WaylandDisplay);
        if (!c.Missing) {
            EXPECT_EQ(reason, "");
        } else {
            EXPECT_NE(reason.find("needs a graphical display"), std::string::npos) << reason;
            EXPECT_NE(reason.find(c.Missing), std::string::npos) << reason;
        }
    }
}

TEST(ApplicationSessionDeathTest, WithoutADisplayItSaysSoOnOneLineAndExits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("QT_QPA_PLATFORM");
            unsetenv("DISPLAY");
            unsetenv("WAYLAND_DISPLAY");
            TApplicationSession session;
        },
        testing::ExitedWithCode(1),
        "^ApplicationTest: cannot start: this program needs a graphical display \\(DISPLAY is not set\\)\n$");
}

TEST(ApplicationSessionDeathTest, AnExceptionThatLeavesMainIsPrintedOnOneLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            TApplicationSession session;
            // As in a main() that does not catch: the exception ends the program.
            [] () noexcept {
                TBrokenTestForm* form = nullptr;
                Application->CreateForm(form);
            }();
        },
        testing::ExitedWithCode(1), "(^|\n)ApplicationTest: TBROKENTESTFORM, line 3: unknown property 'Captoin' of TButton\n$");
}

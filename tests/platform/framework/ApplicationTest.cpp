// The application object and the program's run time: making forms from their descriptions, the
// event loop and its end, exceptions, and starting without a display. Each test has a session
// of its own, as a program's main() has.

#include "WidgetDriver.h"

#include "framework/Application.h"
#include "framework/Button.h"
#include "framework/QtSupport.h"
#include "framework/WindowPlacement.h"
#include "framework/SessionChecks.h"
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

#include <unistd.h>

namespace {

// Where test forms note that they are freed, and whether Qt was still there.
std::vector<std::string>* FreedForms = nullptr;

// Notes its own end in FreedForms, as "MainTestForm with Qt" for example, so that a test can check
// both the order in which forms are freed and that the Qt application still existed. While
// FreedForms is null nothing is noted.
class TNotedForm : public TForm
{
public:
    using TForm::TForm;
    // Runs before TForm's destructor, so Name() can still be asked.
    ~TNotedForm() override
    {
        if (FreedForms)
            FreedForms->push_back(Name() + (QCoreApplication::instance() ? " with Qt" : " without Qt"));
    }
};

// Records in OnCreate what is already in place, for the test to check once CreateForm has
// returned, and has a click handler that fails on purpose.
class TMainTestForm : public TNotedForm
{
public:
    using TNotedForm::TNotedForm;

    // Null until the form is read from its description; the Field entry in Published names it as
    // the place for the button.
    TButton* Button1 = nullptr;
    // What OnCreate found.
    bool Created = false;
    // -1 tells a handler that never ran from one that found no components.
    int ComponentsAtCreate = -1;
    bool ButtonAtCreate = false;
    bool MainFormAtCreate = false;
    int Clicks = 0;

    // Only records and asserts nothing; the expectations stand in the test that creates the form.
    void FormCreate(TObject* Sender)
    {
        Created = Sender == this;
        ComponentsAtCreate = ComponentCount();
        // The caption is compared too, so the button must have its properties by now and not
        // merely exist.
        ButtonAtCreate = Button1 && Button1->Caption() == "OK";
        MainFormAtCreate = Application->MainForm() == this;
    }
    void Button1Click(TObject*)
    {
        // Counted before the throw, so the test can tell that the handler ran although it never
        // finishes.
        ++Clicks;
        throw std::runtime_error("Button1Click cannot go on");
    }

    const TPublishedTable& Published() const override
    {
        // Built at the first call and then shared by all forms of the class, which lets the method
        // return a reference.
        static const TPublishedTable table = TPublished<TMainTestForm>("TMainTestForm")
                                                 .Field("Button1", &TMainTestForm::Button1)
                                                 .Handler("FormCreate", &TMainTestForm::FormCreate)
                                                 .Handler("Button1Click", &TMainTestForm::Button1Click);
        return table;
    }
};

// A form without published members, for the cases that need one beside the main form.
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

// Derives from TForm directly, so its end is not noted in Freed. The test expects CreateForm to
// fail with an error that names the class.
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
    // Declared before Session and so destroyed after it.
    std::vector<std::string> Freed;
    TApplicationSession Session;

    // TearDown runs before the members are destroyed, so Freed receives only the forms freed
    // during the test itself, not those that end with Session.
    void SetUp() override { FreedForms = &Freed; }
    void TearDown() override { FreedForms = nullptr; }
};

} // namespace

// Uses no fixture, because it has to look at the state before the session starts and after it has
// ended.
TEST(ApplicationSession, MakesQtWithoutTheCommandLineAndFreesTheFormsBeforeIt)
{
    // A Qt application left by an earlier test would make the checks below meaningless, and Qt
    // allows only one at a time.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    std::vector<std::string> freed;
    FreedForms = &freed;
    {
        TApplicationSession session;
        ASSERT_NE(Application, nullptr);
        // The cast makes sure that it is a QApplication, which widgets need, and not just a
        // QCoreApplication.
        ASSERT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        // The test runs with arguments of its own; the session passes none of them on.
        EXPECT_EQ(QCoreApplication::arguments(), QStringList{"ApplicationTest"});
        TMainTestForm* main = nullptr;
        Application->CreateForm(main);
        TSecondTestForm* second = nullptr;
        Application->CreateForm(second);
        EXPECT_EQ(Application->ComponentCount(), 2);
    }
    // Reset before `freed` goes out of scope, so that later forms do not write to a dead list.
    FreedForms = nullptr;
    EXPECT_EQ(Application, nullptr);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // The form made last goes first, and "with Qt" shows that both went before the application
    // object.
    EXPECT_EQ(freed, (std::vector<std::string>{"SecondTestForm with Qt", "MainTestForm with Qt"}));
}

// Checks the order inside CreateForm: the components are read and the main form is set before
// OnCreate runs, and the form is not shown.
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
    // The one component is the button.
    EXPECT_EQ(main->ComponentsAtCreate, 1);
    EXPECT_TRUE(main->ButtonAtCreate);
    EXPECT_TRUE(main->MainFormAtCreate);
    EXPECT_FALSE(main->Visible()) << "Run shows the main form";

    TSecondTestForm* second = nullptr;
    Application->CreateForm(second);
    ASSERT_NE(second, nullptr);
    // A later form does not take the place of the first.
    EXPECT_EQ(Application->MainForm(), main);
}

TEST_F(ApplicationTest, MainFormCenterCentresTheOtherFormsOverTheMainForm)
{
    // The main form where it was designed, away from the middle of the screen.
    TMainTestForm* main = nullptr;
    Application->CreateForm(main);
    // Set before Show, so that the bounds on the next line are kept.
    main->SetPosition(poDesigned);
    main->SetBounds(10, 20, 500, 400);
    main->Show();
    // Waits for the window to be on the screen, since its frame is not settled before that.
    ASSERT_TRUE(WaitUntilExposed(*main->Widget()));
    const QWidget& mainWindow = *main->Widget();

    TSecondTestForm* second = nullptr;
    Application->CreateForm(second);
    // The rest depends on this position, which the test does not set itself.
    ASSERT_EQ(second->Position(), poMainFormCenter);
    // Smaller than the main form, so that it fits inside. Without window borders, plain centring
    // of 100x60 over 500x400 at (10, 20) gives (10 + 200, 20 + 170) = (210, 190).
    second->SetClientWidth(100);
    second->SetClientHeight(60);
    second->Show();
    ASSERT_TRUE(WaitUntilExposed(*second->Widget()));
    const QRect frame = second->Widget()->frameGeometry();
    // The expectation is computed from the real frames, as a window system may add borders of its
    // own size.
    EXPECT_EQ(frame.topLeft(), CenteredPosition(mainWindow.frameGeometry(), frame.size(),
                                                mainWindow.screen()->availableGeometry().topLeft()));
}

TEST_F(ApplicationTest, ADescriptionThatCannotBeReadThrowsAndLeavesNoForm)
{
    TBrokenTestForm earlier(nullptr);
    // Starts at a living form, so that the null checked below must come from CreateForm and cannot
    // be left over from before.
    TBrokenTestForm* broken = &earlier;
    try {
        Application->CreateForm(broken);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& error) {
        EXPECT_STREQ(error.what(), "TBROKENTESTFORM, line 3: unknown property 'Captoin' of TButton");
    }
    EXPECT_EQ(broken, nullptr);
    // `earlier` is still alive here, so the single entry belongs to the form that could not be
    // read.
    EXPECT_EQ(Freed, std::vector<std::string>{"BrokenTestForm with Qt"});
    EXPECT_EQ(Application->ComponentCount(), 0);
    EXPECT_EQ(Application->MainForm(), nullptr);

    TUndescribedForm* undescribed = nullptr;
    try {
        Application->CreateForm(undescribed);
        ADD_FAILURE() << "no error";
    } catch (const EReadError& error) {
        // Only the class name is required; the rest of the message is left open.
        EXPECT_NE(std::string(error.what()).find("TUNDESCRIBEDFORM"), std::string::npos) << error.what();
    }
    EXPECT_EQ(Application->MainForm(), nullptr);
}

namespace {

// One way to end the event loop. The lambdas capture nothing and so convert to plain function
// pointers; the main form reaches them as the argument.
struct EndingCase
{
    const char* Title;
    void (*End)(TForm& MainForm);
};

} // namespace

// Goes through each way to end the loop with a new session, as a terminated one cannot run again.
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
        // The timer can fire only once the loop runs, so its body executes inside Run. It refers
        // to local variables, which is sound because Run returns before they go out of scope.
        QTimer::singleShot(0, [&] {
            shownInTheLoop = main->Visible();
            second->Show();
            second->Close(); // not the main form: the loop goes on
            // A second timer needs another turn of the loop. Had closing the second form ended the
            // loop, the flag would stay false.
            QTimer::singleShot(0, [&] {
                loopOutlivedTheSecondForm = true;
                ending.End(*main);
            });
        });
        // Blocks until the ending has worked; the test sets no time limit, so an ending without
        // effect would hang here.
        Application->Run();
        EXPECT_TRUE(shownInTheLoop);
        EXPECT_TRUE(loopOutlivedTheSecondForm);
        // Holds for each of the endings, not only for the one that calls Terminate.
        EXPECT_TRUE(Application->Terminated());
        EXPECT_FALSE(second->Visible());
    }
}

TEST_F(ApplicationTest, RunReturnsAtOnceAfterTerminateOrWithoutAMainForm)
{
    // No form exists yet, so there is nothing to show or wait for. A Run that entered the loop
    // here would not come back.
    Application->Run();
    TMainTestForm* main = nullptr;
    Application->CreateForm(main);
    Application->Terminate();
    Application->Run();
    // The second Run neither looped nor showed the form, as Terminate came first.
    EXPECT_FALSE(main->Visible());
}

TEST_F(ApplicationTest, ExceptionsOfHandlersAreShownAndTheProgramGoesOn)
{
    TMainTestForm* main = nullptr;
    Application->CreateForm(main);
    testing::internal::CaptureStderr();
    // The handler's exception must not come out of Click; if it did, the test would fail here.
    main->Button1->Click();
    try {
        throw Exception("thrown elsewhere");
    } catch (...) {
        // Called inside the catch block because it is handed no exception: it can only find the
        // one being handled at the moment.
        Application->HandleException(nullptr);
    }
    const std::string shown = testing::internal::GetCapturedStderr();
    EXPECT_EQ(main->Clicks, 1);
    // The newline is part of the search, so the message has to end its line.
    EXPECT_NE(shown.find("Button1Click cannot go on\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("thrown elsewhere\n"), std::string::npos) << shown;
}

TEST(ApplicationSession, TriesThePlatformsInQtsOrder)
{
    // The cases also fix how names are read: "Wayland-EGL;XCB:nograb" becomes "wayland-egl;xcb",
    // in lower case and without what follows the colon, and the empty entries of ";;offscreen;"
    // drop out.
    const struct
    {
        TDisplayEnvironment Environment; // QT_QPA_PLATFORM, DISPLAY, WAYLAND_DISPLAY, XDG_SESSION_TYPE
        // The expected list in the order of trying, joined with semicolons.
        const char* Platforms;
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, "xcb"},
        {{nullptr, ":0", nullptr, nullptr}, "xcb"},
        {{nullptr, nullptr, "wayland-0", nullptr}, "wayland;xcb"},
        {{nullptr, ":0", "wayland-0", nullptr}, "wayland;xcb"},
        {{nullptr, ":0", nullptr, "wayland"}, "wayland;xcb"},
        {{nullptr, nullptr, nullptr, "wayland"}, "wayland;xcb"},
        {{nullptr, ":0", "wayland-0", "x11"}, "wayland;xcb"},
        {{nullptr, "", "", nullptr}, "wayland;xcb"}, // set to nothing is set
        {{"", ":0", nullptr, nullptr}, "xcb"},       // but QT_QPA_PLATFORM set to nothing is not
        {{"xcb", nullptr, "wayland-0", "wayland"}, "xcb"},
        {{"xcb:nograb", ":1", nullptr, nullptr}, "xcb"},
        {{"Wayland-EGL;XCB:nograb", nullptr, nullptr, nullptr}, "wayland-egl;xcb"},
        {{";;offscreen;", nullptr, nullptr, nullptr}, "offscreen"},
    };
    for (const auto& c : cases) {
        const TDisplayEnvironment& e = c.Environment;
        // Keeps null and an empty string apart in a failure's trace, since several cases differ in
        // just that.
        auto shown = [](const char* value) { return value ? "\"" + std::string(value) + "\"" : std::string("unset"); };
        SCOPED_TRACE(shown(e.Platform) + " / " + shown(e.Display) + " / " + shown(e.WaylandDisplay) + " / " +
                     shown(e.SessionType));
        std::string platforms;
        for (const std::string& platform : PlatformsToTry(e))
            platforms += (platforms.empty() ? "" : ";") + platform;
        EXPECT_EQ(platforms, c.Platforms);
    }
}

// Cases that need no display server of their own: nothing to ask, nothing that could answer, or
// a platform that needs none. Wayland sockets are looked for in an empty runtime folder.
TEST(ApplicationSession, KnowsWhenThereIsNoDisplay)
{
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char folder[] = "/tmp/project1-runtime-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Copied, because setenv may overwrite the text that getenv points to. Afterwards `runtime`
    // serves only to tell whether the variable was set.
    const std::string previousRuntime = runtime ? runtime : "";
    setenv("XDG_RUNTIME_DIR", folder, 1);

    // One platform that needs no display is enough to start, as in "xcb;offscreen". When several
    // are tried and none can work, the message joins their reasons.
    const struct
    {
        TDisplayEnvironment Environment;
        const char* Missing; // null when the program can start
    } cases[] = {
        {{nullptr, nullptr, nullptr, nullptr}, "this program needs a graphical display (DISPLAY is not set)"},
        {{"", "", nullptr, nullptr}, "this program needs a graphical display (DISPLAY is not set)"},
        {{"xcb", nullptr, "wayland-0", nullptr}, "this program needs a graphical display (DISPLAY is not set)"},
        {{"xcb", "nonsense::x", nullptr, nullptr}, "DISPLAY=nonsense::x is not a display name"},
        {{"wayland", nullptr, nullptr, nullptr}, "no Wayland compositor answers at wayland-0 (WAYLAND_DISPLAY is not set)"},
        {{nullptr, nullptr, "nothing-here", nullptr},
         "no Wayland compositor answers at WAYLAND_DISPLAY=nothing-here, and DISPLAY is not set"},
        {{"wayland;xcb", "nonsense::x", "nothing-here", nullptr},
         "no Wayland compositor answers at WAYLAND_DISPLAY=nothing-here, and DISPLAY=nonsense::x is not a display name"},
        {{"offscreen", nullptr, nullptr, nullptr}, nullptr},
        {{"minimal", nullptr, nullptr, nullptr}, nullptr},
        {{"xcb;offscreen", nullptr, nullptr, nullptr}, nullptr},
        // Whether such a platform is there is Qt's to find out.
        {{"nosuch", nullptr, nullptr, nullptr}, nullptr},
        {{";", nullptr, nullptr, nullptr}, "this program needs a graphical display (QT_QPA_PLATFORM names no platform)"},
    };
    for (const auto& c : cases) {
        const TDisplayEnvironment& e = c.Environment;
        SCOPED_TRACE(std::string(e.Platform ? e.Platform : "(unset)") + " / " + (e.Display ? e.Display : "-") + " / " +
                     (e.WaylandDisplay ? e.WaylandDisplay : "-"));
        // An empty reason means that the program can start.
        EXPECT_EQ(MissingDisplayReason(e), c.Missing ? c.Missing : "");
    }

    // A variable that was unset is removed again rather than set to nothing, so later tests find
    // the environment as it was.
    if (runtime)
        setenv("XDG_RUNTIME_DIR", previousRuntime.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
    rmdir(folder);
}

// QT_SCALE_FACTOR and each factor of QT_SCREEN_SCALE_FACTORS (alone or after a screen's name)
// must leave the windows a size a screen can show; values that are not numbers Qt ignores.
TEST(ApplicationSession, RefusesScaleFactorsThatLeaveNoWindow)
{
    // The upper limit belongs to the range: 16 passes, 16.5 does not. One bad factor refuses the
    // whole list, as in "1;;16.5". In "a=b=inf" the number starts after the last equals sign;
    // taken from the first, "b=inf" would be no number and would be ignored.
    const struct
    {
        bool Screens; // QT_SCREEN_SCALE_FACTORS, or else QT_SCALE_FACTOR
        const char* Value;
        // A refused case needs a Value that is not null, since the expected message is built from
        // it.
        bool Refused;
    } cases[] = {
        {false, nullptr, false}, {false, "1", false},     {false, "2", false},      {false, " 1.5 ", false},
        {false, "16", false},    {false, "abc", false},   {false, "", false},       {false, "1e-320", false},
        {false, "0", true},      {false, "-1", true},     {false, "nan", true},     {false, "inf", true},
        {false, "-inf", true},   {false, "1e300", true},  {false, "16.5", true},
        {true, nullptr, false},  {true, "1", false},      {true, "2;1.5", false},   {true, "DP-1=2;HDMI-1=1", false},
        {true, "16;16", false},  {true, "", false},       {true, "abc;2", false},   {true, "HDMI-1=;1", false},
        {true, "100", true},     {true, "1e9", true},     {true, "1;100", true},    {true, "DP-1=2;HDMI-1=17", true},
        {true, "0", true},       {true, "-1", true},      {true, "nan", true},      {true, "a=b=inf", true},
        {true, "1;;16.5", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Screens ? "QT_SCREEN_SCALE_FACTORS=" : "QT_SCALE_FACTOR=") +
                     (c.Value ? c.Value : "(unset)"));
        // Each variable has its own check: a semicolon or a screen's name has a meaning only in
        // the list.
        const std::string problem = c.Screens ? ScreenScaleFactorsProblem(c.Value) : ScaleFactorProblem(c.Value);
        if (!c.Refused)
            EXPECT_EQ(problem, "");
        else if (c.Screens)
            EXPECT_EQ(problem, std::string("QT_SCREEN_SCALE_FACTORS=") + c.Value +
                                   " is not a list of scale factors (each a number above 0, at most 16)");
        else
            EXPECT_EQ(problem, std::string("QT_SCALE_FACTOR=") + c.Value + " is not a scale factor (a number above 0, at most 16)");
    }
}

// Looks at the whole error output: the pattern runs from its start to its end, so any further
// line, from Qt for instance, fails the test.
TEST(ApplicationSessionDeathTest, WithoutADisplayItSaysSoOnOneLineAndExits)
{
    // Runs the statement in a freshly started copy of the test program instead of a bare fork,
    // which is unreliable once threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The environment is changed in the child process only, so the other tests keep theirs.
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

// Before any display is asked: a session whose screens would be scaled past showing ends at once.
TEST(ApplicationSessionDeathTest, ScreenScaleFactorsPastShowingAreRefusedOnOneLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The offscreen platform needs no display, so the refusal can come only from the scale factor.
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("QT_SCREEN_SCALE_FACTORS", "1e9", 1);
            TApplicationSession session;
        },
        testing::ExitedWithCode(1),
        "^ApplicationTest: cannot start: QT_SCREEN_SCALE_FACTORS=1e9 is not a list of scale factors \\(each a "
        "number above 0, at most 16\\)\n$");
}

// Checks what happens on std::terminate during a session: one line and exit code 1, where the
// default would be to abort.
TEST(ApplicationSessionDeathTest, AnExceptionThatLeavesMainIsPrintedOnOneLine)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            TApplicationSession session;
            // As in a main() that does not catch: the exception ends the program.
            [] () noexcept {
                // The surrounding lambda is noexcept, so the exception ends in std::terminate
                // before the test framework could catch it. Unlike the patterns above, the one
                // below allows other lines before the message.
                TBrokenTestForm* form = nullptr;
                Application->CreateForm(form);
            }();
        },
        testing::ExitedWithCode(1), "(^|\n)ApplicationTest: TBROKENTESTFORM, line 3: unknown property 'Captoin' of TButton\n$");
}

#include "framework/Application.h"

#include "framework/Exception.h"
#include "framework/FontSetUp.h"
#include "framework/SessionChecks.h"

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>

TApplication* Application = nullptr;

TApplication::TApplication(TComponent* AOwner) : TComponent(AOwner)
{
}

TApplication::~TApplication()
{
    FMainForm = nullptr;
    DestroyComponents();
}

void TApplication::FormCreated(TForm& Form)
{
    if (!FMainForm) {
        FMainForm = &Form;
        // Closing the main form ends the program's loop.
        Form.FOnWindowClosed = [this] { Terminate(); };
    } else {
        Form.FMainForm = FMainForm;
    }
    Form.DoCreate();
}

void TApplication::Run()
{
    if (!FMainForm || FTerminated)
        return;
    FinishFontSetUp(); // before the first caption is laid out
    FMainForm->Show();
    if (!FTerminated)
        QApplication::exec();
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::quit();
}

void TApplication::HandleException(TObject*)
{
    ShowCurrentException();
}

namespace {

// The program's own name: the file name of its executable. Only the name, never the command line.
std::string ProgramName()
{
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    return error || executable.filename().empty() ? std::string("program") : executable.filename().string();
}

std::string ReportedProgramName;

// The QApplication of a session on Wayland, which is not destroyed: tearing down Qt 6.4's
// Wayland connection can leave one of its event threads waiting for the other for ever, so the
// program would hang after its window closed. The process's exit ends the connection instead.
QApplication* WaylandApplicationLeftToExit = nullptr;
std::terminate_handler PreviousTerminateHandler = nullptr;

// Prints the exception that left main() on one line and ends the program with status 1.
[[noreturn]] void ReportUncaughtException()
{
    if (const std::exception_ptr pending = std::current_exception()) {
        std::string message;
        try {
            std::rethrow_exception(pending);
        } catch (const std::exception& error) {
            message = error.what();
        } catch (...) {
            message = "an exception of an unknown type";
        }
        for (char& c : message)
            if (c == '\n' || c == '\r')
                c = ' ';
        std::fprintf(stderr, "%s: %s\n", ReportedProgramName.c_str(), message.c_str());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    std::abort();
}

// What Qt says while the program runs is kept, the last message of it, rather than printed: the
// program prints nothing while it runs normally, also where Qt finds no runtime folder or no
// session manager. A developer who asks Qt for messages through QT_LOGGING_RULES gets them as
// usual. While Qt starts its platform, a fatal error (a platform it cannot start) ends the
// program in one line with status 1 rather than abort, which would leave a core file behind.
// Qt logs from whichever thread has something to say (the Wayland event thread, D-Bus's): what
// the handler keeps is guarded.
class QtMessages
{
public:
    QtMessages(const std::string& ProgramName, const TDisplayEnvironment& Environment)
    {
        std::string platforms;
        for (const std::string& platform : PlatformsToTry(Environment))
            platforms += (platforms.empty() ? "" : " or ") + platform;
        StartFailure = ProgramName + ": cannot start: Qt could not start the platform " + platforms +
                       (Environment.Platform && *Environment.Platform ? " (QT_QPA_PLATFORM)" : "");
        const char* rules = std::getenv("QT_LOGGING_RULES");
        PassOn = rules && *rules;
        Previous = qInstallMessageHandler(Keep);
    }

    ~QtMessages() { qInstallMessageHandler(Previous); }

    QtMessages(const QtMessages&) = delete;
    QtMessages& operator=(const QtMessages&) = delete;

    // Qt has started its platform: from now on a fatal error is Qt's own to report.
    void Started()
    {
        const std::lock_guard<std::mutex> lock(Guard);
        StartFailure.clear();
    }

private:
    static void Keep(QtMsgType Type, const QMessageLogContext& Context, const QString& Text)
    {
        const std::lock_guard<std::mutex> lock(Guard);
        if (Type == QtFatalMsg && !StartFailure.empty()) {
            std::fprintf(stderr, "%s\n", StartFailure.c_str());
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        if (Type == QtFatalMsg || PassOn) {
            Previous(Type, Context, Text);
            return;
        }
        Last = Text.toStdString();
    }

    static inline std::mutex Guard;
    static inline std::string StartFailure;
    static inline bool PassOn = false;
    static inline QtMessageHandler Previous = nullptr;
    static inline std::string Last; // for whoever looks into the process
};

std::unique_ptr<QtMessages> KeptQtMessages;

} // namespace

TApplicationSession::TApplicationSession() : FProgramName(ProgramName())
{
    if (Application) {
        std::fprintf(stderr, "%s: cannot start: a second application session\n", FProgramName.c_str());
        std::exit(EXIT_FAILURE);
    }
    if (!QCoreApplication::instance()) {
        const TDisplayEnvironment environment = TDisplayEnvironment::OfThisProcess();
        std::string reason = ScaleFactorProblem(std::getenv("QT_SCALE_FACTOR"));
        if (reason.empty())
            reason = ScreenScaleFactorsProblem(std::getenv("QT_SCREEN_SCALE_FACTORS"));
        if (reason.empty())
            reason = MissingDisplayReason(environment);
        if (!reason.empty()) {
            std::fprintf(stderr, "%s: cannot start: %s\n", FProgramName.c_str(), reason.c_str());
            std::exit(EXIT_FAILURE);
        }
        StartFontSetUp(); // while Qt loads its platform plugin and connects to the display
        FArguments[0] = FProgramName.data();
        KeptQtMessages = std::make_unique<QtMessages>(FProgramName, environment);
        FQtApplication = std::make_unique<QApplication>(FArgumentCount, FArguments);
        KeptQtMessages->Started();
    }
    QApplication::setQuitOnLastWindowClosed(false);
    // Wayland compositors match the window to the desktop entry of this name, for its icon and name.
    QGuiApplication::setDesktopFileName(QStringLiteral(PROJECT1_APP_ID));
    ReportedProgramName = FProgramName;
    PreviousTerminateHandler = std::set_terminate(ReportUncaughtException);
    Application = new TApplication(nullptr);
}

TApplicationSession::~TApplicationSession()
{
    FinishFontSetUp(); // Qt frees the font configuration with its font database
    delete Application;
    Application = nullptr;
    std::set_terminate(PreviousTerminateHandler);
    if (FQtApplication && QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        WaylandApplicationLeftToExit = FQtApplication.release();
    FQtApplication.reset();
    KeptQtMessages.reset();
}

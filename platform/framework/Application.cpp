#include "framework/Application.h"

#include "framework/Exception.h"
#include "framework/FontSetUp.h"
#include "framework/SessionChecks.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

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

// While Qt starts its platform: what Qt says is held back, and passed on once it has started. When
// it cannot start one, which Qt reports as a fatal error, the program says so in one line and
// ends with status 1 rather than abort, which would leave a core file behind.
class QtStart
{
public:
    QtStart(const std::string& ProgramName, const TDisplayEnvironment& Environment)
    {
        std::string platforms;
        for (const std::string& platform : PlatformsToTry(Environment))
            platforms += (platforms.empty() ? "" : " or ") + platform;
        Failure = ProgramName + ": cannot start: Qt could not start the platform " + platforms +
                  (Environment.Platform && *Environment.Platform ? " (QT_QPA_PLATFORM)" : "");
        Previous = qInstallMessageHandler(Hold);
    }

    ~QtStart()
    {
        qInstallMessageHandler(Previous);
        for (const Message& message : Held) {
            const QMessageLogContext context(nullptr, 0, nullptr, message.Category.c_str());
            Previous(message.Type, context, message.Text);
        }
        Held.clear();
    }

    QtStart(const QtStart&) = delete;
    QtStart& operator=(const QtStart&) = delete;

private:
    struct Message
    {
        QtMsgType Type;
        std::string Category;
        QString Text;
    };

    static void Hold(QtMsgType Type, const QMessageLogContext& Context, const QString& Text)
    {
        if (Type == QtFatalMsg) {
            std::fprintf(stderr, "%s\n", Failure.c_str());
            std::fflush(stderr);
            std::_Exit(EXIT_FAILURE);
        }
        Held.push_back({Type, Context.category ? Context.category : "default", Text});
    }

    static inline std::string Failure;
    static inline std::vector<Message> Held;
    QtMessageHandler Previous = nullptr;
};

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
            reason = MissingDisplayReason(environment);
        if (!reason.empty()) {
            std::fprintf(stderr, "%s: cannot start: %s\n", FProgramName.c_str(), reason.c_str());
            std::exit(EXIT_FAILURE);
        }
        StartFontSetUp(); // while Qt loads its platform plugin and connects to the display
        FArguments[0] = FProgramName.data();
        const QtStart start(FProgramName, environment);
        FQtApplication = std::make_unique<QApplication>(FArgumentCount, FArguments);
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
}

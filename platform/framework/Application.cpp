#include "framework/Application.h"

#include "framework/Exception.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string_view>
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

std::string MissingDisplayReason(const char* Platform, const char* DisplayName, const char* WaylandDisplayName)
{
    auto set = [](const char* Value) { return Value && *Value; };
    // QT_QPA_PLATFORM is a list of platforms to try, each with options after a colon. Without it
    // Qt tries X11, or Wayland in a Wayland session.
    const std::string_view list = set(Platform) ? Platform : "xcb;wayland";
    bool wantsX11 = false;
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(';', start), list.size());
        const std::string_view entry = list.substr(start, end - start);
        const std::string_view name = entry.substr(0, entry.find(':'));
        start = end + 1;
        if (name == "xcb") {
            wantsX11 = true;
            if (set(DisplayName))
                return {};
        } else if (name.substr(0, 7) == "wayland") {
            if (set(WaylandDisplayName))
                return {};
        } else if (!name.empty()) {
            return {}; // a platform without a display server, such as offscreen
        }
    }
    return std::string("this program needs a graphical display (") + (wantsX11 ? "DISPLAY" : "WAYLAND_DISPLAY") +
           " is not set)";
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

} // namespace

TApplicationSession::TApplicationSession() : FProgramName(ProgramName())
{
    if (Application) {
        std::fprintf(stderr, "%s: cannot start: a second application session\n", FProgramName.c_str());
        std::exit(EXIT_FAILURE);
    }
    if (!QCoreApplication::instance()) {
        const std::string reason =
            MissingDisplayReason(std::getenv("QT_QPA_PLATFORM"), std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"));
        if (!reason.empty()) {
            std::fprintf(stderr, "%s: cannot start: %s\n", FProgramName.c_str(), reason.c_str());
            std::exit(EXIT_FAILURE);
        }
        FArguments[0] = FProgramName.data();
        FQtApplication = std::make_unique<QApplication>(FArgumentCount, FArguments);
    }
    QApplication::setQuitOnLastWindowClosed(false);
    ReportedProgramName = FProgramName;
    PreviousTerminateHandler = std::set_terminate(ReportUncaughtException);
    Application = new TApplication(nullptr);
}

TApplicationSession::~TApplicationSession()
{
    delete Application;
    Application = nullptr;
    std::set_terminate(PreviousTerminateHandler);
    FQtApplication.reset();
}

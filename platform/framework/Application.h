#pragma once
// The application object: it makes the forms, runs the event loop until the main form closes,
// and handles what event handlers throw. TApplicationSession gives the program the run time
// that all of this stands on, for the length of main():
//
//   int main()
//   {
//       TApplicationSession session;
//       Application->Initialize();
//       Application->MainFormOnTaskBar = true;
//       Application->CreateForm(Form1);
//       Application->Run();
//       return 0;
//   }

#include "framework/Component.h"
#include "framework/Form.h"
#include "framework/reader/FormReader.h"
#include "framework/Object.h"

#include <memory>
#include <string>
#include <type_traits>

class QApplication;

class TApplication : public TComponent
{
public:
    explicit TApplication(TComponent* AOwner);
    // Frees the forms, last created first, with all their components.
    ~TApplication() override;

    // Nothing is left to prepare by the time a program calls it; kept for the start of main().
    void Initialize() {}

    // Whether the main form has the program's entry on the task bar. Kept as set: the main
    // window is the program's entry there whatever it says.
    bool MainFormOnTaskBar = false;

    // The first form that CreateForm made; null before that.
    TForm* MainForm() const { return FMainForm; }

    // Makes a form of class T owned by the application, reads its description (see
    // reader/FormReader.h), points Reference at it and runs its OnCreate. The first form made is the
    // main form. A description that cannot be read throws EReadError, and Reference is null.
    template <typename T>
    void CreateForm(T*& Reference);

    // Shows the main form and runs the event loop until the main form is closed or Terminate is
    // called. Returns at once without a main form or when Terminate came first.
    void Run();
    // Ends the event loop.
    void Terminate();
    bool Terminated() const { return FTerminated; }

    // Shows the exception being handled (call it from a catch block): see ShowException.
    void HandleException(TObject* Sender);

private:
    void FormCreated(TForm& Form);

    TForm* FMainForm = nullptr;
    bool FTerminated = false;
};

// The program's application object while a TApplicationSession lasts; null outside it.
extern TApplication* Application;

// The run time of a program's main(): make it first, before anything else of the framework.
//
// It makes the QApplication without the real command line (the program reads no arguments, Qt's
// own options included) and the Application object. When it goes, it frees the forms and their
// components, then the QApplication (on Wayland the QApplication is left to the process's exit,
// since tearing down Qt's Wayland connection can hang). While it lasts, an exception that leaves main() is printed
// on one line to standard error, and the program exits with status 1.
//
// Before it makes the QApplication it checks what SessionChecks.h lists: without a display server
// that answers, or with a scale factor that would leave the windows no size, it prints one line
// saying so to standard error and exits with status 1. So does a Qt platform that cannot start,
// rather than let Qt abort.
class TApplicationSession
{
public:
    TApplicationSession();
    ~TApplicationSession();
    TApplicationSession(const TApplicationSession&) = delete;
    TApplicationSession& operator=(const TApplicationSession&) = delete;

private:
    std::string FProgramName;
    int FArgumentCount = 1;
    char* FArguments[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> FQtApplication; // null when the process already had one
};

template <typename T>
void TApplication::CreateForm(T*& Reference)
{
    static_assert(std::is_base_of_v<TForm, T>, "CreateForm makes forms");
    Reference = nullptr;
    T* form = new T(this);
    try {
        LoadForm(*form);
    } catch (...) {
        delete form;
        throw;
    }
    Reference = form;
    FormCreated(*form);
}

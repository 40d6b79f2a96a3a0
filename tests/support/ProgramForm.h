#pragma once
// The main window as the program makes it, for tests that need the picture panel exactly as
// FormCreate sets it up: TForm1 reads its own description, then runs its OnCreate, as
// TApplication::CreateForm does, but without an application object.

#include "Unit1.h"

#include "framework/reader/FormReader.h"

// The picture panel that FormCreate put on the form, or null.
inline TMyPanel* PanelOf(const TForm& Form)
{
    for (int i = 0; i < Form.ControlCount(); ++i)
        if (auto* panel = dynamic_cast<TMyPanel*>(Form.Controls(i)))
            return panel;
    return nullptr;
}

struct ProgramForm
{
    ProgramForm()
    {
        LoadForm(Form);
        Form.DoCreate();
        Panel = PanelOf(Form);
    }

    TForm1 Form{nullptr};
    TMyPanel* Panel = nullptr; // owned by Form
};

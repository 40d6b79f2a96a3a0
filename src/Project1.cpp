// The program's entry: the framework's run time, then the imaging calls, then the main window
// and its event loop. Leaving main() undoes them in the opposite order: the imaging calls shut
// down once the loop has ended, before the main window and its panel are freed, which is sound
// because the panel holds nothing of theirs between paints.

#include "framework/Application.h"
#include "gdiplus/GdiPlus.h"
#include "Unit1.h"

int main()
{
    TApplicationSession session;
    GdiplusSession gdiplus;

    Application->Initialize();
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Application->Run();
    return 0;
}

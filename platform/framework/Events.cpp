#include "framework/Events.h"

#include "framework/Application.h"
#include "framework/Exception.h"

void HandleEventException(TObject* Sender)
{
    if (Application)
        Application->HandleException(Sender);
    else
        ShowCurrentException();
}

void DoEvent(const TNotifyEvent& Event, TObject* Sender)
{
    if (!Event)
        return;
    try {
        Event(Sender);
    } catch (...) {
        HandleEventException(Sender);
    }
}

#include "framework/Events.h"

#include "framework/Exception.h"

void HandleEventException(TObject*)
{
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

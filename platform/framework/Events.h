#pragma once
// The event that most of the framework's classes raise, and running events: nothing that a handler or a paint throws may leave it through Qt's event
// dispatch, so it goes to the application's exception handler and the program goes on.

#include "framework/Object.h"

#include <functional>

// An event that says no more than who raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// For a catch block of an event or a paint: hands the exception being handled to the
// application, or straight to ShowException when there is none.
void HandleEventException(TObject* Sender);

// Runs Event, when it is set, with Sender; what it throws goes to HandleEventException.
void DoEvent(const TNotifyEvent& Event, TObject* Sender);

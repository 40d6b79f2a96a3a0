#pragma once
// The root of the framework's classes, and the event that most of them raise.

#include <functional>

class TObject
{
public:
    virtual ~TObject() = default;
};

// An event that says no more than who raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

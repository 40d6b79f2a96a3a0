#pragma once
// The framework's exceptions. What the framework cannot do it reports by throwing one of these;
// the application object catches whatever escapes an event handler or a paint and shows it.

#include <stdexcept>

class Exception : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// A graphics resource (a surface, a device context) could not be had.
class EOutOfResources : public Exception
{
public:
    using Exception::Exception;
};

// A graphics operation was asked for something it cannot do, such as a row outside the surface.
class EInvalidGraphicOperation : public Exception
{
public:
    using Exception::Exception;
};

// The default handler for an exception that escaped a paint or an event handler: the message
// goes to standard error and, in a running application, into a message box. The event loop
// goes on.
void ShowException(const std::exception& Error);

// For a catch block: hands the exception being handled, whatever its type, to ShowException.
void ShowCurrentException();

#pragma once
// The framework's string: UTF-16, reference-counted, zero-terminated where a call wants that.

#include <QString>

using String = QString;

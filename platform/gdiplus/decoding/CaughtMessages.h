#pragma once
// What a decoder library writes to standard error, kept from the screen and joined to the
// explanation of a failure. libjxl as Debian builds it writes each failure it meets in a damaged
// file, and each step back out of it, straight to standard error; dav1d, under libheif, writes
// what it does not know in an AV1 stream there.

#include "gdiplus/GdiStatus.h"
#include "process/CaughtStandardError.h"

#include <QString>

// The status of Run, with standard error caught meanwhile: the last line written then, if any,
// after the explanation of a failure.
template <typename Step> GpStatus WithCaughtMessages(QString& Explanation, Step Run)
{
    CaughtStandardError caught;
    const GpStatus status = Run();
    const std::string said = CaughtStandardError::LastLine(caught.Text());
    if (status != Ok && !said.empty())
        Explanation += QStringLiteral(" (%1)").arg(QString::fromStdString(said));
    return status;
}

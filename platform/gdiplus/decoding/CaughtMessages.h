#pragma once
// Standard error caught while a decoder library runs. libjxl as Debian builds it writes each
// failure it meets in a damaged file, and each step back out of it, straight to standard error;
// dav1d, under libheif, writes what it does not know in an AV1 stream there. While such a library
// runs, standard error goes into a pipe of its own, which nothing blocks on (what does not fit is
// dropped), and the last line it wrote joins the explanation of a failure. Decoding runs on the
// program's one thread that decodes, so no other output is caught meanwhile. In a build with the
// sanitizers, their reports still reach standard error as it was.

#include "gdiplus/GdiStatus.h"

#include <QString>

class CaughtMessages
{
public:
    CaughtMessages();
    ~CaughtMessages();
    CaughtMessages(const CaughtMessages&) = delete;
    CaughtMessages& operator=(const CaughtMessages&) = delete;

    // Standard error back where it was; the last line written meanwhile, if any.
    QString LastLine();

private:
    void Restore();

    int FStandardError = -1;
    int FPipe[2] = {-1, -1};
    bool FCatching = false;
    // In a build with the sanitizers, the copy of standard error each of their runtimes reports
    // to meanwhile; -1 for those that report elsewhere.
    int FReports[4] = {-1, -1, -1, -1};
};

// The status of Run, with standard error caught meanwhile: the last line written then, if any,
// after the explanation of a failure.
template <typename Step> GpStatus WithCaughtMessages(QString& Explanation, Step Run)
{
    CaughtMessages messages;
    const GpStatus status = Run();
    const QString said = messages.LastLine();
    if (status != Ok && !said.isEmpty())
        Explanation += QStringLiteral(" (%1)").arg(said);
    return status;
}

// Standard error caught while a decoder library runs: what the library writes is not printed,
// its last line joins the explanation of a failure, and in a build with the sanitizers a report
// they write meanwhile (the crash of a library) still reaches standard error.

#include "gdiplus/decoding/CaughtMessages.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>

TEST(CaughtMessages, KeepTheLastLineAndPrintNothing)
{
    testing::internal::CaptureStderr();
    QString failed = QStringLiteral("damaged");
    const GpStatus status = WithCaughtMessages(failed, [] {
        std::fputs("first\nsecond\n", stderr);
        return ::write(STDERR_FILENO, "the last\n\n", 10) == 10 ? UnknownImageFormat : GenericError;
    });
    QString succeeded = QStringLiteral("fine");
    EXPECT_EQ(WithCaughtMessages(succeeded, [] {
                  std::fputs("a warning\n", stderr);
                  return Ok;
              }),
              Ok);
    std::fputs("after\n", stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
    EXPECT_EQ(status, UnknownImageFormat);
    EXPECT_EQ(failed.toStdString(), "damaged (the last)");
    EXPECT_EQ(succeeded.toStdString(), "fine");
}

#ifdef PROJECT1_SANITIZED

namespace {

// Reads one element past the end of a block on the heap: AddressSanitizer's report.
int ReadPastTheEnd()
{
    const std::unique_ptr<int[]> block(new int[4]());
    volatile int at = 4;
    return block[at];
}

// Adds one to the largest int: UndefinedBehaviorSanitizer's report.
int OverflowAnInt()
{
    volatile int largest = INT_MAX;
    return largest + 1;
}

// The fault, made while standard error is caught.
void FaultWhileCaught(int (*Fault)())
{
    QString explanation;
    WithCaughtMessages(explanation, [Fault] { return Fault() == 0 ? Ok : GenericError; });
}

} // namespace

TEST(CaughtMessagesDeathTest, SanitizerReportsReachStandardError)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(FaultWhileCaught(ReadPastTheEnd), "AddressSanitizer: heap-buffer-overflow");
    EXPECT_DEATH(FaultWhileCaught(OverflowAnInt), "runtime error: signed integer overflow");
}

#endif

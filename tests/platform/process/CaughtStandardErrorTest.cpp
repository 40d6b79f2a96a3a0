// Standard error caught while a library runs: all that is written meanwhile is kept and nothing
// printed, a catch within a catch keeps its own, and catches on several threads at once each keep
// their own words and leave standard error where it was.

#include "process/CaughtStandardError.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <barrier>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// What standard error is: its device and inode.
std::pair<dev_t, ino_t> StandardErrorFile()
{
    struct stat status {};
    if (::fstat(STDERR_FILENO, &status) != 0)
        return {};
    return {status.st_dev, status.st_ino};
}

void Say(const std::string& Words)
{
    ASSERT_EQ(::write(STDERR_FILENO, Words.data(), Words.size()), static_cast<ssize_t>(Words.size()));
}

} // namespace

TEST(CaughtStandardError, KeepsAllThatIsWrittenAndPrintsNothing)
{
    testing::internal::CaptureStderr();
    std::string outer, inner;
    {
        CaughtStandardError caught;
        std::fputs("first\n", stderr);
        {
            CaughtStandardError within;
            Say("within\n");
            inner = within.Text();
        }
        Say("second\n\n");
        outer = caught.Text();
    }
    std::fputs("after\n", stderr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after\n");
    EXPECT_EQ(inner, "within\n");
    EXPECT_EQ(outer, "first\nsecond\n\n");
}

TEST(CaughtStandardError, LastLineIsTheLastThatHoldsAnything)
{
    const struct
    {
        const char* Text;
        const char* Last;
    } cases[] = {{"", ""}, {"\n\n", ""}, {"one", "one"}, {"one\ntwo\n\n", "two"}, {"one\n\ntwo", "two"}};
    for (const auto& c : cases)
        EXPECT_EQ(CaughtStandardError::LastLine(c.Text), c.Last) << c.Text;
}

// Two threads catch at the same moment, again and again, each writing its own line: each keeps
// its own line and no other, and standard error is where it was after every round. Were the
// catches to overlap, one would restore standard error to the other's pipe, closed by then, or
// keep the other's words.
TEST(CaughtStandardError, CatchesOnTwoThreadsAtOnceEachKeepTheirOwn)
{
    const auto before = StandardErrorFile();
    constexpr int Rounds = 500;
    std::barrier start(2);
    std::vector<std::string> kept[2];
    const auto catcher = [&](int Which) {
        for (int round = 0; round < Rounds; ++round) {
            start.arrive_and_wait();
            CaughtStandardError caught;
            Say("thread " + std::to_string(Which) + " round " + std::to_string(round) + "\n");
            kept[Which].push_back(caught.Text());
        }
    };
    std::thread first(catcher, 0), second(catcher, 1);
    first.join();
    second.join();
    for (int which = 0; which < 2; ++which)
        for (int round = 0; round < Rounds; ++round)
            ASSERT_EQ(kept[which][static_cast<std::size_t>(round)],
                      "thread " + std::to_string(which) + " round " + std::to_string(round) + "\n");
    EXPECT_EQ(StandardErrorFile(), before);
}

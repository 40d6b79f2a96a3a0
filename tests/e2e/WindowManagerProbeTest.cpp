// wait_for_window_manager, the wait of every X session before it starts a program: it fails in
// one line where no window manager comes, and it waits for one that comes after it.

#include "ChildProcess.h"
#include "WaitUntil.h"
#include "XSession.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace {

// Only a bound for a helper that never ends.
constexpr auto ExitTimeout = std::chrono::seconds(90);

class WindowManagerProbe : public testing::Test
{
protected:
    void SetUp() override
    {
        session = std::make_unique<XSession>(640, 480, folder, XSession::WindowManager::Later);
    }

    void StartProbe(const std::string& seconds)
    {
        probe = std::make_unique<ChildProcess>(ChildProcess::Options{
            .arguments = {WAIT_FOR_WINDOW_MANAGER, seconds},
            .environment = {{"DISPLAY", session->DisplayName()}},
            .workingDirectory = folder,
            .outputFile = folder / "probe.log",
            .inheritedDescriptors = {},
        });
    }

    // The probe's window, mapped straight on the root: no window manager runs to frame it.
    bool ProbeWindowMapped() const
    {
        for (const XWindow window : session->ChildrenOf(session->Root()))
            if (session->BytesProperty(window, "WM_NAME", "STRING") == "window manager probe" &&
                !session->IsNotMapped(window))
                return true;
        return false;
    }

    // Ended in reverse order after the test: the probe, the session, then the folder.
    const TemporaryFolder made{"project1-probe"};
    const std::filesystem::path& folder = made.path;
    std::unique_ptr<XSession> session;
    std::unique_ptr<ChildProcess> probe;
};

TEST_F(WindowManagerProbe, WithoutAWindowManagerFailsInOneLineWithinItsTime)
{
    StartProbe("2");
    const auto ending = probe->WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still waiting long after its 2 s";
    EXPECT_TRUE(ending->exited && ending->code == 1) << ending->Describe();
    const std::string log = ReadLog(folder / "probe.log");
    EXPECT_NE(log.find("framed no window within 2 s"), std::string::npos) << log;
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "not one line:\n" << log;
}

TEST_F(WindowManagerProbe, WaitsForAWindowManagerThatStartsAfterIt)
{
    StartProbe("60");
    ASSERT_TRUE(WaitUntil(std::chrono::seconds(30), [&] { return ProbeWindowMapped() || !probe->Running(); }))
        << "the probe mapped no window";
    ASSERT_TRUE(probe->Running()) << "the probe ended before any window manager ran: " << ReadLog(folder / "probe.log");

    session->StartWindowManager();
    const auto ending = probe->WaitForExit(ExitTimeout);
    ASSERT_TRUE(ending.has_value()) << "still waiting after openbox framed a window of the session's own";
    EXPECT_TRUE(ending->exited && ending->code == 0) << ending->Describe() << ": " << ReadLog(folder / "probe.log");
}

} // namespace

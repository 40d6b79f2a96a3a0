#pragma once
// The fixture of the end-to-end cases: a folder of the case's own, a desktop (X11 or Wayland)
// in it, the program's layout on that desktop's screen, and the waits every case makes.

#include "DesktopSession.h"
#include "Pictures.h"
#include "ProgramLayout.h"
#include "TestFolders.h"
#include "WaylandDesktop.h"
#include "XDesktop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <type_traits>

// Only a bound for a program that never ends: the wait ends when it does.
constexpr auto ExitTimeout = std::chrono::seconds(60);

template <class Desktop> class EndToEndTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_GE(Desktop::ScaleFromEnvironment(), 1) << "the scale factor is not a whole factor from 1 to 4";
        desktop = MakeDesktop();
    }

    void TearDown() override
    {
        if (HasFailure() && desktop)
            desktop->KeepEvidence(CurrentTestName());
    }

    virtual std::unique_ptr<Desktop> MakeDesktop() { return std::make_unique<Desktop>(folders); }

    LayoutOnScreen Screen() const { return desktop->Screen(); }
    QImage PanelOf(const QImage& client) const { return client.copy(Screen().panel); }

    // The first read whose panel shows `expected`, to within what resampling and JPEG leave.
    AwaitedPicture WaitForPicture(const QImage& expected,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(60)) const
    {
        return desktop->WaitForClient(
            [&](const QImage& client) { return MeanAbsoluteDifference(PanelOf(client), expected) < PictureTolerance; },
            timeout);
    }

    // The first read whose panel is white, every pixel of it.
    AwaitedPicture WaitForWhite() const
    {
        return desktop->WaitForClient(
            [&](const QImage& client) { return CountOtherThan(client, Screen().panel, 0xffffff) == 0; });
    }

    // Ended in reverse order after TearDown: the program and its desktop, then the folder.
    const TestFolders folders{"project1-e2e"};
    const std::filesystem::path& run = folders.run;
    std::unique_ptr<Desktop> desktop;
};

using Desktops = testing::Types<XDesktop, WaylandDesktop>;

// Cases named DesktopTest/X11.* and DesktopTest/Wayland.*, as ctest picks them.
struct DesktopNames
{
    template <class Desktop> static std::string GetName(int)
    {
        return std::is_same_v<Desktop, XDesktop> ? "X11" : "Wayland";
    }
};

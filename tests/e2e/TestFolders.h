#pragma once
// What an end-to-end test keeps on disk: a folder of its own, and the screen when it fails.

#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <QString>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>

// A new folder of the test's own: the program runs in run/, every log goes to logs/. Removed
// with all that is in it when the test is done.
class TestFolders
{
    TemporaryFolder made; // first: made before the paths below are, removed after they are gone

public:
    explicit TestFolders(const std::string& prefix)
        : made(prefix), folder(made.path), run(folder / "run"), logs(folder / "logs")
    {
        std::filesystem::create_directories(run);
        std::filesystem::create_directories(logs);
    }

    const std::filesystem::path folder, run, logs;
};

// The name of the test that runs now, for the files its failure leaves.
inline std::string CurrentTestName()
{
    return testing::UnitTest::GetInstance()->current_test_info()->name();
}

// Saves the whole screen of `session` as `file` in the current folder and says where; or says
// why there is no screenshot. True when it was saved.
template <class Session> bool SaveScreen(const Session& session, const std::string& file)
{
    const std::filesystem::path shot = std::filesystem::current_path() / file;
    try {
        session.GrabScreen().save(QString::fromStdString(shot.string()));
        std::cerr << "The screen at the failure: " << shot << "\n";
        return true;
    } catch (const std::exception& error) {
        std::cerr << "No screenshot: " << error.what() << "\n";
        return false;
    }
}

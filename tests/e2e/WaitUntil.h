#pragma once
// Every wait of the end-to-end tests is bounded: it polls, and gives up after its timeout.

#include <chrono>
#include <thread>

// Polls `done` every 20 ms until it holds or the timeout passes; tells which.
bool WaitUntil(std::chrono::milliseconds timeout, const auto& done)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

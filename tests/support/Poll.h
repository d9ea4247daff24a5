#pragma once
// Waiting for a condition that another thread makes true, for tests without
// a Qt event loop (the Qt ones use waitUntil in TestSupport.h).

#include <chrono>
#include <thread>

namespace testsupport {

// Looks at the predicate every millisecond until it holds or the time-out
// passes; returns its last value. The time-out only bounds a hang: a test
// never waits it out to show that something did not happen.
template <typename Predicate>
bool pollUntil(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return predicate();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace testsupport

#pragma once
// Waiting in tests for the server or a program to get somewhere: a test
// checks a condition again and again, never sleeps for a guessed time.

#include <chrono>
#include <functional>
#include <thread>

namespace testsupport {

// How long a test waits for something to happen: as long as a machine
// loaded with other suites may take.
inline constexpr std::chrono::seconds kPatience{120};

// Checks `done` every 20 ms until it holds; false if it still does not after
// `limit`. A test passes a limit of its own only where the behaviour it
// checks promises one (a server told to stop within a second, say); a
// liveness check keeps kPatience.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace testsupport

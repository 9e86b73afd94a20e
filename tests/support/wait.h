#pragma once
// Waiting in tests for the server or a program to get somewhere: a test
// checks a condition again and again, never sleeps for a guessed time.

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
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

// The calling thread's id, for ThreadWaits.
inline pid_t ThisThread() { return static_cast<pid_t>(::gettid()); }

// Whether thread `tid` of this process sleeps in the kernel on a lock or a
// condition variable (a futex), as /proc shows it: how a test knows that
// another thread has come to a wait that nothing else shows (a caller
// waiting for a connection, say). Meant for a thread that takes no other
// lock on its way there, so that the first such wait is the one meant.
inline bool ThreadWaits(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return static_cast<bool>(syscall >> number) && number == std::to_string(SYS_futex);
}

// Whether thread `tid` of this process sleeps in the kernel in poll() (or
// ppoll()), as /proc shows it: a thread that waits for a socket and is not
// woken by what came on it so far, or has taken it in and waits again.
inline bool ThreadPolls(pid_t tid) {
  std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
  std::string number;
  return static_cast<bool>(syscall >> number) &&
         (number == std::to_string(SYS_poll) || number == std::to_string(SYS_ppoll));
}

}  // namespace testsupport

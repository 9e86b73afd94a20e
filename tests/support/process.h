#pragma once
// Running programs as child processes from integration tests: a command
// runs to its end with its standard streams captured, or stays in the
// background (a service) while the test reads its standard output line by
// line. Every program starts with SIGHUP, SIGINT, SIGTERM and SIGPIPE at
// their default action and not blocked, as from a shell's foreground,
// however the test itself was started.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/core/error.h"
#include "tests/support/wait.h"

namespace testsupport {

// What to run and how.
struct Command {
  std::string executable = {};    // path of the program (a name without "/" is looked up in the test's PATH)
  std::vector<std::string> args = {};  // arguments after the program's name
  std::string argv0 = {};         // the program's name as it sees it; empty: `executable`
  std::string cwd = {};           // working directory; empty: the test's own
  // Changes to the test's environment: a value sets the variable, no value
  // removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
  std::string stdin_data = {};  // fed to standard input, which is then closed
  // Descriptors closed in the child right before it starts the program (0,
  // 1 or 2 for a program started without that standard stream; what it
  // would have written there is then not captured).
  std::vector<int> closed = {};
  // Resource limits (RLIMIT_FSIZE, RLIMIT_AS, ...) set in the child, soft
  // and hard alike.
  std::vector<std::pair<int, unsigned long>> limits = {};
};

// How a finished command ended and what it wrote.
struct ProcessResult {
  int exit_status = -1;  // the status it exited with, or -1 when a signal ended it
  int signal = 0;        // the signal that ended it, or 0
  std::string out;       // all of standard output
  std::string err;       // all of standard error
  // The most memory it held at once, in KiB: its peak resident set, which
  // the kernel counts from the fork, the test's own pages included.
  long peak_rss_kib = 0;

  // The first line of standard error, without its line feed.
  std::string FirstErrLine() const;
};

// Runs `command` to its end and captures its output. Fails when it cannot
// be started (for instance a missing executable).
core::Result<ProcessResult> Run(const Command& command);

// A child that runs until stopped. Standard input is empty, standard error
// is the test's own, standard output is read with ReadLine.
class Background {
 public:
  // Starts `command` (its `stdin_data` is ignored).
  static core::Result<Background> Start(const Command& command);

  Background(Background&& other) noexcept;
  Background& operator=(Background&& other) noexcept;
  ~Background();

  // The next line of standard output without its line feed; fails at the end
  // of the output or when no full line arrives within `timeout`.
  core::Result<std::string> ReadLine(std::chrono::milliseconds timeout = kPatience);

  // Sends SIGTERM and waits for the child to end; returns how it ended.
  // Does nothing the second time.
  ProcessResult Stop();

  pid_t pid() const { return pid_; }

 private:
  Background(pid_t pid, int out) : pid_(pid), out_(out) {}
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;  // read but not yet returned
};

}  // namespace testsupport

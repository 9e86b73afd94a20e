#pragma once
// A server that takes connections and answers nothing: a test's own server
// (OwnServer) stopped with SIGSTOP for as long as a FrozenServer lives. The
// kernel still completes new connections and takes in what clients send;
// nothing comes back, as from a server hung on a full disk or a lock. The
// server goes on (SIGCONT) when this goes, also when the test fails, so that
// it can be shut down as usual.
//
// For one thread; the server must outlive it. Neither copied nor moved.

#include <signal.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>

#include "tests/support/files.h"
#include "tests/support/mysql_server.h"

namespace testsupport {

class FrozenServer {
 public:
  // Stops `server`'s process; frozen() says whether that worked.
  explicit FrozenServer(const OwnServer& server) {
    const std::string pid = ReadAll(server.dir() / "mysqld.pid");
    const long number = std::strtol(pid.c_str(), nullptr, 10);
    if (number > 0 && ::kill(static_cast<pid_t>(number), SIGSTOP) == 0) pid_ = static_cast<pid_t>(number);
  }
  FrozenServer(const FrozenServer&) = delete;
  FrozenServer& operator=(const FrozenServer&) = delete;
  ~FrozenServer() {
    if (pid_ > 0) ::kill(pid_, SIGCONT);
  }

  bool frozen() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testsupport

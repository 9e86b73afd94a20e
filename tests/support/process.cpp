/*
 * Starts programs with fork and exec and moves their output back to the test through pipes. Run
 * and Background::Start both go through Spawn, which returns only once the exec is known to have
 * worked or failed. Run then polls all the pipes in one loop until both outputs end, and only
 * afterwards collects the exit status. Background keeps just the process id and the output
 * descriptor, reads lines on demand, and ends and reaps the child in Stop, which its destructor
 * and move assignment also call.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include "tests/support/fd.h"

extern "C" char** environ;

namespace testsupport {
namespace {

struct Pipe {
  Fd read;
  Fd write;
};

core::Result<Pipe> MakePipe() {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of every program started; dup2 in the child clears the
  // flag on the copies the program should have.
  if (::pipe2(fds, O_CLOEXEC) != 0) return core::Fail(core::SystemMessage("pipe", "", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

// The test's environment with `changes` applied, as "NAME=value" strings.
std::vector<std::string> Environment(const Command& command) {
  // Keyed by name, so a change replaces the inherited value instead of adding a second entry, and
  // the last change to a name wins.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    // Splits at the first "=", so "A=b=c" is the name "A" with the value "b=c"; an entry without
    // "=" is left out.
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  for (const auto& [name, value] : command.env) {
    if (value) {
      vars[name] = *value;
    } else {
      vars.erase(name);
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) out.push_back(name + "=" + value);
  return out;
}

// The pointers lead into `strings`, which must stay alive and unchanged until the exec; the null
// at the end is how exec finds the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

struct Child {
  pid_t pid = -1;
  Fd in;   // write end of its standard input, when captured
  Fd out;  // read end of its standard output
  Fd err;  // read end of its standard error, when captured
};

// Forks and executes `command`. Its standard output always goes to a pipe;
// standard input and error to pipes when asked, else /dev/null and the
// test's own standard error.
core::Result<Child> Spawn(const Command& command, bool capture_in, bool capture_err) {
  // Everything that allocates is built before the fork, since the child may not allocate.
  std::vector<std::string> argv_strings{command.argv0.empty() ? command.executable : command.argv0};
  argv_strings.insert(argv_strings.end(), command.args.begin(), command.args.end());
  std::vector<std::string> env_strings = Environment(command);
  std::vector<char*> argv = Pointers(argv_strings);
  std::vector<char*> envp = Pointers(env_strings);

  auto in = capture_in ? MakePipe() : core::Result<Pipe>(Pipe{});
  auto out = MakePipe();
  auto err = capture_err ? MakePipe() : core::Result<Pipe>(Pipe{});
  auto failure = MakePipe();  // carries errno when the exec fails
  if (!in || !out || !err || !failure) return core::Fail("cannot make pipes for " + command.executable);
  Fd null_in;
  if (!capture_in) null_in = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));

  const pid_t pid = ::fork();
  if (pid < 0) return core::Fail(core::SystemMessage("fork", command.executable, errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on. The program starts with
    // the signals a test sends it (and SIGPIPE) at their default action and
    // let through, as from a shell, whatever the test's own starter ignored
    // or blocked.
    sigset_t defaults;
    ::sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGHUP, SIGINT, SIGTERM}) {
      ::signal(signal, SIG_DFL);
      ::sigaddset(&defaults, signal);
    }
    ::sigprocmask(SIG_UNBLOCK, &defaults, nullptr);
    // From here the first step that fails turns `ok` false and the later ones are skipped, so
    // errno still tells of that step when it is sent to the parent.
    const int stdin_fd = capture_in ? in->read.get() : null_in.get();
    bool ok = ::dup2(stdin_fd, STDIN_FILENO) >= 0 && ::dup2(out->write.get(), STDOUT_FILENO) >= 0 &&
              (!capture_err || ::dup2(err->write.get(), STDERR_FILENO) >= 0);
    // Comes before the exec, so a relative path with a slash is resolved from the new directory:
    // "./tool" with cwd "/tmp/x" runs /tmp/x/tool.
    if (ok && !command.cwd.empty()) ok = ::chdir(command.cwd.c_str()) == 0;
    for (const auto& [resource, value] : command.limits) {
      const rlimit limit{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (ok) ok = ::setrlimit(resource, &limit) == 0;
    }
    // Must follow the dup2 calls, which would otherwise open 0, 1 or 2 again.
    for (const int fd : command.closed) {
      if (ok) ::close(fd);
    }
    if (ok) {
      // execvpe searches the PATH of the calling process; a PATH set in command.env reaches the
      // program but does not steer this lookup.
      if (command.executable.find('/') == std::string::npos) {
        ::execvpe(command.executable.c_str(), argv.data(), envp.data());
      } else {
        ::execve(command.executable.c_str(), argv.data(), envp.data());
      }
    }
    const int code = errno;
    (void)!::write(failure->write.get(), &code, sizeof code);
    ::_exit(127);
  }

  // With the parent's write end still open, the read below would never see the end of the pipe
  // after a successful exec.
  failure->write.Close();
  int code = 0;
  ssize_t n;
  do {
    n = ::read(failure->read.get(), &code, sizeof code);
  } while (n < 0 && errno == EINTR);
  // A whole int means a step before or at the exec failed; the child is reaped here because the
  // caller gets no pid. A successful exec closes the pipe and the read gives 0.
  if (n == static_cast<ssize_t>(sizeof code)) {
    ::waitpid(pid, nullptr, 0);
    return core::Fail(core::SystemMessage("exec", command.executable, code));
  }
  Child child;
  child.pid = pid;
  child.in = std::move(in->write);
  child.out = std::move(out->read);
  child.err = std::move(err->read);
  return child;
}

// A field that does not apply keeps its default: a child ended by SIGKILL has signal 9 and
// exit_status -1.
void Decode(int status, ProcessResult& result) {
  if (WIFEXITED(status)) {
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
}

// Waits for `pid` to end; returns its wait status, and its peak resident
// set in KiB in `peak_rss_kib` when given.
int Wait(pid_t pid, long* peak_rss_kib = nullptr) {
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  if (peak_rss_kib != nullptr) *peak_rss_kib = usage.ru_maxrss;
  return status;
}

// Writes to a pipe whose reader has gone must fail with EPIPE, not end the
// test.
void IgnoreSigpipe() {
  // The static makes this happen once per process; the setting then stays for the whole test.
  static const bool done = [] {
    ::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

}  // namespace

std::string ProcessResult::FirstErrLine() const { return err.substr(0, err.find('\n')); }

core::Result<ProcessResult> Run(const Command& command) {
  IgnoreSigpipe();
  auto child = Spawn(command, /*capture_in=*/true, /*capture_err=*/true);
  if (!child) return core::Fail(child.error());
  ProcessResult result;
  std::string_view input = command.stdin_data;
  // Without this, a program that reads its input to the end would wait forever.
  if (input.empty()) child->in.Close();
  char buffer[65536];
  while (child->out.get() >= 0 || child->err.get() >= 0) {
    // poll skips entries with a negative descriptor, so a closed stream keeps its slot and reports
    // nothing.
    pollfd fds[3] = {{child->out.get(), POLLIN, 0}, {child->err.get(), POLLIN, 0}, {child->in.get(), POLLOUT, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return core::Fail(core::SystemMessage("poll", command.executable, errno));
    }
    for (int i = 0; i < 2; ++i) {
      // A hang-up also leads to a read, which returns what is left and then 0; otherwise poll
      // would report it again and again.
      if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      Fd& fd = i == 0 ? child->out : child->err;
      const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fd.Close();
      }
    }
    if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
      const ssize_t n = ::write(child->in.get(), input.data(), input.size());
      if (n > 0) input.remove_prefix(static_cast<std::size_t>(n));
      // A program that stops reading early makes the write fail with EPIPE; the rest of the input
      // is dropped and the run goes on.
      if ((n < 0 && errno != EINTR) || input.empty()) child->in.Close();
    }
  }
  // Both outputs can end before the input is used up; a child still reading must see its end
  // before the wait.
  child->in.Close();
  Decode(Wait(child->pid, &result.peak_rss_kib), result);
  return result;
}

core::Result<Background> Background::Start(const Command& command) {
  auto child = Spawn(command, /*capture_in=*/false, /*capture_err=*/false);
  if (!child) return core::Fail(child.error());
  return Background(child->pid, child->out.release());
}

// The -1 left in `other` makes its Stop return at once, so the moved child is not ended.
Background::Background(Background&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), out_(std::exchange(other.out_, -1)), pending_(std::move(other.pending_)) {}

Background& Background::operator=(Background&& other) noexcept {
  if (this != &other) {
    // The child held so far must be ended and reaped before its pid is overwritten.
    Stop();
    pid_ = std::exchange(other.pid_, -1);
    out_ = std::exchange(other.out_, -1);
    pending_ = std::move(other.pending_);
  }
  return *this;
}

Background::~Background() { Stop(); }

core::Result<std::string> Background::ReadLine(std::chrono::milliseconds timeout) {
  // One deadline covers the whole call, however many reads a line takes.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Looks at kept text first: after reading "a\nb\nc", two calls return "a" and "b" without
    // polling, and "c" waits for its line feed.
    if (const auto eol = pending_.find('\n'); eol != std::string::npos) {
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 1);
      return line;
    }
    if (out_ < 0) return core::Fail("no more output");
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return core::Fail("no line within the time allowed");
    pollfd fd{out_, POLLIN, 0};
    const int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return core::Fail(core::SystemMessage("poll", "output", errno));
    // A timeout or an interrupted poll goes round again, where the deadline decides.
    if (ready <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n > 0) {
      pending_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      ::close(std::exchange(out_, -1));
    }
  }
}

// The pid is given up as the child is reaped, so a later call cannot signal a process that has
// since got the same number. The output is closed only after the wait, so a child writing its last
// lines does not meet a broken pipe. Text in pending_ stays readable.
ProcessResult Background::Stop() {
  ProcessResult result;
  if (pid_ < 0) return result;
  ::kill(pid_, SIGTERM);
  Decode(Wait(std::exchange(pid_, -1)), result);
  if (out_ >= 0) ::close(std::exchange(out_, -1));
  return result;
}

}  // namespace testsupport

#include "cmd/korrin/signals.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace korrin {
namespace {

// The signals by which an operator or the system asks a run to end.
constexpr int kEnding[] = {SIGHUP, SIGINT, SIGTERM};

// Whether `signal` is ignored now.
bool Ignored(int signal) {
  struct sigaction now = {};
  if (::sigaction(signal, nullptr, &now) != 0) return false;
  return (now.sa_flags & SA_SIGINFO) == 0 && now.sa_handler == SIG_IGN;
}

}  // namespace

core::Result<std::unique_ptr<SignalWatch>> SignalWatch::Start() {
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
  sigset_t watched;
  ::sigemptyset(&watched);
  for (const int signal : kEnding) {
    if (!Ignored(signal) && ::sigismember(&before, signal) == 0) ::sigaddset(&watched, signal);
  }
  const int signals = ::signalfd(-1, &watched, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signals < 0) return core::Fail(core::SystemMessage("watch", "signals", errno));
  const int quit = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (quit < 0) {
    const int err = errno;
    ::close(signals);
    return core::Fail(core::SystemMessage("watch", "signals", err));
  }
  std::unique_ptr<SignalWatch> watch(new SignalWatch(watched, before, signals, quit));
  // Blocked before the thread starts, so that it inherits the mask too and
  // the signals wait for it in the signalfd.
  ::pthread_sigmask(SIG_BLOCK, &watched, nullptr);
  try {
    watch->thread_ = std::thread([w = watch.get()] { w->Watch(); });
  } catch (const std::system_error& e) {
    // The watch goes without a thread: the mask is as it was.
    return core::Fail(core::SystemMessage("watch", "signals", e.code().value()));
  }
  return watch;
}

SignalWatch::~SignalWatch() {
  const uint64_t one = 1;
  (void)!::write(quit_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(signals_);
  ::close(quit_);
  ::pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void SignalWatch::Watch() {
  for (;;) {
    pollfd fds[2] = {{signals_, POLLIN, 0}, {quit_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      // Nothing left to wait with: the signals stay pending until the
      // destructor lets them through.
      return;
    }
    // A signal that came before the end is acted on.
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      if (::read(signals_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        End(static_cast<int>(info.ssi_signo));
      }
      continue;
    }
    if (fds[1].revents != 0) return;
  }
}

void SignalWatch::End(int signal) {
  // A further signal goes to this thread, the only one that lets it through,
  // and its default action ends the process at once.
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  ::sigemptyset(&fallback.sa_mask);
  for (const int s : kEnding) {
    if (::sigismember(&watched_, s) == 1) ::sigaction(s, &fallback, nullptr);
  }
  ::pthread_sigmask(SIG_UNBLOCK, &watched_, nullptr);
  const std::function<void()>* stop = nullptr;
  {
    core::MutexLock lock(mu_);
    signalled_ = true;
    stop = stop_;
  }
  // The Guard waits for the process to end, so `stop` stays alive; a stop
  // that fails (runs out of memory, say) still ends by the signal.
  if (stop != nullptr) {
    try {
      (*stop)();
    } catch (...) {
    }
  }
  ::raise(signal);
  // Not reached: the default action of the signal ends the process.
  std::_Exit(128 + signal);
}

SignalWatch::Guard::Guard(SignalWatch* watch, std::function<void()> stop) : watch_(watch), stop_(std::move(stop)) {
  if (watch_ == nullptr) return;
  core::MutexLock lock(watch_->mu_);
  watch_->stop_ = &stop_;
}

void SignalWatch::Guard::Release() {
  if (watch_ == nullptr) return;
  SignalWatch& watch = *std::exchange(watch_, nullptr);
  {
    core::MutexLock lock(watch.mu_);
    watch.stop_ = nullptr;
    if (!watch.signalled_) return;
  }
  // The watching thread runs the stop and then ends the process: the join
  // does not return.
  watch.thread_.join();
  std::_Exit(2);
}

}  // namespace korrin

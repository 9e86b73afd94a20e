#pragma once
// What the signals that ask korrin to end (SIGINT, SIGTERM, SIGHUP) do
// while its lookups may run statements on the server: they still end the
// process, by that signal, but only once the server has been told to stop
// those statements, as after a failure.

#include <signal.h>

#include <functional>
#include <memory>
#include <thread>

#include "lib/core/error.h"
#include "lib/core/mutex.h"

namespace korrin {

// Takes the signals that end a run on a thread of its own, so that what
// they do runs outside a signal handler.
//
// Start() blocks SIGINT, SIGTERM and SIGHUP in the calling thread, and
// every thread started after it inherits that, so a signal stays pending
// until the watching thread takes it (from a signalfd). That thread then
// - lets the three through to itself alone with their default action, so
//   that a second signal ends the process at once;
// - runs the stop of the Guard alive then, if there is one, to its end;
// - raises the signal again: the process ends by it, as it would have
//   without the watch (no exit status, nothing written).
// With no Guard alive the process so ends at once. A signal that was
// ignored when the process started (as nohup leaves SIGHUP) or blocked is
// left as it was, and not watched.
//
// Start it on the process's one thread, before any other thread starts, and
// destroy it on that thread. Neither copied nor moved.
class SignalWatch {
 public:
  class Guard;

  // Blocks the signals and starts the watching thread. Fails with "watch
  // signals: REASON" when it has no descriptor or thread for it; the
  // signals are then as they were.
  static core::Result<std::unique_ptr<SignalWatch>> Start();

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;
  // Ends the watching thread and gives the calling thread back the signal
  // mask it had before Start(), so that a signal that comes from then on,
  // or came and was not yet taken, ends the process as usual. No Guard may
  // be alive. Does not return once a signal has been taken: the process
  // ends by it.
  ~SignalWatch();

 private:
  SignalWatch(const sigset_t& watched, const sigset_t& before, int signals, int quit)
      : watched_(watched), before_(before), signals_(signals), quit_(quit) {}
  // The watching thread's body: waits for a signal or for the end.
  void Watch();
  // Acts on `signal`, taken from the signalfd; ends the process.
  [[noreturn]] void End(int signal);

  const sigset_t watched_;  // the signals taken: the three, but those ignored or blocked at the start
  const sigset_t before_;   // the starting thread's mask before Start()
  const int signals_;       // the signalfd of watched_
  const int quit_;          // an eventfd the destructor makes readable: the thread ends

  core::Mutex mu_;
  const std::function<void()>* stop_ GUARDED_BY(mu_) = nullptr;  // the live Guard's stop
  bool signalled_ GUARDED_BY(mu_) = false;                        // a signal was taken: the process ends
  std::thread thread_;
};

// While a Guard lives, a signal runs `stop` (on the watching thread) before
// it ends the process; mysql::Pool::Interrupt, say, which cuts short what
// runs on the pool and tells the server to stop it. `stop` must be safe to
// call from another thread while the Guard's own thread goes on.
//
// One Guard at a time for a watch, made, released and destroyed on one
// thread; the watch must outlive it, and `stop` may use only what outlives
// the Guard. Neither copied nor moved.
class SignalWatch::Guard {
 public:
  // Guards with `stop`; a null `watch` guards nothing.
  Guard(SignalWatch* watch, std::function<void()> stop);
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  ~Guard() { Release(); }

  // From now on a signal ends the process at once. Where one has come
  // already, its stop runs or has run, and this does not return: the
  // process ends by that signal once the stop is done (so what the stop
  // uses stays alive). Used again, does nothing.
  void Release();

 private:
  SignalWatch* watch_;
  const std::function<void()> stop_;
};

}  // namespace korrin

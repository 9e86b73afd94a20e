#pragma once
// A mutex and a condition variable whose locking clang checks at compile
// time (-Wthread-safety): state marked GUARDED_BY(mu_) may be touched only
// with mu_ held, and a function marked REQUIRES(mu_) only called with it
// held. Other compilers see plain std::mutex and std::condition_variable;
// the marks are then documentation.
//
// A Mutex is not recursive. Neither type may be copied or moved; both may
// be shared by any number of threads.

#include <condition_variable>
#include <mutex>

// Each mark is defined only where no other header has defined it already
// (another library's annotated mutex uses the same names for the same
// attributes), so that including both does not redefine a macro.
#ifndef KORRIN_THREAD_ANNOTATION
#if defined(__clang__)
#define KORRIN_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KORRIN_THREAD_ANNOTATION(x)
#endif
#endif

#ifndef CAPABILITY
#define CAPABILITY(x) KORRIN_THREAD_ANNOTATION(capability(x))
#endif
#ifndef SCOPED_CAPABILITY
#define SCOPED_CAPABILITY KORRIN_THREAD_ANNOTATION(scoped_lockable)
#endif
#ifndef GUARDED_BY
#define GUARDED_BY(x) KORRIN_THREAD_ANNOTATION(guarded_by(x))
#endif
#ifndef PT_GUARDED_BY
#define PT_GUARDED_BY(x) KORRIN_THREAD_ANNOTATION(pt_guarded_by(x))
#endif
#ifndef REQUIRES
#define REQUIRES(...) KORRIN_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#endif
#ifndef EXCLUDES
#define EXCLUDES(...) KORRIN_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#endif
#ifndef ACQUIRE
#define ACQUIRE(...) KORRIN_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#endif
#ifndef RELEASE
#define RELEASE(...) KORRIN_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#endif
#ifndef NO_THREAD_SAFETY_ANALYSIS
#define NO_THREAD_SAFETY_ANALYSIS KORRIN_THREAD_ANNOTATION(no_thread_safety_analysis)
#endif

namespace core {

class CondVar;

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void Lock() ACQUIRE() { mu_.lock(); }
  void Unlock() RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds a Mutex from construction to destruction; may let it go and take it
// again in between (Unlock, then Lock), for work that must not hold it.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.Lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.Unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void Unlock() RELEASE() {
    held_ = false;
    mu_.Unlock();
  }
  void Lock() ACQUIRE() {
    mu_.Lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

// Waits, with the mutex held, until another thread signals; may also wake
// without a signal, so a waiter checks its condition in a loop.
class CondVar {
 public:
  CondVar() = default;
  CondVar(const CondVar&) = delete;
  CondVar& operator=(const CondVar&) = delete;

  // Lets `mu` go while waiting and holds it again on return.
  void Wait(Mutex& mu) REQUIRES(mu) {
    std::unique_lock<std::mutex> lock(mu.mu_, std::adopt_lock);
    cv_.wait(lock);
    lock.release();
  }
  void Signal() { cv_.notify_one(); }
  void SignalAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace core

#include "cmd/korrin/lookup.h"

#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>
#include <utility>

#include "database/tessel/models/package.h"
#include "lib/core/mutex.h"
#include "lib/core/write.h"
#include "lib/sql/store.h"

namespace korrin {

core::Result<std::vector<std::string>> FindPackagePaths(sql::Executor& db, std::string_view name) {
  std::string pattern;
  pattern.reserve(name.size() + 2);
  pattern += '%';
  pattern += name;
  pattern += '%';

  // The records die with this store, so memory does not grow with the
  // number of names; only the paths are kept.
  sql::Store store;
  sql::Context ctx(store);
  auto packages = models::LocationsPackages
                      .Query({models::SelectFilterRegistry.LocationsPackages.CurrentPath.Like(std::move(pattern))})
                      .All(ctx, db);
  if (!packages) return core::Fail(packages.error());

  std::vector<std::string> paths;
  paths.reserve(packages->size());
  for (models::LocationsPackage* package : *packages) {
    if (package != nullptr) paths.push_back(std::move(package->CurrentPath));
  }
  return paths;
}

namespace {

// How far lookups may run ahead of the first name not yet printed, in
// names. It bounds the results held out of order (one slow name does not let
// the others pile up the rest of the list) while letting the other lookups
// go on past it.
constexpr std::size_t kLookAheadPerLookup = 16;

// The work shared by the lookup threads and the thread that prints: which
// name is next, and the results not yet printed, in a ring of slots. Shared
// by every thread of one LookUpAll; `db` and the names outlive it.
class Lookups {
 public:
  Lookups(const Connections& db, std::span<const std::string_view> names, std::size_t in_flight)
      : db_(db), names_(names), slots_(in_flight * kLookAheadPerLookup) {}

  // The body of a lookup thread: while a name is left, takes an executor,
  // then the next name, looks it up on the executor, hands the executor
  // back and leaves the result in its slot, and takes again at once. A
  // take still waiting (a login, say) holds no name, so the names left go
  // to the lookups whose executors are live.
  void Work() EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    for (;;) {
      while (!Over() && Ahead()) taken_.Wait(mu_);
      if (Over()) return;
      lock.Unlock();
      auto executor = db_.take();
      lock.Lock();
      // A failed take is the failure of the name it was for; it waits for
      // that name's slot like a lookup.
      while (!executor && !Over() && Ahead()) taken_.Wait(mu_);
      if (Over() || Ahead()) {
        // Not needed now: handed back, without the lock.
        lock.Unlock();
        if (executor) executor->reset();
        lock.Lock();
        continue;
      }
      const std::size_t i = next_++;
      lock.Unlock();
      core::Result<std::vector<std::string>> paths =
          executor ? FindPackagePaths(**executor, names_[i]) : core::Fail(executor.error());
      // Handed back before the result is left, so that the next take (this
      // lookup's own, say) can have it.
      if (executor) executor->reset();
      lock.Lock();
      if (!paths) first_failed_ = std::min(first_failed_, i);
      slots_[i % slots_.size()].emplace(std::move(paths));
      done_.SignalAll();
    }
  }

  // Waits for the result of name `i`, the first not yet taken, and takes it.
  core::Result<std::vector<std::string>> Take(std::size_t i) EXCLUDES(mu_) {
    core::MutexLock lock(mu_);
    auto& slot = slots_[i % slots_.size()];
    while (!slot.has_value()) done_.Wait(mu_);
    auto result = std::move(*slot);
    slot.reset();
    printed_ = i + 1;
    taken_.SignalAll();
    return result;
  }

  // Lets no thread take another name.
  void Stop() EXCLUDES(mu_) {
    {
      core::MutexLock lock(mu_);
      stop_ = true;
    }
    taken_.SignalAll();
  }

 private:
  // Whether no further name is to be taken: the run stops, every name is
  // taken, or one before the next has failed (nothing past it is needed).
  bool Over() const REQUIRES(mu_) { return stop_ || next_ >= names_.size() || next_ > first_failed_; }
  // Whether the next name is as far ahead of the first not yet printed as
  // the lookups may run.
  bool Ahead() const REQUIRES(mu_) { return next_ >= printed_ + slots_.size(); }

  const Connections& db_;                          // takes from every lookup thread at once
  const std::span<const std::string_view> names_;  // read-only while the threads run

  core::Mutex mu_;
  core::CondVar taken_;  // a slot was emptied, or the run stops
  core::CondVar done_;   // a slot was filled
  std::vector<std::optional<core::Result<std::vector<std::string>>>> slots_ GUARDED_BY(mu_);
  std::size_t next_ GUARDED_BY(mu_) = 0;     // the next name to look up
  std::size_t printed_ GUARDED_BY(mu_) = 0;  // names taken by the printing thread
  std::size_t first_failed_ GUARDED_BY(mu_) = static_cast<std::size_t>(-1);
  bool stop_ GUARDED_BY(mu_) = false;
};

}  // namespace

core::Result<Matches> LookUpAll(const Connections& db, std::span<const std::string_view> names, std::size_t in_flight) {
  in_flight = std::clamp<std::size_t>(in_flight, 1, std::max<std::size_t>(names.size(), 1));
  Lookups lookups(db, names, in_flight);
  Matches matches;
  std::optional<core::Error> failure;
  {
    std::vector<std::jthread> threads;
    threads.reserve(in_flight);
    for (std::size_t t = 0; t < in_flight && t < names.size(); ++t) threads.emplace_back([&] { lookups.Work(); });

    std::string line;
    for (std::size_t i = 0; i < names.size(); ++i) {
      auto paths = lookups.Take(i);
      if (!paths) {
        failure = paths.error();
        break;
      }
      for (const std::string& path : *paths) {
        line.assign("AIP Found: ").append(path).push_back('\n');
        (void)core::WriteAll(STDOUT_FILENO, line);  // printing is best effort
      }
      matches.AddRow(*paths);
    }
    lookups.Stop();
    // Lookups still running belong to later names: cut them short rather
    // than wait for their scans or logins. Without a failure every name is
    // done, and only takes may still wait (a login that no name needs any
    // more): they are given up. The threads then end at once.
    if (failure) {
      db.interrupt();
    } else {
      db.abandon();
    }
  }
  if (failure) return core::Fail(*failure);
  return matches;
}

}  // namespace korrin

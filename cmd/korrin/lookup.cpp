#include "cmd/korrin/lookup.h"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "database/tessel/models/package.h"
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
// name is next, and the results not yet printed, in a ring of slots.
class Lookups {
 public:
  Lookups(mysql::Pool& db, std::span<const std::string_view> names, std::size_t in_flight)
      : db_(db), names_(names), slots_(in_flight * kLookAheadPerLookup) {}

  // The body of a lookup thread: takes the next name while any is left,
  // looks it up, and leaves the result in its slot.
  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      taken_.wait(lock, [&] { return stop_ || next_ >= names_.size() || next_ < printed_ + slots_.size(); });
      // Past a failed name nothing is needed any more.
      if (stop_ || next_ >= names_.size() || next_ > first_failed_) return;
      const std::size_t i = next_++;
      lock.unlock();
      auto paths = FindPackagePaths(db_, names_[i]);
      lock.lock();
      if (!paths) first_failed_ = std::min(first_failed_, i);
      slots_[i % slots_.size()].emplace(std::move(paths));
      done_.notify_all();
    }
  }

  // Waits for the result of name `i`, the first not yet taken, and takes it.
  core::Result<std::vector<std::string>> Take(std::size_t i) {
    std::unique_lock lock(mu_);
    auto& slot = slots_[i % slots_.size()];
    done_.wait(lock, [&] { return slot.has_value(); });
    auto result = std::move(*slot);
    slot.reset();
    printed_ = i + 1;
    taken_.notify_all();
    return result;
  }

  // Lets no thread take another name.
  void Stop() {
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    taken_.notify_all();
  }

 private:
  mysql::Pool& db_;
  const std::span<const std::string_view> names_;

  std::mutex mu_;
  std::condition_variable taken_;  // a slot was emptied, or the run stops
  std::condition_variable done_;   // a slot was filled
  std::vector<std::optional<core::Result<std::vector<std::string>>>> slots_;
  std::size_t next_ = 0;     // the next name to look up
  std::size_t printed_ = 0;  // names taken by the printing thread
  std::size_t first_failed_ = static_cast<std::size_t>(-1);
  bool stop_ = false;
};

}  // namespace

core::Result<Matches> LookUpAll(mysql::Pool& db, std::span<const std::string_view> names, std::size_t in_flight) {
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
    // than wait for their scans. The threads then end at once.
    if (failure) db.Interrupt();
  }
  if (failure) return core::Fail(*failure);
  return matches;
}

}  // namespace korrin

// LookUpAll without a server: its lookups run on the shared fake executor,
// which holds, releases, fails or interrupts the lookup of a chosen name, so
// each case sets the order in which lookups end and what standard output
// must show by then.

#include "cmd/korrin/lookup.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/core/mutex.h"
#include "tests/support/fake_executor.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace korrin {
namespace {

using testsupport::FakeExecutor;
using testsupport::WaitFor;

// The LIKE pattern the lookup of `name` binds.
std::string PatternOf(std::string_view name) { return "%" + std::string(name) + "%"; }

// The stored paths of name "nK": K % 3 of them, so some names match nothing.
std::vector<std::string> PathsOf(std::string_view name) {
  std::vector<std::string> paths;
  for (int j = 0; j < (name.back() - '0') % 3; ++j) paths.push_back("/store/" + std::string(name) + "/" + std::to_string(j));
  return paths;
}

// What standard output shows for `names`, looked up one after another.
std::string LinesOf(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    for (const std::string& path : PathsOf(name)) out += "AIP Found: " + path + "\n";
  }
  return out;
}

// The package table as the lookups see it: a select answers with PathsOf
// the name in its pattern. Keeps no state, so any number of threads may ask.
class Catalogue final : public sql::Executor {
 public:
  core::Result<sql::Rows> Query(const sql::Context&, std::string_view, std::span<const values::Value> args) override {
    const std::string& pattern = std::get<std::string>(args.front());
    sql::Rows rows;
    rows.columns = {"current_path"};
    for (std::string& path : PathsOf(pattern.substr(1, pattern.size() - 2))) rows.rows.push_back({std::move(path)});
    return rows;
  }
  core::Result<sql::ExecResult> Exec(const sql::Context&, std::string_view, std::span<const values::Value>) override {
    return core::Fail("no exec expected");
  }
};

// The executors the lookups take: each one hands its statements on to
// `db`. The takes numbered in `held` (counting from 1) wait, as a login to
// a server that does not answer does, until Let() or Interrupt() (then
// they fail, as does every take after it). Safe for the lookup threads and
// the test's at once.
class Takes {
 public:
  Takes(sql::Executor& db, std::vector<int> held) : db_(db), held_(std::move(held)) {}

  core::Result<std::unique_ptr<sql::Executor>> Take() {
    core::MutexLock lock(mu_);
    if (std::ranges::find(held_, ++takes_) != held_.end()) {
      ++waiting_;
      while (!let_ && !interrupted_) changed_.Wait(mu_);
      --waiting_;
    }
    if (interrupted_) return core::Fail("take interrupted");
    return std::make_unique<Borrowed>(db_);
  }
  // The takes waiting now.
  std::size_t Waiting() {
    core::MutexLock lock(mu_);
    return waiting_;
  }
  void Let() {
    {
      core::MutexLock lock(mu_);
      let_ = true;
    }
    changed_.SignalAll();
  }
  void Interrupt() {
    {
      core::MutexLock lock(mu_);
      interrupted_ = true;
    }
    changed_.SignalAll();
  }

 private:
  // Hands every call on to another executor.
  class Borrowed final : public sql::Executor {
   public:
    explicit Borrowed(sql::Executor& to) : to_(to) {}
    core::Result<sql::Rows> Query(const sql::Context& ctx, std::string_view sql,
                                  std::span<const values::Value> args) override {
      return to_.Query(ctx, sql, args);
    }
    core::Result<sql::ExecResult> Exec(const sql::Context& ctx, std::string_view sql,
                                       std::span<const values::Value> args) override {
      return to_.Exec(ctx, sql, args);
    }

   private:
    sql::Executor& to_;
  };

  sql::Executor& db_;
  const std::vector<int> held_;
  core::Mutex mu_;
  core::CondVar changed_;
  int takes_ GUARDED_BY(mu_) = 0;
  std::size_t waiting_ GUARDED_BY(mu_) = 0;
  bool let_ GUARDED_BY(mu_) = false;
  bool interrupted_ GUARDED_BY(mu_) = false;
};

// Standard output goes to a file of the test's own while this lives; its
// bytes are Finish()'s. Nothing else may print meanwhile (a failed
// assertion would land in the file), so the checks come after.
class CapturedOutput {
 public:
  CapturedOutput() {
    std::fflush(stdout);
    kept_ = ::dup(STDOUT_FILENO);
    std::FILE* file = std::fopen(path().c_str(), "w");
    if (file != nullptr) {
      ::dup2(::fileno(file), STDOUT_FILENO);
      std::fclose(file);
    }
  }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  ~CapturedOutput() { Finish(); }

  std::string Finish() {
    if (kept_ >= 0) {
      ::dup2(kept_, STDOUT_FILENO);
      ::close(kept_);
      kept_ = -1;
    }
    return testsupport::ReadAll(path());
  }

 private:
  std::filesystem::path path() const { return dir_.path() / "stdout"; }
  testsupport::TempDir dir_{"korrin-lookup."};
  int kept_ = -1;
};

// What the test does while LookUpAll runs, one step after another.
struct Step {
  enum Kind {
    kHeld,       // waits until the name's lookup is held
    kDone,       // waits until the name's lookup has returned
    kRelease,    // waits until it is held, lets it go on and waits until it has returned
    kInterrupt,  // interrupts the executor
    kTakesHeld,  // waits until every held take waits
    kLetTakes,   // lets the held takes go on
  } kind;
  std::string name;
};

struct Case {
  const char* what = "";
  std::vector<std::string> names = {};
  std::size_t in_flight = 1;
  std::vector<std::string> held = {};     // names whose lookups wait for a step
  std::vector<std::string> failing = {};  // names whose lookups fail with "NAME refused"
  std::vector<int> held_takes = {};       // the takes that wait for a step (from 1)
  std::vector<Step> steps = {};
  std::vector<std::string> printed = {};  // the names whose lines standard output shows, in order
  std::string error = {};                 // the run's failure, or "" for none
};

TEST(LookUpAll, PrintsInListOrderAndReportsTheFirstFailureAtOnce) {
  const std::vector<std::string> four = {"n0", "n1", "n2", "n4"};
  const std::vector<Case> cases = {
      {.what = "one lookup at a time",
       .names = {"n0", "n1", "n2", "n4", "n5", "n1"},
       .in_flight = 1,
       .printed = {"n0", "n1", "n2", "n4", "n5", "n1"}},
      {.what = "lookups ending in reverse order still print in list order",
       .names = four,
       .in_flight = 4,
       .held = four,
       .steps = {{Step::kRelease, "n4"}, {Step::kRelease, "n2"}, {Step::kRelease, "n1"}, {Step::kRelease, "n0"}},
       .printed = four},
      {.what = "the first failure ends the run while a later lookup is held",
       .names = {"n0", "n1", "n2", "n4", "n5"},
       .in_flight = 4,
       .held = {"n1", "n2"},
       .failing = {"n1"},
       .steps = {{Step::kHeld, "n2"}, {Step::kRelease, "n1"}},
       .printed = {"n0"},
       .error = "n1 refused"},
      {.what = "a later failure waits for the earlier names' lines",
       .names = four,
       .in_flight = 2,
       .held = {"n1"},
       .failing = {"n2"},
       .steps = {{Step::kDone, "n2"}, {Step::kRelease, "n1"}},
       .printed = {"n0", "n1"},
       .error = "n2 refused"},
      {.what = "the first failure in list order wins over one that came earlier",
       .names = four,
       .in_flight = 4,
       .held = {"n1"},
       .failing = {"n1", "n4"},
       .steps = {{Step::kDone, "n4"}, {Step::kRelease, "n1"}},
       .printed = {"n0"},
       .error = "n1 refused"},
      {.what = "a lookup waiting for its connection holds no name: the others take them in order",
       .names = {"n0", "n1", "n2", "n4", "n5"},
       .in_flight = 2,
       .held = {"n4"},
       .held_takes = {1},
       .steps = {{Step::kTakesHeld, ""},
                 {Step::kHeld, "n4"},
                 {Step::kLetTakes, ""},
                 {Step::kDone, "n5"},
                 {Step::kRelease, "n4"}},
       .printed = {"n0", "n1", "n2", "n4", "n5"}},
      {.what = "the one live executor does every name left while the other takes never return",
       .names = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"},
       .in_flight = 4,
       .held = {"n0"},
       .held_takes = {2, 3, 4},
       .steps = {{Step::kTakesHeld, ""}, {Step::kRelease, "n0"}},
       .printed = {"n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"}},
      {.what = "a failure ends the run while a lookup waits for its connection",
       .names = four,
       .in_flight = 3,
       .held = {"n0"},
       .failing = {"n0"},
       .held_takes = {1},
       .steps = {{Step::kTakesHeld, ""}, {Step::kRelease, "n0"}},
       .printed = {},
       .error = "n0 refused"},
      {.what = "an interrupt ends a held lookup",
       .names = {"n0", "n1", "n2"},
       .in_flight = 2,
       .held = {"n1"},
       .steps = {{Step::kHeld, "n1"}, {Step::kInterrupt, ""}},
       .printed = {"n0"},
       .error = "fake executor interrupted"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Catalogue catalogue;
    FakeExecutor db(catalogue);
    Takes takes(db, c.held_takes);
    for (const std::string& name : c.held) db.Hold(PatternOf(name));
    for (const std::string& name : c.failing) db.FailOn(PatternOf(name), name + " refused");
    const std::vector<std::string_view> names(c.names.begin(), c.names.end());
    const auto asked = [&](const std::string& name) {
      for (const FakeExecutor::Statement& s : db.statements()) {
        if (std::get<std::string>(s.args.at(0)) == PatternOf(name)) return true;
      }
      return false;
    };

    std::atomic<int> interrupts = 0, abandons = 0;
    std::vector<std::string> steps_missed;
    bool returned = false;
    core::Result<Matches> result = core::Fail("not run");
    std::string out;
    {
      CapturedOutput captured;
      auto run = std::async(std::launch::async, [&] {
        return LookUpAll({.take = [&] { return takes.Take(); },
                          .interrupt =
                              [&] {
                                ++interrupts;
                                takes.Interrupt();
                                db.Interrupt();
                              },
                          .abandon =
                              [&] {
                                ++abandons;
                                takes.Interrupt();
                              }},
                         names, c.in_flight);
      });
      for (const Step& step : c.steps) {
        const std::string pattern = PatternOf(step.name);
        bool came = true;
        switch (step.kind) {
          case Step::kHeld: came = WaitFor([&] { return db.Running(pattern) == 1; }); break;
          case Step::kDone: came = WaitFor([&] { return asked(step.name) && db.Running(pattern) == 0; }); break;
          case Step::kRelease:
            came = WaitFor([&] { return db.Running(pattern) == 1; });
            db.Release(pattern);
            came = came && WaitFor([&] { return db.Running(pattern) == 0; });
            break;
          case Step::kInterrupt: db.Interrupt(); break;
          case Step::kTakesHeld: came = WaitFor([&] { return takes.Waiting() == c.held_takes.size(); }); break;
          case Step::kLetTakes: takes.Let(); break;
        }
        if (!came) steps_missed.push_back(step.name);
      }
      returned = run.wait_for(testsupport::kPatience) == std::future_status::ready;
      // A run that does not return by itself is let go, to be reported.
      if (!returned) {
        takes.Interrupt();
        db.Interrupt();
      }
      result = run.get();
      out = captured.Finish();
    }

    EXPECT_EQ(steps_missed, std::vector<std::string>{});
    EXPECT_TRUE(returned) << "LookUpAll did not return";
    EXPECT_EQ(out, LinesOf(c.printed));
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().message();
      EXPECT_EQ(interrupts, 0);
      EXPECT_EQ(abandons, 1);
      ASSERT_EQ(result->rows(), c.names.size());
      for (std::size_t i = 0; i < c.names.size(); ++i) {
        const auto paths = result->Paths(i);
        EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.end()), PathsOf(c.names[i])) << c.names[i];
      }
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error().message(), c.error);
      EXPECT_EQ(interrupts, 1);
      EXPECT_EQ(abandons, 0);
    }
  }
}

}  // namespace
}  // namespace korrin

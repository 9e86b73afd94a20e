#pragma once
// A test fixture for the programs run as processes: a program of the build
// tree (KORRIN_BUILD_DIR, as CTest sets it) in the "work" directory of a
// temporary directory of the test's own. The rest of that directory is for
// what the test sets up beside the program (a stand-in's files, say); all
// of it is removed when the test ends.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace testsupport {

class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("KORRIN_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "KORRIN_BUILD_DIR is not set (run the tests through CTest)";
    build_ = build;
    ASSERT_FALSE(tmp_.path().empty()) << "cannot make a temporary directory";
    work_ = tmp_.path() / "work";
    std::filesystem::create_directory(work_);
  }

  // The program `name` of the build tree (cmd/<name>/<name>).
  std::filesystem::path ProgramPath(std::string_view name) const { return build_ / "cmd" / name / name; }

  // A command that runs the program `name` in the work directory, named so,
  // with `args` and `env` changes.
  Command Program(std::string_view name, std::vector<std::string> args = {},
                  std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) const {
    return {.executable = ProgramPath(name).string(),
            .args = std::move(args),
            .argv0 = std::string(name),
            .cwd = work_.string(),
            .env = std::move(env)};
  }

  // Runs `command` to its end. One that cannot be started is a test
  // failure, and gives an empty result.
  ProcessResult Run(const Command& command) const {
    auto r = testsupport::Run(command);
    EXPECT_TRUE(r) << r.error().message();
    return r ? *r : ProcessResult{};
  }

  // A file in the work directory.
  std::filesystem::path File(std::string_view name) const { return work_ / name; }

  std::filesystem::path build_;
  TempDir tmp_{TempPrefix()};
  std::filesystem::path work_;  // the programs' working directory, in tmp_

 private:
  // The test suite's name, so that a directory left behind names its suite.
  static std::string TempPrefix() {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return (test != nullptr ? std::string(test->test_suite_name()) : std::string("program-test")) + ".";
  }
};

}  // namespace testsupport

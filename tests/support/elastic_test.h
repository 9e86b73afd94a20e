#pragma once
// A test fixture for the elastic program run as a process against the
// search stand-in: the program from the build tree (KORRIN_BUILD_DIR, as
// CTest sets it), a directory of the test's own whose "work" directory the
// program runs in, and a stand-in started by the test and stopped with it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/search_standin.h"

namespace testsupport {

class ElasticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("KORRIN_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "KORRIN_BUILD_DIR is not set (run the tests through CTest)";
    elastic_ = std::filesystem::path(build) / "cmd" / "elastic" / "elastic";
    ASSERT_TRUE(std::filesystem::exists(elastic_)) << elastic_;
    ASSERT_FALSE(tmp_.path().empty()) << "cannot make a temporary directory";
    work_ = tmp_.path() / "work";
    std::filesystem::create_directory(work_);
  }

  void TearDown() override { service_.reset(); }

  // Starts the stand-in (in place of one started before) with `documents`
  // and a connections mode; see SearchStandin::Start.
  void StartService(const nlohmann::json& documents = nlohmann::json::array(), const std::string& connections = "keep") {
    service_.reset();
    auto started = SearchStandin::Start(tmp_.path(), documents, connections);
    ASSERT_TRUE(started.has_value()) << started.error().message();
    service_.emplace(std::move(*started));
    url_ = service_->url();
  }

  // Replaces the stand-in's further canned answers (name to answer) and
  // forgets the requests logged so far.
  void SetAnswers(const nlohmann::json& answers) { service_->SetAnswers(answers); }

  // The requests the stand-in got so far.
  std::vector<SearchStandin::Request> Requests() const { return service_->Requests(); }

  // Runs elastic in the working directory with `args` and `env` changes.
  ProcessResult Elastic(std::vector<std::string> args,
                        std::vector<std::pair<std::string, std::optional<std::string>>> env = {}) {
    auto result = testsupport::Run({.executable = elastic_.string(), .args = std::move(args), .argv0 = "elastic",
                                    .cwd = work_.string(), .env = std::move(env)});
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result.value_or(ProcessResult{});
  }

  // The result file the run left, and whether there is one.
  std::string Results() const { return ReadAll(work_ / "aip_names.txt"); }
  bool HasResults() const { return std::filesystem::exists(work_ / "aip_names.txt"); }

  std::filesystem::path elastic_;
  TempDir tmp_{"elastic-test-"};
  std::filesystem::path work_;  // the program's working directory, in tmp_
  std::optional<SearchStandin> service_;
  std::string url_;  // the stand-in's, once started
};

}  // namespace testsupport

#pragma once
// A test fixture for the elastic program run as a process against the
// search stand-in: a program test (program_test.h: the program from the
// build tree, run in the "work" directory of a directory of the test's own)
// and a stand-in started by the test, its files beside "work", stopped with
// it.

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
#include "tests/support/program_test.h"
#include "tests/support/search_standin.h"

namespace testsupport {

class ElasticTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    if (HasFatalFailure()) return;
    elastic_ = ProgramPath("elastic");
    ASSERT_TRUE(std::filesystem::exists(elastic_)) << elastic_;
  }

  void TearDown() override { service_.reset(); }

  // Starts the stand-in (in place of one started before) with `documents`,
  // a connections mode and the loopback address it listens on; see
  // SearchStandin::Start.
  void StartService(const nlohmann::json& documents = nlohmann::json::array(), const std::string& connections = "keep",
                    const std::string& host = "127.0.0.1") {
    service_.reset();
    auto started = SearchStandin::Start(tmp_.path(), documents, connections, host);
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
    return Run(Program("elastic", std::move(args), std::move(env)));
  }

  // The result file the run left, and whether there is one.
  std::string Results() const { return ReadAll(work_ / "aip_names.txt"); }
  bool HasResults() const { return std::filesystem::exists(work_ / "aip_names.txt"); }

  std::filesystem::path elastic_;
  std::optional<SearchStandin> service_;
  std::string url_;  // the stand-in's, once started
};

}  // namespace testsupport

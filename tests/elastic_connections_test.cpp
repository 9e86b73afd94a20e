// Runs the real `elastic` program against the search stand-in when the
// service treats its connections the way proxies and busy services do
// (kept-alive connections closed or reset under it), when it redirects, and
// when an answer's header is over the client's limit.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::ReadAll;
using testsupport::WriteAll;

// One request as the stand-in logged it.
struct Request {
  int connection = 0;
  std::string path;
  std::string body;
  bool dropped = false;  // it got no answer: the stand-in closed or reset the connection
};

std::string Body(std::string_view name) { return R"({"query":{"term":{"name.raw":")" + std::string(name) + "\"}}}"; }

class ElasticConnectionsTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* build = std::getenv("KORRIN_BUILD_DIR");
    ASSERT_NE(build, nullptr) << "KORRIN_BUILD_DIR is not set (run the tests through CTest)";
    elastic_ = fs::path(build) / "cmd" / "elastic" / "elastic";
    ASSERT_TRUE(fs::exists(elastic_)) << elastic_;
    std::string pattern = (fs::temp_directory_path() / "elastic-connections-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    work_ = root_ / "work";
    fs::create_directory(work_);
  }

  void TearDown() override {
    service_.reset();
    fs::remove_all(root_);
  }

  // Starts the stand-in with `documents` and what it does with its
  // connections (its --connections mode).
  void StartService(const json& documents, const std::string& connections = "keep") {
    service_.reset();
    WriteAll(root_ / "documents.json", documents.dump());
    fs::remove(root_ / "requests.jsonl");
    auto started = testsupport::Background::Start(
        {.executable = std::string(KORRIN_SOURCE_DIR) + "/scripts/services/search-standin",
         .args = {(root_ / "documents.json").string(), "--log", (root_ / "requests.jsonl").string(),
                  "--control", (root_ / "control.json").string(), "--connections", connections}});
    ASSERT_TRUE(started.has_value()) << started.error().message();
    service_.emplace(std::move(*started));
    auto port = service_->ReadLine();
    ASSERT_TRUE(port.has_value()) << port.error().message();
    url_ = "http://127.0.0.1:" + *port;
  }

  // Replaces the stand-in's further canned answers (name to answer) and
  // forgets the requests logged so far.
  void SetAnswers(const json& answers) {
    WriteAll(root_ / "control.json", answers.dump());
    fs::remove(root_ / "requests.jsonl");
  }

  // Writes `list` as aips.csv and runs elastic against `address` (the
  // stand-in's by default).
  ProcessResult ElasticWithList(std::string_view list, std::optional<std::string> address = std::nullopt) {
    WriteAll(work_ / "aips.csv", list);
    auto result = testsupport::Run({.executable = elastic_.string(),
                                    .args = {"-elastic", address.value_or(url_)},
                                    .argv0 = "elastic",
                                    .cwd = work_.string()});
    EXPECT_TRUE(result.has_value()) << result.error().message();
    return result.value_or(ProcessResult{});
  }

  std::vector<Request> Requests() const {
    std::vector<Request> out;
    std::ifstream in(root_ / "requests.jsonl");
    for (std::string line; std::getline(in, line);) {
      const json entry = json::parse(line);
      out.push_back({.connection = entry.at("connection").get<int>(),
                     .path = entry.at("path").get<std::string>(),
                     .body = entry.at("body").get<std::string>(),
                     .dropped = entry.at("dropped").get<bool>()});
    }
    return out;
  }

  std::string Results() const { return ReadAll(work_ / "aip_names.txt"); }

  fs::path elastic_;
  fs::path root_;
  fs::path work_;
  std::optional<testsupport::Background> service_;
  std::string url_;
};

// A long run: names aip-00000 ... of which every other one is in the index,
// and what a run on a well-behaved service prints and records for them.
struct LongRun {
  json documents = {{"documents", json::array()}};
  std::string list;
  std::string out;
  std::string results;

  explicit LongRun(int names) {
    for (int i = 0; i < names; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "aip-%05d", i);
      list += std::string(name) + ",x\n";
      if (i % 2 != 0) continue;
      documents["documents"].push_back({{"name", name}});
      out += "AIP Found: " + std::string(name) + "\n";
      results += std::string(name) + "\n";
    }
  }
};

TEST_F(ElasticConnectionsTest, EveryRequestThatGotNoAnswerOnAKeptAliveConnectionIsSentAgain) {
  const LongRun run(3000);
  struct Case {
    std::string connections;
    bool every_other_dropped;  // the mode drops a request of every connection, so a run has many drops
  };
  const Case cases[] = {
      {"close-after-answer", false},
      {"drop-second", true},
      {"reset-second", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connections);
    StartService(run.documents, c.connections);
    const ProcessResult r = ElasticWithList(run.list);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, run.out);
    EXPECT_EQ(Results(), run.results);
    const std::vector<Request> requests = Requests();
    std::size_t dropped = 0;
    std::set<int> connections;
    for (const Request& q : requests) {
      dropped += q.dropped ? 1 : 0;
      connections.insert(q.connection);
    }
    EXPECT_EQ(requests.size() - dropped, 3000u) << "each name is answered once";
    EXPECT_GT(connections.size(), 100u) << "the service ended the connections under the client";
    if (c.every_other_dropped) {
      EXPECT_GE(dropped, 2999u);
    }
  }
}

TEST_F(ElasticConnectionsTest, RequestWithoutAnAnswerOnAFreshConnectionFails) {
  // Every second request of a connection is dropped, and "slam" on every
  // connection: after many resends the run gets to "slam", which is sent
  // once more on a fresh connection and then fails.
  const LongRun run(40);
  json documents = run.documents;
  documents["answers"] = {{"slam", {{"close", true}}}};
  StartService(documents, "drop-second");
  const ProcessResult r = ElasticWithList(run.list + "slam,x\nlater,x\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, run.out);
  EXPECT_EQ(r.err, "panic: Get \"" + url_ + "/aips/_search\": Empty reply from server\n");
  EXPECT_EQ(Results(), run.results);
  std::vector<int> slams;
  for (const Request& q : Requests()) {
    EXPECT_NE(q.body, Body("later"));
    if (q.body == Body("slam")) slams.push_back(q.connection);
  }
  ASSERT_EQ(slams.size(), 2u) << "sent on the kept-alive connection, then once on a fresh one";
  EXPECT_NE(slams[0], slams[1]);
}

TEST_F(ElasticConnectionsTest, RedirectsThatWouldDropTheSearchAreRefused) {
  // With its body dropped, the search would match every document.
  const json documents = {{"documents", {{{"name", "abc"}}, {{"name", "moved"}}, {{"name", "later"}}}}};
  struct Case {
    int status;
    std::string location;  // "URL" stands for the stand-in's address, "URL-host" for its host and port
    bool followed;
    std::string shown;  // the new location in the message; "BASE" stands for the address elastic was given, shown
  };
  const Case cases[] = {
      {301, "/v2/aips/_search", false, "BASE/v2/aips/_search"},
      {302, "v2/_search", false, "BASE/aips/v2/_search"},
      {303, "http://op:hunter2@URL-host/v2/aips/_search?x=1", false, "http://op:xxxxx@URL-host/v2/aips/_search?x=1"},
      {307, "/v2/aips/_search", true, ""},
      {308, "URL/v2/aips/_search", true, ""},
  };
  StartService(documents);
  const std::string host = url_.substr(std::string("http://").size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"URL-host", host},
                                     {"URL", url_},
                                     {"BASE", "http://op:xxxxx@" + host}}) {
        for (auto at = text.find(from); at != text.npos; at = text.find(from, at + to.size())) {
          text.replace(at, from.size(), to);
        }
      }
      return text;
    };
    SetAnswers({{"moved",
                 {{"path", "/aips/_search"},
                  {"status", c.status},
                  {"headers", {{"Location", fill(c.location)}}},
                  {"body", ""}}}});
    const ProcessResult r = ElasticWithList("abc\nmoved\nlater\n", "http://op:hunter2@" + host);
    EXPECT_THAT(r.out, Not(HasSubstr("more than one match")));
    EXPECT_THAT(r.err, Not(HasSubstr("hunter2")));
    const std::vector<Request> requests = Requests();
    if (c.followed) {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: moved\nAIP Found: later\n");
      EXPECT_EQ(Results(), "abc\nmoved\nlater\n");
      ASSERT_EQ(requests.size(), 4u);
      EXPECT_EQ(requests[2].path, "/v2/aips/_search");
      EXPECT_EQ(requests[2].body, Body("moved"));
      continue;
    }
    const std::string shown = fill(c.shown);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "AIP Found: abc\n");
    EXPECT_EQ(r.err, "panic: Get \"http://op:xxxxx@" + host + "/aips/_search\": refused the redirect " +
                         std::to_string(c.status) + " " +
                         (c.status == 301 ? "Moved Permanently" : c.status == 302 ? "Found" : "See Other") +
                         " to \"" + shown + "\": following it would send the request again without its body\n");
    EXPECT_EQ(Results(), "abc\n");
    ASSERT_EQ(requests.size(), 2u) << "the redirect is not followed and no later name is asked";
    EXPECT_EQ(requests[1].body, Body("moved"));
  }
}

TEST_F(ElasticConnectionsTest, AnswerHeaderLineOverTheClientsLimitSaysSo) {
  // The library holds a header line, its line end and a terminating zero
  // byte in 102,400 bytes.
  const std::string name = "X-Long";
  const std::size_t longest = 102400 - 1 - name.size() - std::string(": \r\n").size();
  const json documents = {{"documents", {{{"name", "abc"}}, {{"name", "fits"}}}},
                          {"answers",
                           {{"fits", {{"hits", 0}, {"headers", {{name, std::string(longest, 'a')}}}}},
                            {"long", {{"headers", {{name, std::string(longest + 1, 'a')}}}}}}}};
  StartService(documents);
  const ProcessResult fits = ElasticWithList("abc\nfits\n");
  EXPECT_EQ(fits.exit_status, 0) << fits.err;
  EXPECT_EQ(fits.out, "AIP Found: abc\n");

  const ProcessResult r = ElasticWithList("abc\nlong\nlater\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_EQ(r.err, "panic: Get \"" + url_ +
                       "/aips/_search\": an answer header line is over the HTTP client's limit of 102400 bytes\n");
  EXPECT_EQ(Results(), "abc\n");
}

}  // namespace

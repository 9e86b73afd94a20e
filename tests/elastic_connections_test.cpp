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
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/listener.h"
#include "tests/support/process.h"
#include "tests/support/elastic_test.h"
#include "tests/support/search_standin.h"
#include "tests/support/wait.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::HasSubstr;
using testing::Not;
using testsupport::ProcessResult;
using testsupport::ReadAll;
using testsupport::WriteAll;
using Request = testsupport::SearchStandin::Request;

std::string Body(std::string_view name) { return R"({"query":{"term":{"name.raw":")" + std::string(name) + "\"}}}"; }

class ElasticConnectionsTest : public testsupport::ElasticTest {
 protected:
  // Writes `list` as aips.csv and runs elastic against `address` (the
  // stand-in's by default).
  ProcessResult ElasticWithList(std::string_view list, std::optional<std::string> address = std::nullopt) {
    WriteAll(work_ / "aips.csv", list);
    return Elastic({"-elastic", address.value_or(url_)});
  }
};

// A long run: names aip-00000 ... (each followed by `suffix`) of which every
// other one is in the index, and what a run on a well-behaved service
// prints and records for them.
struct LongRun {
  json documents = {{"documents", json::array()}};
  std::string list;
  std::string out;
  std::string results;

  explicit LongRun(int names, std::string_view suffix = "") {
    for (int i = 0; i < names; ++i) {
      char number[16];
      std::snprintf(number, sizeof number, "aip-%05d", i);
      const std::string name = number + std::string(suffix);
      list += name + ",x\n";
      if (i % 2 != 0) continue;
      documents["documents"].push_back({{"name", name}});
      out += "AIP Found: " + name + "\n";
      results += name + "\n";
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

// Standard output's reader waits until the stand-in has sent its
// unrequested answer to the connection elastic left idle while blocked on
// the full pipe: a 408 with a close, as front ends send at their keep-alive
// time-out, or a whole answer, with the connection left open. Neither is
// taken for the next name's answer: the run is the undisturbed one, and
// every name is asked once, in order.
TEST_F(ElasticConnectionsTest, AnswerWaitingOnAnIdleConnectionIsNeverTakenForTheNext) {
  // About 120 kB of output: more than a pipe holds.
  const LongRun run(3000, std::string(60, '-'));
  std::vector<std::string> bodies;
  for (int i = 0; i < 3000; ++i) {
    char number[16];
    std::snprintf(number, sizeof number, "aip-%05d", i);
    bodies.push_back(Body(number + std::string(60, '-')));
  }
  for (const std::string mode : {"408-when-idle", "stray-when-idle"}) {
    SCOPED_TRACE(mode);
    StartService(run.documents, mode);
    WriteAll(work_ / "aips.csv", run.list);
    std::filesystem::remove(work_ / "go");
    const testsupport::Command piped = {
        .executable = "bash",
        .args = {"-c",
                 "\"$0\" \"$@\" | { until [ -e go ]; do sleep 0.05; done; exec cat; }; exit \"${PIPESTATUS[0]}\"",
                 elastic_.string(), "-elastic", url_},
        .argv0 = "bash",
        .cwd = work_.string()};
    auto running = std::async(std::launch::async, [&] { return testsupport::Run(piped); });
    EXPECT_TRUE(testsupport::WaitFor([&] { return service_->IdleAnswers() == 1; }))
        << "the stand-in sent nothing to an idle connection";
    WriteAll(work_ / "go", "");
    const auto r = running.get();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(r->out, run.out);
    EXPECT_EQ(Results(), run.results);
    const std::vector<Request> requests = Requests();
    std::vector<std::string> asked;
    for (const Request& q : requests) asked.push_back(q.body);
    EXPECT_EQ(asked, bodies);
    ASSERT_FALSE(requests.empty());
    EXPECT_GT(requests.back().connection, 1) << "the idle connection was given up";
  }
}

// Every name is redirected to a second service, whose kept-alive connection
// gets bytes while it is idle: during the first service's answer to the
// second name, which is held until they went. A 408 with a close, as front
// ends send at their keep-alive time-out, or a whole answer nobody asked
// for, the connection left open. The request the redirect leads to goes
// out on a connection checked as every other is: the run is the plain one
// (the second name is in neither service's index), and every name reaches
// the second service once, in order, the second one on a fresh connection.
TEST_F(ElasticConnectionsTest, RequestARedirectLeadsToGoesOnACheckedConnection) {
  const std::vector<std::string> names = {"n1", "n2", "n3", "n4"};
  const fs::path go = tmp_.path() / "go";
  for (const std::string mode : {"408-when-idle", "stray-when-idle"}) {
    SCOPED_TRACE(mode);
    fs::remove(go);
    const fs::path dir = tmp_.path() / mode;
    fs::create_directory(dir);
    auto second =
        testsupport::SearchStandin::Start(dir, {{"documents", {{{"name", "n1"}}, {{"name", "n3"}}, {{"name", "n4"}}}}}, mode);
    ASSERT_TRUE(second.has_value()) << second.error().message();
    json answers;
    for (const std::string& name : names) {
      answers[name] = {{"status", 307}, {"headers", {{"Location", second->url() + "/aips/_search"}}}, {"body", ""}};
    }
    answers["n2"]["hold_until"] = go.string();
    StartService({{"documents", json::array()}, {"answers", answers}});
    WriteAll(work_ / "aips.csv", "n1\nn2\nn3\nn4\n");
    auto running = std::async(std::launch::async, [&] { return testsupport::Run(Program("elastic", {"-elastic", url_})); });
    EXPECT_TRUE(testsupport::WaitFor([&] { return second->IdleAnswers() == 1; }))
        << "the second service sent nothing to its idle connection";
    WriteAll(go, "");
    const auto r = running.get();
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->exit_status, 0);
    EXPECT_EQ(r->err, "");
    EXPECT_EQ(r->out, "AIP Found: n1\nAIP Found: n3\nAIP Found: n4\n");
    EXPECT_EQ(Results(), "n1\nn3\nn4\n");
    const std::vector<Request> requests = second->Requests();
    std::vector<std::string> asked;
    for (const Request& q : requests) asked.push_back(q.body);
    EXPECT_EQ(asked, (std::vector<std::string>{Body("n1"), Body("n2"), Body("n3"), Body("n4")}));
    if (requests.size() >= 2) {
      EXPECT_NE(requests[1].connection, requests[0].connection) << "the idle connection was given up";
    }
  }
}

// The service closes the connection part way through the answer's status
// line or header, on a fresh connection (the run's first request) and on a
// reused one (its second). Once a whole status line came, the answer is
// reported as cut, naming what came, and nothing is printed for it; with
// less than a status line, a reused connection's request is sent again on a
// fresh one, and a fresh one's fails as the library says.
TEST_F(ElasticConnectionsTest, AnswerCutInsideItsHeaderIsReportedAsCut) {
  const std::string body = json({{"hits", {{"total", 1}, {"hits", {{{"_source", {{"name", "cut"}}}}}}}}}).dump();
  const std::string fields = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n";
  const std::string length = "Content-Length: " + std::to_string(body.size());
  // A long header is named by its size and its first 200 bytes.
  const std::string long_head = fields + length + "\r\nX-Long: " + std::string(300, 'a') + "\r\n";
  std::string long_shown;
  for (const char c : long_head.substr(0, 200)) long_shown += c == '\r' ? "\\r" : c == '\n' ? "\\n" : std::string(1, c);
  struct Case {
    int status;
    std::string sent;   // the bytes of the answer the service sends before it closes
    std::string cut;    // what the error names after "ended inside its header, after "; empty: no whole status line
  };
  const Case cases[] = {
      {404, "HTTP/1.1 404 Not Found\r\n", R"("HTTP/1.1 404 Not Found")"},
      {200, "HTTP/1.1 200 OK\r\n", R"("HTTP/1.1 200 OK")"},
      {200, fields, R"("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8")"},
      {200, fields + "Content-Len", R"("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8")"},
      {200, fields + length + "\r\n",
       R"("HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=UTF-8\r\n)" + length + "\""},
      {200, long_head, std::to_string(long_head.size()) + " bytes, starting \"" + long_shown + "\""},
      {200, "HTTP/1.1 20", ""},
  };
  StartService({{"documents", {{{"name", "abc"}}}}});
  for (const Case& c : cases) {
    for (const bool reused : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.sent << (reused ? " on a reused connection" : " on a fresh one"));
      SetAnswers({{"cut", {{"status", c.status}, {"body", body}, {"cut", c.sent.size()}, {"cut_on", reused ? 2 : 1},
                             {"headers", {{"X-Long", std::string(300, 'a')}}}}}});
      const std::string before = reused ? "AIP Found: abc\n" : "";
      const ProcessResult r = ElasticWithList(std::string(reused ? "abc\n" : "") + "cut\nlater\n");
      std::vector<int> cut_on;
      for (const Request& q : Requests()) {
        if (q.body == Body("cut")) cut_on.push_back(q.connection);
      }
      if (c.cut.empty() && reused) {
        EXPECT_EQ(r.exit_status, 0) << r.err;
        EXPECT_EQ(r.out, before + "AIP Found: cut\n");
        EXPECT_EQ(Results(), "abc\ncut\n");
        ASSERT_EQ(cut_on.size(), 2u) << "sent again on a fresh connection";
        EXPECT_NE(cut_on[0], cut_on[1]);
        continue;
      }
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, before);
      EXPECT_EQ(r.err, "panic: Get \"" + url_ + "/aips/_search\": " +
                           (c.cut.empty() ? "Empty reply from server"
                                          : "the answer ended inside its header, after " + c.cut) +
                           "\n");
      EXPECT_EQ(Results(), reused ? "abc\n" : "");
      EXPECT_EQ(cut_on.size(), 1u) << "asked once, and no later name";
      EXPECT_EQ(Requests().size(), reused ? 2u : 1u);
    }
  }
}

// The service resets its kept-alive connection under the second request,
// which is sent again on a fresh connection, where the answer is
// malformed: the failure is named by what was wrong with that answer, as
// it is where the answer came on the kept-alive connection itself.
TEST_F(ElasticConnectionsTest, FailureAfterAResendIsNamedByItsOwnCause) {
  struct Case {
    json answer;
    std::string reason;
  };
  const Case cases[] = {
      {{{"first_lines", {" X-Note: a"}}},
       "the answer's first header line begins with a blank: a folded line, with no field before it to continue"},
      {{{"content_length", "abc"}}, "Invalid Content-Length: value"},
      {{{"body", R"({"hits":{"total":0}})"}, {"cut", -5}}, "transfer closed with 5 bytes remaining to read"},
      {{{"content_length", nullptr}, {"lines", {"Transfer-Encoding: chunked"}}, {"body", "zz\r\n{}\r\n0\r\n\r\n"}},
       "Illegal or missing hexadecimal sequence in chunked-encoding"},
      {{{"status_line", "X-Note: a"}}, "Received HTTP/0.9 when not allowed"},
      {{{"lines", {"X-Note"}}}, "Header without colon"},
  };
  for (const std::string mode : {"keep", "reset-second"}) {
    StartService({{"documents", {{{"name", "abc"}}}}}, mode);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << mode << " " << c.answer.dump());
      SetAnswers({{"bad", c.answer}});
      const ProcessResult r = ElasticWithList("abc\nbad\nlater\n");
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, "AIP Found: abc\n");
      EXPECT_EQ(r.err, "panic: Get \"" + url_ + "/aips/_search\": " + c.reason + "\n");
      EXPECT_EQ(Results(), "abc\n");
      std::vector<std::string> asked;
      for (const Request& q : Requests()) asked.push_back(q.body);
      std::vector<std::string> expected = {Body("abc"), Body("bad")};
      if (mode == "reset-second") expected.push_back(Body("bad"));
      EXPECT_EQ(asked, expected);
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
    std::string authorization = "(missing)";  // of the followed request: the credentials go only where kept
  };
  const Case cases[] = {
      {301, "/v2/aips/_search", false, "BASE/v2/aips/_search"},
      {302, "v2/_search", false, "BASE/aips/v2/_search"},
      {303, "http://op:hunter2@URL-host/v2/aips/_search?x=1", false, "http://op:xxxxx@URL-host/v2/aips/_search?x=1"},
      {307, "/v2/aips/_search", true, "", "Basic b3A6aHVudGVyMg=="},
      {308, "URL/v2/aips/_search", true, "", "Basic b3A6aHVudGVyMg=="},
      {307, "http://localhost:URL-port/v2/aips/_search", true, ""},
  };
  StartService(documents);
  const std::string host = url_.substr(std::string("http://").size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const auto fill = [&](std::string text) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"URL-host", host},
                                     {"URL-port", host.substr(host.find(':') + 1)},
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
      EXPECT_EQ(requests[1].Header("Authorization"), "Basic b3A6aHVudGVyMg==");
      EXPECT_EQ(requests[2].Header("Authorization"), c.authorization);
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

// A request that a followed redirect led to fails naming its own address
// (its password blanked), not the one elastic was given: one the client's
// rules refuse before sending, and one that fails on the way. The
// credentials went along only to the same host and port.
TEST_F(ElasticConnectionsTest, FailureAfterARedirectNamesTheAddressItHappenedOn) {
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "moved"}}, {{"name", "later"}}}}});
  const std::string host = url_.substr(std::string("http://").size());
  const std::string dead = "127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  struct Case {
    std::string location;
    std::string error;  // standard error starts with it
  };
  const Case cases[] = {
      {"http://" + dead + "/aips/_search",
       "panic: Get \"http://" + dead + "/aips/_search\": Failed to connect to 127.0.0.1 port "},
      {"ftp://" + host + "/aips/_search",
       "panic: Get \"ftp://" + host + "/aips/_search\": unsupported protocol scheme \"ftp\"\n"},
      {"http:/moved/x", "panic: Get \"http:/moved/x\": no host in the address\n"},
      {"/x\x01y", "panic: Get \"http://op:xxxxx@" + host +
                      "/x\\x01y\": the path holds a blank or a control character, which it may hold only "
                      "percent-encoded\n"},
      {"http://127.0.0.1:99999/aips/_search",
       "panic: Get \"http://127.0.0.1:99999/aips/_search\": the port \"99999\" is not a number from 0 to 65535\n"},
      {"http://alice:pa/ss@" + host + "/aips/_search",
       "panic: Get \"http://alice:xxxxx@" + host + "/aips/_search\": the password holds \"/\", \"?\" or \"#\" "
       "unencoded (write them as %2F, %3F and %23)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    SetAnswers({{"moved",
                 {{"path", "/aips/_search"}, {"status", 307}, {"headers", {{"Location", c.location}}}, {"body", ""}}}});
    const ProcessResult r = ElasticWithList("abc\nmoved\nlater\n", "http://op:hunter2@" + host);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "AIP Found: abc\n");
    EXPECT_THAT(r.err, testing::StartsWith(c.error));
    EXPECT_THAT(r.err, Not(HasSubstr("hunter2")));
    EXPECT_THAT(r.err, Not(HasSubstr("pa/ss")));
    EXPECT_EQ(Results(), "abc\n");
    EXPECT_EQ(Requests().size(), 2u) << "nothing more reached the stand-in";
  }
}

// No request asks to switch protocols, so a 101 is a fault of the service:
// the run fails at once on a fresh connection and on a reused one alike
// (run under `timeout`, since a client that waits would wait for ever).
// The name is asked once, and no later name.
TEST_F(ElasticConnectionsTest, UnaskedSwitchOfProtocolsFailsAtOnce) {
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "switch"}}}}, {"answers", {{"switch", {{"switch", true}}}}}});
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "reused connection" : "fresh connection");
    SetAnswers(json::object());
    WriteAll(work_ / "aips.csv", std::string(reused ? "abc\n" : "") + "switch\nlater\n");
    const auto r = testsupport::Run(
        {.executable = "timeout", .args = {"20", elastic_.string(), "-elastic", url_}, .cwd = work_.string()});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->exit_status, 2);
    EXPECT_EQ(r->out, reused ? "AIP Found: abc\n" : "");
    EXPECT_EQ(r->err, "panic: Get \"" + url_ +
                          "/aips/_search\": the service answered 101 Switching Protocols, a switch the request did "
                          "not ask for\n");
    EXPECT_EQ(Results(), reused ? "abc\n" : "");
    std::vector<std::string> asked;
    for (const Request& q : Requests()) asked.push_back(q.body);
    const std::vector<std::string> expected =
        reused ? std::vector<std::string>{Body("abc"), Body("switch")} : std::vector<std::string>{Body("switch")};
    EXPECT_EQ(asked, expected);
  }
}

// A header line beginning with a blank (a folded line) continues the field
// before it: a "Location:" there is no Location, so the 307 has none, and
// is refused; its body is not read and nothing is asked where the folded
// line points.
TEST_F(ElasticConnectionsTest, FoldedHeaderLineContinuesTheFieldBeforeIt) {
  const json found = {{"hits", {{"total", 1}, {"hits", {{{"_source", {{"name", "the 307's own"}}}}}}}}};
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "folded"}}}}});
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "reused connection" : "fresh connection");
    SetAnswers({{"folded",
                 {{"path", "/aips/_search"},
                  {"status", 307},
                  {"json", found},
                  {"lines", {"X-Note: moved", " Location: /v2/aips/_search"}}}}});
    const ProcessResult r = ElasticWithList(std::string(reused ? "abc\n" : "") + "folded\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, reused ? "AIP Found: abc\n" : "");
    EXPECT_EQ(r.err, "panic: Get \"" + url_ +
                         "/aips/_search\": refused the redirect 307 Temporary Redirect: it has no Location\n");
    EXPECT_EQ(Results(), reused ? "abc\n" : "");
    EXPECT_EQ(Requests().size(), reused ? 2u : 1u);
    for (const Request& q : Requests()) EXPECT_EQ(q.path, "/aips/_search");
  }
}

// A Location is followed as the library and browsers follow it: its value
// unfolded from its lines and trimmed, a blank and bytes outside ASCII
// percent-encoded.
TEST_F(ElasticConnectionsTest, LocationIsFollowedEncodedAndUnfolded) {
  struct Case {
    std::vector<std::string> lines;  // the 307's header lines
    std::string path;                // of the request it leads to
  };
  const Case cases[] = {
      {{"Location: /moved/a b/aips/_search"}, "/moved/a%20b/aips/_search"},
      {{"Location: /caf\u00e9/aips/_search?q=a b"}, "/caf%E9/aips/_search?q=a%20b"},
      {{"Location: /v2", "\tand more/aips/_search"}, "/v2%20and%20more/aips/_search"},
      {{"Location:", " /v2/aips/_search "}, "/v2/aips/_search"},
  };
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "moved"}}}}});
  for (const Case& c : cases) {
    for (const bool reused : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.path << (reused ? " on a reused connection" : " on a fresh one"));
      SetAnswers({{"moved", {{"path", "/aips/_search"}, {"status", 307}, {"body", ""}, {"lines", c.lines}}}});
      const ProcessResult r = ElasticWithList(std::string(reused ? "abc\n" : "") + "moved\n");
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, (reused ? "AIP Found: abc\n" : "") + std::string("AIP Found: moved\n"));
      const std::vector<Request> requests = Requests();
      ASSERT_EQ(requests.size(), reused ? 3u : 2u);
      EXPECT_EQ(requests.back().path, c.path);
      EXPECT_EQ(requests.back().body, Body("moved"));
    }
  }
}

// A 307 or 308 is followed only to one Location with a value: one without
// any, with an empty one, or with several (the first empty, say, or two
// that differ) ends the run, naming why, and its body is never read as the
// answer, whatever it holds; a 301, 302 or 303 with any Location field is
// refused as with one. Nothing is asked where a Location points.
TEST_F(ElasticConnectionsTest, RedirectWithoutOneUsableLocationIsRefused) {
  const std::string own =
      json({{"hits", {{"total", 1}, {"hits", {{{"_source", {{"name", "body-of-the-redirect"}}}}}}}}}).dump();
  struct Case {
    int status;
    std::vector<std::string> lines;  // its header lines
    std::string body;
    std::string reason;  // after "refused the redirect "
  };
  const std::string two = ": it has 2 Location fields (1 of them empty); a redirect is followed only to one";
  const std::string no_body = ": following it would send the request again without its body";
  const Case cases[] = {
      {307, {"Location:", "Location: /r/aips/_search"}, "", "307 Temporary Redirect" + two},
      {308, {"Location:", "Location: /r/aips/_search"}, own, "308 Permanent Redirect" + two},
      {307, {}, own, "307 Temporary Redirect: it has no Location"},
      {308, {}, "", "308 Permanent Redirect: it has no Location"},
      {308, {"Location: \t"}, own, "308 Permanent Redirect: its Location is empty"},
      {307, {"Location: /r/aips/_search", "Location: /v3/aips/_search"}, own,
       "307 Temporary Redirect: it has 2 Location fields; a redirect is followed only to one"},
      {307, {"Location: /r/aips/_search", "X-Note: a", "Location: /r", " /aips/_search"}, "",
       "307 Temporary Redirect: it has 2 Location fields; a redirect is followed only to one"},
      {308, {"Location: /r/aips/_search", "Location: /r/aips/_search", "location:"}, own,
       "308 Permanent Redirect: it has 3 Location fields (1 of them empty); a redirect is followed only to one"},
      {301, {"Location:", "Location: /r/aips/_search"}, own, "301 Moved Permanently" + no_body},
      {303, {"Location:"}, own, "303 See Other" + no_body},
  };
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "moved"}}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.status << " " << testing::PrintToString(c.lines));
    SetAnswers({{"moved", {{"path", "/aips/_search"}, {"status", c.status}, {"body", c.body}, {"lines", c.lines}}}});
    const ProcessResult r = ElasticWithList("abc\nmoved\nlater\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "AIP Found: abc\n");
    EXPECT_EQ(r.err, "panic: Get \"" + url_ + "/aips/_search\": refused the redirect " + c.reason + "\n");
    EXPECT_EQ(Results(), "abc\n");
    const std::vector<Request> requests = Requests();
    EXPECT_EQ(requests.size(), 2u) << "the redirect is not followed and no later name is asked";
    for (const Request& q : requests) EXPECT_EQ(q.path, "/aips/_search");
  }
}

// An answer whose framing the client and HTTP/1.1 would read apart, or
// that HTTP/1.1 cannot read, the third of a run on a kept-alive connection,
// ends the run at once, naming the field (run under `timeout`, since a
// client that waits for a close would wait for ever): a Content-Length that
// is not digits or a list of the same digits (the library would read the
// digits it begins with, or none at all when they are past its range, and
// wait for a close), one past that range, two that disagree (the library
// would take the last), and a Transfer-Encoding folded onto a second line,
// with chunked before its last coding, or in an HTTP/1.0 answer. What reads
// as a length the service meant is read as it.
TEST_F(ElasticConnectionsTest, FramingTheClientCannotReadEndsTheRunAtOnce) {
  std::string found = json({{"hits", {{"total", 1}, {"hits", {{{"_source", {{"name", "odd"}}}}}}}}}).dump();
  ASSERT_LE(found.size(), 63u);
  found.resize(63, ' ');
  const std::string chunked_body = "3f\r\n" + found + "\r\n0\r\n\r\n";
  const auto length = [&](std::string value) {
    return json{{"content_length", value}, {"body", found}};
  };
  const auto not_a_length = [](std::string_view value) {
    return "the answer's Content-Length \"" + std::string(value) +
           "\" is not a length (digits, or a list of the same digits)";
  };
  const std::string too_large = " is past the largest length the HTTP client can hold (9223372036854775807)";
  const std::string folded =
      "the answer's Transfer-Encoding goes on in a folded line, which the HTTP client cannot read";
  const std::string big = "99999999999999999999";
  struct Case {
    json answer;
    std::string reason;  // empty: the answer is read
  };
  const Case cases[] = {
      {{{"content_length", nullptr}, {"lines", {"Transfer-Encoding:", " chunked"}}, {"body", chunked_body}}, folded},
      {{{"content_length", nullptr}, {"lines", {"Transfer-Encoding: gzip,", "\tchunked"}}, {"body", chunked_body}},
       folded},
      {{{"content_length", nullptr}, {"lines", {"Transfer-Encoding: chunked, gzip"}}, {"body", chunked_body}},
       "the answer's Transfer-Encoding \"chunked, gzip\" names chunked before its last coding, which HTTP/1.1 does not "
       "allow and the HTTP client would read as the framing"},
      {{{"status_line", "HTTP/1.0 200 OK"}, {"content_length", nullptr}, {"lines", {"Transfer-Encoding: chunked"}},
        {"body", chunked_body}},
       "the answer's Transfer-Encoding \"chunked\" comes in an HTTP/1.0 answer, which has no Transfer-Encoding, so its "
       "framing cannot be trusted"},
      {length(big), "the answer's Content-Length \"" + big + "\"" + too_large},
      {length(big + "," + big), "the answer's Content-Length \"" + big + "," + big + "\"" + too_large},
      {length("+" + big), not_a_length("+" + big)},
      {length("+000" + big + "999"), not_a_length("+000" + big + "999")},
      {length(big + " x"), not_a_length(big + " x")},
      {length(big + "\v"), not_a_length(big + "\\v")},
      {length(big + ";"), not_a_length(big + ";")},
      {length("+63"), not_a_length("+63")},
      {length("63 x"), not_a_length("63 x")},
      {length("63, 68"), not_a_length("63, 68")},
      {{{"content_length", "63"}, {"lines", {"Content-Length: 68"}}, {"body", found}},
       "the answer's Content-Length fields disagree: \"63\", then \"68\""},
      {{{"content_length", "63"}, {"lines", {"Content-Length: 63", " 63"}}, {"body", found}}, not_a_length("63 63")},
      {{{"content_length", nullptr}, {"lines", {"Transfer-Encoding: chunked"}}, {"body", chunked_body}}, ""},
      {{{"content_length", "68"}, {"lines", {"Transfer-Encoding: chunked"}}, {"body", chunked_body}}, ""},
      {length(" 0000063\t"), ""},
      {length("63,63 , 063"), ""},
      {{{"content_length", "63"}, {"lines", {"Content-Length: 63"}}, {"body", found}}, ""},
  };
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "def"}}}}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    SetAnswers({{"odd", c.answer}});
    WriteAll(work_ / "aips.csv", "abc\ndef\nodd\nlater\n");
    const auto r = testsupport::Run(
        {.executable = "timeout", .args = {"20", elastic_.string(), "-elastic", url_}, .cwd = work_.string()});
    ASSERT_TRUE(r.has_value()) << r.error().message();
    std::vector<int> connections;
    for (const Request& q : Requests()) connections.push_back(q.connection);
    if (c.reason.empty()) {
      EXPECT_EQ(r->exit_status, 0) << r->err;
      EXPECT_EQ(r->out, "AIP Found: abc\nAIP Found: def\nAIP Found: odd\n");
      EXPECT_EQ(Results(), "abc\ndef\nodd\n");
      EXPECT_EQ(connections, std::vector<int>(4, connections.front())) << "one connection";
      continue;
    }
    EXPECT_EQ(r->exit_status, 2);
    EXPECT_EQ(r->out, "AIP Found: abc\nAIP Found: def\n");
    EXPECT_EQ(r->err, "panic: Get \"" + url_ + "/aips/_search\": " + c.reason + "\n");
    EXPECT_EQ(Results(), "abc\ndef\n");
    EXPECT_EQ(connections, std::vector<int>(3, connections.front())) << "no later name is asked";
  }
}

// The library reads no body, and none of its framing, for an interim
// answer, a 204 or a 304, so their framing fields are never judged: an
// interim answer with a length past the client's range, one that is no
// length, or a folded Transfer-Encoding, before a sound answer, leaves
// that answer read as it is; a 204 or 304 with them is read as the empty
// answer it is (which is no JSON). Each comes third on a kept-alive
// connection (run under `timeout`: none may wait).
TEST_F(ElasticConnectionsTest, FramingOfAnswersWithoutABodyIsNotJudged) {
  const std::vector<std::vector<std::string>> fields = {
      {"Content-Length: 99999999999999999999"},
      {"Content-Length: +99999999999999999999 x"},
      {"Transfer-Encoding: gzip,", " chunked"},
  };
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "def"}}, {{"name", "odd"}}}}});
  for (const std::vector<std::string>& lines : fields) {
    SCOPED_TRACE(lines.front());
    std::vector<std::string> interim = {"HTTP/1.1 100 Continue"};
    interim.insert(interim.end(), lines.begin(), lines.end());
    json answers = {{"odd", {{"interim", interim}}}};
    for (const int status : {204, 304}) {
      answers[std::to_string(status)] = {
          {"status", status}, {"content_length", nullptr}, {"lines", lines}, {"body", ""}};
    }
    for (const std::string last : {"odd", "204", "304"}) {
      SCOPED_TRACE(last);
      SetAnswers(answers);
      WriteAll(work_ / "aips.csv", "abc\ndef\n" + last + "\nlater\n");
      const auto r = testsupport::Run(
          {.executable = "timeout", .args = {"20", elastic_.string(), "-elastic", url_}, .cwd = work_.string()});
      ASSERT_TRUE(r.has_value()) << r.error().message();
      if (last == "odd") {
        EXPECT_EQ(r->exit_status, 0) << r->err;
        EXPECT_EQ(r->out, "AIP Found: abc\nAIP Found: def\nAIP Found: odd\n");
        EXPECT_EQ(Results(), "abc\ndef\nodd\n");
        EXPECT_EQ(Requests().size(), 4u);
        continue;
      }
      EXPECT_EQ(r->exit_status, 2);
      EXPECT_EQ(r->out, "AIP Found: abc\nAIP Found: def\n");
      EXPECT_THAT(r->err, testing::StartsWith("panic: json: "));
      EXPECT_EQ(Results(), "abc\ndef\n");
      EXPECT_EQ(Requests().size(), 3u);
    }
  }
}

// An answer whose first header line begins with a blank (a folded line
// with no field before it) ends the run, as the first answer of a run and
// as the third, on the kept-alive connection: the names before it are
// printed and recorded, no later name is asked. Without it, the run goes
// over one connection.
TEST_F(ElasticConnectionsTest, FoldedFirstHeaderLineEndsTheRun) {
  struct Case {
    int status;
    std::string line;
  };
  const Case cases[] = {
      {200, " X-Note: a"},
      {200, "\tX-Note: a"},
      {307, " Location: /v2/aips/_search"},
  };
  StartService({{"documents", {{{"name", "abc"}}, {{"name", "def"}}, {{"name", "folded"}}, {{"name", "later"}}}}});
  for (const Case& c : cases) {
    for (const bool third : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.status << " " << testing::PrintToString(c.line)
                                      << (third ? " as the third answer" : " as the first"));
      SetAnswers({{"folded", {{"status", c.status}, {"first_lines", {c.line}}}}});
      const ProcessResult r = ElasticWithList(std::string(third ? "abc\ndef\n" : "") + "folded\nlater\n");
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, third ? "AIP Found: abc\nAIP Found: def\n" : "");
      EXPECT_EQ(r.err, "panic: Get \"" + url_ +
                           "/aips/_search\": the answer's first header line begins with a blank: a folded line, "
                           "with no field before it to continue\n");
      EXPECT_EQ(Results(), third ? "abc\ndef\n" : "");
      std::vector<std::string> asked;
      for (const Request& q : Requests()) asked.push_back(q.body);
      const std::vector<std::string> expected = third
                                                    ? std::vector<std::string>{Body("abc"), Body("def"), Body("folded")}
                                                    : std::vector<std::string>{Body("folded")};
      EXPECT_EQ(asked, expected);
    }
  }
  SetAnswers(json::object());
  const ProcessResult r = ElasticWithList("abc\ndef\nfolded\nlater\nnone\nabc\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: def\nAIP Found: folded\nAIP Found: later\nAIP Found: abc\n");
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 6u);
  for (const Request& q : requests) EXPECT_EQ(q.connection, requests.front().connection) << "one connection";
}

// An answer whose status cannot be read is no answer: the run ends, on a
// fresh connection and on a kept-alive one, whatever its body holds.
TEST_F(ElasticConnectionsTest, UnreadableStatusLineEndsTheRun) {
  const std::string found = json({{"hits", {{"total", 1}, {"hits", {{{"_source", {{"name", "odd"}}}}}}}}}).dump();
  struct Case {
    std::string status_line;
    std::string body;
  };
  const Case cases[] = {
      {"http/1.1 503 Service Unavailable", R"({"error":{"type":"unavailable"},"status":503})"},
      {"Http/1.1 200 OK", found},
      {"HTTP/1.1 200OK", found},
  };
  StartService({{"documents", {{{"name", "abc"}}}}});
  for (const Case& c : cases) {
    for (const bool reused : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.status_line << (reused ? " on a reused connection" : " on a fresh one"));
      SetAnswers({{"odd", {{"status_line", c.status_line}, {"body", c.body}}}});
      const ProcessResult r = ElasticWithList(std::string(reused ? "abc\n" : "") + "odd\nlater\n");
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, reused ? "AIP Found: abc\n" : "");
      EXPECT_EQ(r.err, "panic: Get \"" + url_ + "/aips/_search\": the answer's status line cannot be read: \"" +
                           c.status_line + "\"\n");
      EXPECT_EQ(Results(), reused ? "abc\n" : "");
      EXPECT_EQ(Requests().size(), reused ? 2u : 1u);
    }
  }
}

// A 3xx other than 301, 302, 303, 307 and 308 is the answer itself, its
// Location aside: one request, its body decoded as any answer's below 400
// (a 304 has no body). Redirects that are followed stop after 10 in a row.
TEST_F(ElasticConnectionsTest, OtherRedirectStatusesAreTheAnswerItself) {
  const json documents = {{"documents", {{{"name", "abc"}}, {{"name", "moved"}}, {{"name", "later"}}}}};
  StartService(documents);
  for (const int status : {300, 304, 305, 306, 399}) {
    SCOPED_TRACE(status);
    SetAnswers({{"moved", {{"status", status}, {"headers", {{"Location", "/v2/aips/_search"}}}}}});
    const ProcessResult r = ElasticWithList("abc\nmoved\nlater\n");
    const std::vector<Request> requests = Requests();
    if (status == 304) {
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, "AIP Found: abc\n");
      EXPECT_THAT(r.err, testing::StartsWith("panic: json: "));
      EXPECT_EQ(requests.size(), 2u);
    } else {
      EXPECT_EQ(r.exit_status, 0) << r.err;
      EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: moved\nAIP Found: later\n");
      EXPECT_EQ(Results(), "abc\nmoved\nlater\n");
      EXPECT_EQ(requests.size(), 3u);
    }
    for (const Request& q : requests) EXPECT_EQ(q.path, "/aips/_search");
  }

  SetAnswers({{"loop", {{"status", 307}, {"headers", {{"Location", "/aips/_search"}}}, {"body", ""}}}});
  const ProcessResult r = ElasticWithList("loop\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "panic: Get \"" + url_ + "/aips/_search\": Maximum (10) redirects followed\n");
  EXPECT_EQ(Requests().size(), 11u);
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

// Runs the real `elastic` program against the search stand-in and checks
// the exact bytes it prints and writes and the requests the stand-in got.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/listener.h"
#include "tests/support/process.h"
#include "tests/support/elastic_test.h"
#include "tests/support/search_standin.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testsupport::ProcessResult;
using Request = testsupport::SearchStandin::Request;

constexpr char kUsage[] =
    "Usage of elastic:\n"
    "  -csv string\n"
    "    \tPath to the CSV file containing AIP names (default \"aips.csv\")\n"
    "  -elastic string\n"
    "    \telastic search URL (default \"http://127.0.0.1:62002\")\n"
    "  -mysql string\n"
    "    \tmysql connection string (default \"root@tcp(127.0.0.1:62001)/TESSEL\")\n";

using testsupport::ReadAll;
using testsupport::WriteAll;

// The request body for `name` as it must appear on the wire (`name` already
// escaped).
std::string Body(std::string_view escaped_name) {
  return std::string(R"({"query":{"term":{"name.raw":")") + std::string(escaped_name) + "\"}}}";
}

// A hit-list answer whose one document has the given source.
json OneHit(json source) {
  return {{"took", 2},
          {"timed_out", false},
          {"_shards", {{"total", 1}, {"successful", 1}, {"skipped", 0}, {"failed", 0}}},
          {"hits",
           {{"total", 1},
            {"max_score", 1.0},
            {"hits", json::array({{{"_index", "aips"}, {"_type", "_doc"}, {"_id", "1"}, {"_score", 1.0},
                                   {"_source", std::move(source)}}})}}}};
}

class ElasticCliTest : public testsupport::ElasticTest {
 protected:
  // Writes `list` as aips.csv and runs elastic against the stand-in.
  ProcessResult ElasticWithList(std::string_view list, std::vector<std::string> extra = {}) {
    WriteAll(work_ / "aips.csv", list);
    std::vector<std::string> args = {"-elastic", url_};
    args.insert(args.end(), extra.begin(), extra.end());
    return Elastic(std::move(args));
  }

  // The "-elastic" argument `address` as the process list shows it while
  // elastic runs: it waits there to open its list, a FIFO written only
  // after looking, by when its options are parsed and its argument memory
  // blanked.
  std::string Listed(const std::string& address) {
    const fs::path fifo = work_ / "list.fifo";
    fs::remove(fifo);
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto running = testsupport::Background::Start(
        {.executable = elastic_.string(), .args = {"-csv", fifo.string(), "-elastic", address}, .argv0 = "elastic",
         .cwd = work_.string()});
    EXPECT_TRUE(running.has_value()) << running.error().message();
    if (!running) return "";
    std::string cmdline;
    {
      std::ofstream list(fifo);
      cmdline = ReadAll("/proc/" + std::to_string(running->pid()) + "/cmdline");
      list << "abc\n";
    }
    running->Stop();
    using namespace std::string_literals;
    const auto at = cmdline.find("\0-elastic\0"s);
    if (at == cmdline.npos) return "";
    const std::string tail = cmdline.substr(at + std::string("\0-elastic\0"s).size());
    return tail.substr(0, tail.find('\0'));
  }

  std::vector<std::string> Bodies() const {
    std::vector<std::string> out;
    for (const Request& r : Requests()) out.push_back(r.body);
    return out;
  }
};

// A small index: one document each for abc and def, two for dup.
json SampleIndex(json answers = json::object()) {
  return {{"documents",
           {{{"name", "abc"}, {"uuid", "u-abc"}},
            {{"name", "def"}, {"uuid", "u-def"}},
            {{"name", "dup"}, {"uuid", "u-dup-1"}},
            {{"name", "dup"}, {"uuid", "u-dup-2"}}}},
          {"answers", std::move(answers)}};
}

TEST_F(ElasticCliTest, EmptyListAsksNothingAndLeavesAnEmptyResultFile) {
  StartService(SampleIndex());
  for (const std::string_view list : {"", "\n", "\r\n\n"}) {
    SCOPED_TRACE(testing::PrintToString(list));
    WriteAll(work_ / "aip_names.txt", "stale\n");
    const ProcessResult r = ElasticWithList(list);
    EXPECT_EQ(r.exit_status, 0) << testing::PrintToString(list);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(HasResults());
    EXPECT_EQ(Results(), "");
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ElasticCliTest, AsksForEachTrimmedNameOverOneConnection) {
  StartService(SampleIndex());
  const ProcessResult r = ElasticWithList(" abc ,1\n\t\u00a0def\u3000,2\r\nnone,3\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: def\n");
  EXPECT_EQ(Results(), "abc\ndef\n");
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_THAT(Bodies(), ElementsAre(Body("abc"), Body("def"), Body("none")));
  for (const Request& q : requests) {
    EXPECT_EQ(q.method, "GET");
    EXPECT_EQ(q.path, "/aips/_search");
    EXPECT_EQ(q.Header("Content-Type"), "application/json");
    EXPECT_EQ(q.Header("Content-Length"), std::to_string(q.body.size()));
    EXPECT_THAT(q.Header("User-Agent"), StartsWith("libcurl/"));
    EXPECT_EQ(q.Header("Expect"), "(missing)");
    EXPECT_EQ(q.connection, requests.front().connection) << "the connection is kept alive across names";
  }
}

TEST_F(ElasticCliTest, PrintsTheMatchedDocumentsNameButRecordsTheInputName) {
  StartService(SampleIndex({{"ghi", {{"json", OneHit({{"name", "GHI (stored)"}, {"size", 1.5}})}}}}));
  const ProcessResult r = ElasticWithList("  ghi\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "AIP Found: GHI (stored)\n");
  EXPECT_EQ(Results(), "ghi\n");
}

TEST_F(ElasticCliTest, PassesOverNamesWhoseHitTotalIsNotOne) {
  StartService(SampleIndex({
      {"missing", {{"json", {{"hits", {{"hits", json::array()}}}}}}},
      {"nohits", {{"json", {{"took", 1}, {"timed_out", false}}}}},
      {"negative", {{"json", {{"hits", {{"total", -1}, {"hits", json::array()}}}}}}},
      {"nulltotal", {{"json", {{"hits", {{"total", nullptr}}}}}}},
      {"null", {{"body", "null"}}},
  }));
  const ProcessResult r = ElasticWithList("zero\nmissing\nnohits\nnegative\nnulltotal\nnull\nabc\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_EQ(Results(), "abc\n");
  EXPECT_EQ(Requests().size(), 7u);
}

TEST_F(ElasticCliTest, StopsAtTheFirstNameWithMoreThanOneMatch) {
  StartService(SampleIndex());
  const ProcessResult r = ElasticWithList("abc\ndef\n dup \nabc\n");
  EXPECT_EQ(r.exit_status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: def\nmore than one match, this is not expeted\nName:  dup\n");
  EXPECT_EQ(Results(), "abc\ndef\n");
  EXPECT_THAT(Bodies(), ElementsAre(Body("abc"), Body("def"), Body("dup")));
}

TEST_F(ElasticCliTest, ErrorStatusPrintsTheBodyAndFails) {
  struct Case {
    int status;
    std::string body;
    std::string reason;
  };
  const Case cases[] = {
      {404, R"({"error":{"type":"index_not_found_exception"},"status":404})", "Not Found"},
      {400, "line one\nline two", "Bad Request"},
      {418, "short and stout", "I'm a teapot"},
      {500, "", "Internal Server Error"},
      {599, "odd", ""},
  };
  StartService(SampleIndex());
  for (const Case& c : cases) {
    SetAnswers({{"bad", {{"status", c.status}, {"body", c.body}}}});
    const ProcessResult r = ElasticWithList("abc\nbad\ndef\n");
    EXPECT_EQ(r.exit_status, 2) << c.status;
    EXPECT_EQ(r.out, "AIP Found: abc\n" + c.body + "\n") << c.status;
    EXPECT_EQ(r.err, "panic: request failed: " + c.reason + "\n") << c.status;
    EXPECT_EQ(Results(), "abc\n") << c.status;
    EXPECT_EQ(Requests().size(), 2u) << c.status;
  }
}

TEST_F(ElasticCliTest, AnswersThatDoNotFitTheRecordFail) {
  struct Case {
    std::string answer;
    std::string error;
  };
  const Case cases[] = {
      {R"({"hits":{"total":{"value":1,"relation":"eq"},"hits":[]}})",
       "panic: json: cannot decode object into hits.total of type int64"},
      {R"({"hits":{"total":1.0}})", "panic: json: cannot decode number 1.0 into hits.total of type int64"},
      {R"({"took":"fast"})", "panic: json: cannot decode string into took of type int64"},
      {R"({"hits":{"total":1,"hits":[{"_source":{"name":7}}]}})",
       "panic: json: cannot decode number into hits.hits[0]._source.name of type string"},
      {"<html>busy</html>", "panic: json: parse error at line 1, column 1: syntax error while parsing value"},
      {"", "panic: json: parse error at line 1, column 1: syntax error while parsing value"},
      // Nothing but white space may follow the value, not even after a NUL
      // byte: a second value with two hits, a page, or nothing more.
      {std::string(R"({"hits":{"total":0,"hits":[]}})") + '\0' + R"({"hits":{"total":2,"hits":[{},{}]}})",
       "panic: json: parse error at line 1, column 31: syntax error while parsing value - invalid literal; last read: "
       "'\"hits\":[]}}<U+0000>'; expected end of input\n"},
      {std::string(R"({"hits":{"total":1,"hits":[{"_source":{"name":"odd"}}]}})") + '\0' + "<html>busy</html>",
       "panic: json: parse error at line 1, column 57: syntax error while parsing value - invalid literal; last read: "
       "'\"odd\"}}]}}<U+0000>'; expected end of input\n"},
      {std::string(R"({"hits":{"total":1,"hits":[{"_source":{"name":"odd"}}]}})") + "\n" + '\0',
       "panic: json: parse error at line 2, column 1: syntax error while parsing value - invalid literal; last read: "
       "'\"odd\"}}]}}<U+000A><U+0000>'; expected end of input\n"},
      // The syntax fault wins over a misfit before it, with a NUL between
      // them as with a blank.
      {std::string(R"({"hits":{"total":1,"hits":[{"_source":{"name":7}}]}})") + '\0' + "<html>busy</html>",
       "panic: json: parse error at line 1, column 53: syntax error while parsing value - invalid literal; last read: "
       "'7}}]}}<U+0000>'; expected end of input\n"},
      {std::string(R"({"hits":{"total":1,"hits":[{"_source":{"name":7}}]}})") + " <html>busy</html>",
       "panic: json: parse error at line 1, column 54: syntax error while parsing value - invalid literal; last read: "
       "'7}}]}} <'; expected end of input\n"},
  };
  StartService(SampleIndex());
  for (const Case& c : cases) {
    SetAnswers({{"odd", {{"body", c.answer}}}});
    const ProcessResult r = ElasticWithList("abc\nodd\ndef\n");
    EXPECT_EQ(r.exit_status, 2) << c.answer;
    EXPECT_EQ(r.out, "AIP Found: abc\n") << c.answer;
    EXPECT_THAT(r.FirstErrLine() + "\n", StartsWith(c.error)) << c.answer;
    EXPECT_EQ(Results(), "abc\n") << c.answer;
  }
}

// A NUL after the value of a large answer is refused by a second reading
// of the text that keeps nothing of it: the run holds no more memory than
// the same answer without the NUL needs, where a reading that kept the
// answer once more would need most of it again. Its values ("any" values,
// held apart from the text) take several times the memory of the text.
TEST_F(ElasticCliTest, NulAfterALargeAnswerNeedsNoMoreMemoryThanTheAnswer) {
  std::string items;
  for (int i = 0; i < 400000; ++i) items += R"({"k":1},)";
  items.pop_back();
  const std::string answer =
      R"({"hits":{"total":1,"hits":[{"_source":{"name":"big","transferMetadata":[)" + items + "]}}]}}";
  StartService(SampleIndex({{"big", {{"body", answer}}}, {"big-nul", {{"body", answer + '\0'}}}}));
  const ProcessResult plain = ElasticWithList("big\n");
  EXPECT_EQ(plain.exit_status, 0) << plain.err;
  EXPECT_EQ(plain.out, "AIP Found: big\n");
  const ProcessResult nul = ElasticWithList("big-nul\n");
  EXPECT_EQ(nul.exit_status, 2);
  EXPECT_EQ(nul.out, "");
  EXPECT_EQ(nul.err, "panic: json: parse error at line 1, column " + std::to_string(answer.size() + 1) +
                         ": syntax error while parsing value - invalid literal; last read: '1}]}}]}}<U+0000>'; "
                         "expected end of input\n");
  EXPECT_LT(nul.peak_rss_kib, plain.peak_rss_kib + plain.peak_rss_kib / 4)
      << "KiB at most without the NUL: " << plain.peak_rss_kib;
}

TEST_F(ElasticCliTest, HitTotalOfOneWithAnEmptyHitListIsMalformed) {
  StartService(SampleIndex({{"hollow", {{"hits", 1}}}}));
  const ProcessResult r = ElasticWithList("abc\nhollow\ndef\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_EQ(r.err, "panic: malformed answer: hit total is 1 but the hit list is empty\n");
  EXPECT_EQ(Results(), "abc\n");
  EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(ElasticCliTest, MatchesAnswerKeysWithoutRegardToLetterCase) {
  StartService(SampleIndex({{"loud", {{"body", R"({"HITS":{"Total":1,"HITS":[{"_SOURCE":{"Name":"Loud One"}}]}})"}}}}));
  const ProcessResult r = ElasticWithList("loud\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "AIP Found: Loud One\n");
  EXPECT_EQ(Results(), "loud\n");
}

TEST_F(ElasticCliTest, AddressIsTheValueFollowedBySearchPath) {
  StartService(SampleIndex());
  WriteAll(work_ / "list.csv", "abc\n");
  const ProcessResult r = Elastic({"--elastic", url_ + "/", "--csv=list.csv"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "//aips/_search");
}

TEST_F(ElasticCliTest, RepeatedNameIsAskedAndRecordedEachTime) {
  StartService(SampleIndex());
  const ProcessResult r = ElasticWithList("abc\nabc \n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "AIP Found: abc\nAIP Found: abc\n");
  EXPECT_EQ(Results(), "abc\nabc\n");
  EXPECT_THAT(Bodies(), ElementsAre(Body("abc"), Body("abc")));
}

TEST_F(ElasticCliTest, NameThatTrimsToNothingIsStillAskedFor) {
  StartService(SampleIndex());
  const ProcessResult r = ElasticWithList(" \t,x\n,y\nabc,z\n");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_EQ(Results(), "abc\n");
  EXPECT_THAT(Bodies(), ElementsAre(Body(""), Body(""), Body("abc")));
}

TEST_F(ElasticCliTest, EscapesTheNameInTheRequestBody) {
  StartService(SampleIndex());
  const ProcessResult r = ElasticWithList(
      "\"say \"\"hi\"\"\"\n"
      "C:\\aip\n"
      "<a&b>\n"
      "x\u2028y\u2029z\n"
      "tab\there\n"
      "bell\x07\x1f\n"
      "bad\xff\xfe\n"
      "caf\u00e9 \U0001F600\n"
      "\"two\nlines\"\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(Bodies(), ElementsAre(Body(R"(say \"hi\")"), Body(R"(C:\\aip)"), Body(R"(\u003ca\u0026b\u003e)"),
                                    Body(R"(x\u2028y\u2029z)"), Body(R"(tab\there)"), Body(R"(bell\u0007\u001f)"),
                                    Body(R"(bad\ufffd\ufffd)"), Body("caf\u00e9 \U0001F600"), Body(R"(two\nlines)")));
}

TEST_F(ElasticCliTest, MissingOrMalformedListEndsTheRunBeforeAnything) {
  StartService(SampleIndex());
  struct Case {
    std::optional<std::string> list;  // none: no file
    std::string error;
  };
  const Case cases[] = {
      {std::nullopt, "panic: open aips.csv: no such file or directory\n"},
      {"a,b\nc\n", "panic: record on line 2: wrong number of fields\n"},
      {"ab\"c\n", "panic: parse error on line 1, column 3: bare \" in non-quoted-field\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    fs::remove(work_ / "aips.csv");
    if (c.list) WriteAll(work_ / "aips.csv", *c.list);
    WriteAll(work_ / "aip_names.txt", "earlier\n");
    const ProcessResult r = Elastic({"-elastic", url_});
    EXPECT_EQ(r.exit_status, 2) << c.error;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(Results(), "earlier\n") << "an earlier result file stays as it was";
  }
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ElasticCliTest, ResultFileThatCannotBeCreatedFails) {
  StartService(SampleIndex());
  fs::create_directory(work_ / "aip_names.txt");
  const ProcessResult r = ElasticWithList("abc\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.err, "panic: open aip_names.txt: is a directory\n");
  EXPECT_TRUE(Requests().empty());
}

TEST_F(ElasticCliTest, BadOptionPrintsTheMessageAndUsage) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"-bogus"}, "flag provided but not defined: -bogus\n"},
      {{"--csv"}, "flag needs an argument: -csv\n"},
  };
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(message);
    const ProcessResult r = Elastic(args);
    EXPECT_EQ(r.exit_status, 2) << message;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, message + kUsage);
  }
  EXPECT_FALSE(HasResults());
}

TEST_F(ElasticCliTest, HelpPrintsUsageAndSucceeds) {
  for (const std::string arg : {"-h", "--help", "-help"}) {
    SCOPED_TRACE(arg);
    const ProcessResult r = Elastic({arg});
    EXPECT_EQ(r.exit_status, 0) << arg;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
  EXPECT_FALSE(HasResults());
}

TEST_F(ElasticCliTest, MysqlOptionIsAcceptedAndNeverShown) {
  StartService(SampleIndex());
  const ProcessResult r = ElasticWithList("abc\n", {"-mysql", "root:secret@tcp(10.255.255.1:1)/OTHER"});
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_EQ(r.err, "");
}

TEST_F(ElasticCliTest, UnreachableOrUnusableAddressFails) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  const std::pair<std::string, std::string> cases[] = {
      {closed, "panic: Get \"" + closed + "/aips/_search\": "},
      {"http://user:secret@127.0.0.1:" + std::to_string(testsupport::ClosedPort()), "panic: Get \"http://user:xxxxx@127.0.0.1:"},
      {"ftp://127.0.0.1", "panic: Get \"ftp://127.0.0.1/aips/_search\": "},
      {"", "panic: Get \"/aips/_search\": "},
  };
  for (const auto& [address, error] : cases) {
    SCOPED_TRACE(address);
    WriteAll(work_ / "aips.csv", "abc\n");
    const ProcessResult r = Elastic({"-elastic", address});
    EXPECT_EQ(r.exit_status, 2) << address;
    EXPECT_EQ(r.out, "") << address;
    EXPECT_THAT(r.FirstErrLine(), StartsWith(error)) << address;
    EXPECT_THAT(r.err, Not(HasSubstr("secret"))) << address;
    EXPECT_EQ(Results(), "") << "the result file is created before the first request";
  }
  const ProcessResult refused = Elastic({"-elastic", closed});
  EXPECT_THAT(refused.FirstErrLine(), HasSubstr("Couldn't connect to server"));
}

// An address without the scheme http or https, or without a host, is the
// HTTP client's error, and nothing is sent, even where the rest would reach
// the stand-in. So is one with a query or a fragment, which the search path
// cannot follow: it would end up inside the query (the service asked about
// its root, finding nothing for any name) or be dropped with the fragment;
// and one the HTTP library's URL parser refuses, for the reason it gives.
TEST_F(ElasticCliTest, AddressThatCannotBeUsedIsRefused) {
  StartService(SampleIndex());
  const std::string port = url_.substr(url_.rfind(':') + 1);
  struct Case {
    std::string address;
    std::string reason;
    std::string shown = "";  // in the message, before "/aips/_search"; empty: the address as it is
  };
  const Case cases[] = {
      {"127.0.0.1:" + port, "unsupported protocol scheme \"\""},
      {"localhost:" + port, "unsupported protocol scheme \"localhost\""},
      {"ftp://127.0.0.1:" + port, "unsupported protocol scheme \"ftp\""},
      {"", "unsupported protocol scheme \"\""},
      {"http:/127.0.0.1:" + port, "no host in the address"},
      {"http://:" + port + "/", "no host in the address"},
      {"http://op:secret@:" + port, "no host in the address", "http://op:xxxxx@:" + port},
      {url_ + "?pretty", "the address has a query or a fragment (\"?pretty\"), which the search path cannot follow"},
      {url_ + "#frag", "the address has a query or a fragment (\"#frag\"), which the search path cannot follow"},
      {url_ + "/#/", "the address has a query or a fragment (\"#/\"), which the search path cannot follow"},
      {url_ + "/es?a=1#f", "the address has a query or a fragment (\"?a=1#f\"), which the search path cannot follow"},
      {url_ + "/?", "the address has a query or a fragment (\"?\"), which the search path cannot follow"},
      // Refused, it is blanked from the first ":" to the last "@".
      {"http://op:secret@127.0.0.1:" + port + "/a@b?pretty",
       "the address has a query or a fragment (\"?pretty\"), which the search path cannot follow",
       "http://op:xxxxx@b?pretty"},
      {"http://127.0.0.1:99999", "the port \"99999\" is not a number from 0 to 65535"},
      {"http://127.0.0 .1:" + port, "the host \"127.0.0 .1\" is not a valid host name"},
      // An "@" of the user information before its ":" unencoded: the
      // library would read a host and a port out of the rest.
      {"http://a@b:secret@127.0.0.1:" + port, "the user information holds an \"@\" unencoded (write it as %40)",
       "http://a@b:xxxxx@127.0.0.1:" + port},
      {"http://ops@corp:secret@127.0.0.1:" + port + "/es",
       "the user information holds an \"@\" unencoded (write it as %40)", "http://ops@corp:xxxxx@127.0.0.1:" + port + "/es"},
  };
  WriteAll(work_ / "aips.csv", "abc\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const ProcessResult r = Elastic({"-elastic", c.address});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "panic: Get \"" + (c.shown.empty() ? c.address : c.shown) + "/aips/_search\": " + c.reason + "\n");
    EXPECT_EQ(Results(), "");
  }
  EXPECT_THAT(Requests(), testing::IsEmpty());
  // The supported schemes in any letter case.
  const ProcessResult r = Elastic({"-elastic", "HTTP://127.0.0.1:" + port});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "AIP Found: abc\n");
}

// The HTTP library ends the user information at its first "@" and takes
// what follows for the host, here the zone of an IPv6 host or an IPv6 host
// never closed: an address with a second "@" in its authority is refused
// for it, nothing is sent, and the password shows nowhere. The stand-in
// listens on the IPv6 loopback, where the library would go.
TEST_F(ElasticCliTest, AddressWithASecondAtIsSentNowhere) {
  service_.reset();
  auto started = testsupport::SearchStandin::Start(tmp_.path(), SampleIndex(), "keep", "::1");
  if (!started) GTEST_SKIP() << "no IPv6 loopback: " << started.error().message();
  service_.emplace(std::move(*started));
  const std::string port = service_->url().substr(service_->url().rfind(':') + 1);
  const std::pair<std::string, std::string> cases[] = {
      {"http://u:secret@[::1%25a@127.0.0.1]:" + port, "http://u:xxxxx@127.0.0.1]:" + port},
      {"http://u:secret@[::1%25a@b]:" + port, "http://u:xxxxx@b]:" + port},
      {"http://a@[b:secret@127.0.0.1:" + port, "http://a@[b:xxxxx@127.0.0.1:" + port},
      {"http://a@[b:secret@[::1]:" + port, "http://a@[b:xxxxx@[::1]:" + port},
  };
  WriteAll(work_ / "aips.csv", "abc\n");
  for (const auto& [address, shown] : cases) {
    SCOPED_TRACE(address);
    const ProcessResult r = Elastic({"-elastic", address});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "panic: Get \"" + shown +
                         "/aips/_search\": the user information holds an \"@\" unencoded (write it as %40)\n");
    EXPECT_THAT(r.err, Not(HasSubstr("secret")));
    EXPECT_EQ(Results(), "");
    EXPECT_THAT(Requests(), testing::IsEmpty());
  }
}

// What the reading of a refused address takes for a port and a query or a
// fragment, or for a host, may be a password holding "?" or "#": neither
// its message nor the process list shows any of it, from the first ":"
// after the slashes to the last "@". HOST stands for the stand-in's host
// and port, which nothing reaches.
TEST_F(ElasticCliTest, RefusedAddressShowsNoneOfItsSecret) {
  StartService(SampleIndex());
  const std::string host = url_.substr(std::string("http://").size());
  struct Case {
    std::string address;
    std::string error;   // after "panic: "
    std::string listed;  // in the process list
  };
  const std::string cannot_follow = ", which the search path cannot follow";
  const Case cases[] = {
      {"http://alice:2024?Secret@HOST",
       "Get \"http://alice:xxxxx@HOST/aips/_search\": the address has a query or a fragment (\"?xxxxx@HOST\")" +
           cannot_follow,
       "http://alice:xxxxxxxxxxx@HOST"},
      {"http://alice:2024#Secret@HOST",
       "Get \"http://alice:xxxxx@HOST/aips/_search\": the address has a query or a fragment (\"#xxxxx@HOST\")" +
           cannot_follow,
       "http://alice:xxxxxxxxxxx@HOST"},
      {"http:///alice:12#Secret@HOST",
       "Get \"http:///alice:xxxxx@HOST/aips/_search\": the address has a query or a fragment (\"#xxxxx@HOST\")" +
           cannot_follow,
       "http:///alice:xxxxxxxxx@HOST"},
      {"http://ali?ce:Secret@HOST",
       "Get \"http://ali?ce:xxxxx@HOST/aips/_search\": the address has a query or a fragment (\"?ce:xxxxx@HOST\")" +
           cannot_follow,
       "http://ali?ce:xxxxxx@HOST"},
  };
  const auto fill = [&](std::string text) {
    for (auto at = text.find("HOST"); at != text.npos; at = text.find("HOST")) text.replace(at, 4, host);
    return text;
  };
  WriteAll(work_ / "aips.csv", "abc\n");
  for (const Case& c : cases) {
    const std::string address = fill(c.address);
    SCOPED_TRACE(address);
    const ProcessResult r = Elastic({"-elastic", address});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "panic: " + fill(c.error) + "\n");
    EXPECT_THAT(r.err, Not(HasSubstr("Secret")));
    EXPECT_EQ(Listed(address), fill(c.listed));
  }
  EXPECT_THAT(Requests(), testing::IsEmpty());
}

// Every form of address an operator gives is sent where it reads, with the
// credentials it holds, and shown in a failure with only its password
// blanked: "slam" is answered by a close, on the kept-alive connection and
// then on a fresh one, so its run fails naming the address. HOST stands for
// the stand-in's host and port.
TEST_F(ElasticCliTest, EveryValidAddressFormIsSentWhereItReads) {
  struct Case {
    std::string address;
    std::string path;  // of every request
    std::string authorization = "(missing)";
    std::string shown = "";   // in a failure; empty: the address as it is
    std::string listed = "";  // in the process list; empty: the address as it is
  };
  const std::vector<Case> ipv4 = {
      {"http://HOST", "/aips/_search"},
      {"HTTP://HOST", "/aips/_search"},
      {"http://HOST/a@b", "/a@b/aips/_search"},
      {"http://alice:pw@HOST/x@y", "/x@y/aips/_search", "Basic YWxpY2U6cHc=", "http://alice:xxxxx@HOST/x@y",
       "http://alice:xx@HOST/x@y"},
      {"http://user@HOST/x@y", "/x@y/aips/_search", "Basic dXNlcjo="},
      {"http://op%40corp:p%40ss@HOST", "/aips/_search", "Basic b3BAY29ycDpwQHNz", "http://op%40corp:xxxxx@HOST",
       "http://op%40corp:xxxxxx@HOST"},
      {"http://HOST/es%2Fv1", "/es%2Fv1/aips/_search"},
      {"http://HOST/prefix/", "/prefix//aips/_search"},
  };
  const std::vector<Case> ipv6 = {
      {"http://HOST/x@y", "/x@y/aips/_search"},
      {"http://[::1%25lo]:PORT", "/aips/_search"},
      {"http://u:pw@HOST/a@b", "/a@b/aips/_search", "Basic dTpwdw==", "http://u:xxxxx@HOST/a@b",
       "http://u:xx@HOST/a@b"},
  };
  const json index = SampleIndex({{"slam", {{"close", true}}}});
  WriteAll(work_ / "aips.csv", "abc\nslam\nlater\n");
  for (const std::string host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    service_.reset();
    auto started = testsupport::SearchStandin::Start(tmp_.path(), index, "keep", host);
    if (!started && host == "::1") GTEST_SKIP() << "no IPv6 loopback: " << started.error().message();
    ASSERT_TRUE(started.has_value()) << started.error().message();
    service_.emplace(std::move(*started));
    const std::string authority = service_->url().substr(std::string("http://").size());
    const auto fill = [&](std::string text) {
      for (auto at = text.find("HOST"); at != text.npos; at = text.find("HOST")) text.replace(at, 4, authority);
      if (const auto at = text.find("PORT"); at != text.npos) {
        text.replace(at, 4, authority.substr(authority.rfind(':') + 1));
      }
      return text;
    };
    for (const Case& c : host == "::1" ? ipv6 : ipv4) {
      const std::string address = fill(c.address);
      SCOPED_TRACE(address);
      SetAnswers(json::object());
      const ProcessResult r = Elastic({"-elastic", address});
      EXPECT_EQ(r.exit_status, 2);
      EXPECT_EQ(r.out, "AIP Found: abc\n");
      EXPECT_EQ(r.err, "panic: Get \"" + (c.shown.empty() ? address : fill(c.shown)) +
                           "/aips/_search\": Empty reply from server\n");
      EXPECT_THAT(r.err, Not(HasSubstr("pw"))) << "no password";
      EXPECT_EQ(Results(), "abc\n");
      const std::vector<Request> requests = Requests();
      EXPECT_THAT(Bodies(), ElementsAre(Body("abc"), Body("slam"), Body("slam")));
      for (const Request& q : requests) {
        EXPECT_EQ(q.path, c.path);
        EXPECT_EQ(q.Header("Authorization"), c.authorization);
      }
      EXPECT_EQ(Listed(address), c.listed.empty() ? address : fill(c.listed));
    }
  }
}

// A password holding "/", "?" or "#" (unencoded, as generated ones may) is
// shown in no error and not in the process list while elastic runs.
TEST_F(ElasticCliTest, PasswordHoldingUrlDelimitersIsNeverShown) {
  StartService(SampleIndex());
  const std::string host = url_.substr(std::string("http://").size());
  for (const std::string password : {"s3/cr3t", "s3?cr3t", "s3#cr3t", "s3/cr@3t?#"}) {
    SCOPED_TRACE(password);
    const std::string address = "http://alice:" + password + "@" + host;
    WriteAll(work_ / "aips.csv", "abc\n");
    const ProcessResult r = Elastic({"-elastic", address});
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "panic: Get \"http://alice:xxxxx@" + host +
                         "/aips/_search\": the password holds \"/\", \"?\" or \"#\" unencoded (write them as %2F, "
                         "%3F and %23)\n");
    EXPECT_THAT(r.err, Not(HasSubstr("cr3t"))) << "no part of the password";

    EXPECT_EQ(Listed(address), "http://alice:" + std::string(password.size(), 'x') + "@" + host);
  }
}

TEST_F(ElasticCliTest, ConnectionClosedWithoutAnAnswerFails) {
  StartService(SampleIndex({{"slam", {{"close", true}}}}));
  const ProcessResult r = ElasticWithList("abc\nslam\n");
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  EXPECT_THAT(r.FirstErrLine(), StartsWith("panic: Get \"" + url_ + "/aips/_search\": "));
  EXPECT_EQ(Results(), "abc\n");
}

TEST_F(ElasticCliTest, ProxyFromTheEnvironmentIsNeverUsedForLoopback) {
  StartService(SampleIndex());
  WriteAll(work_ / "aips.csv", "abc\n");
  const std::string dead = "http://127.0.0.1:" + std::to_string(testsupport::ClosedPort());
  const std::string port = url_.substr(url_.rfind(':') + 1);
  // The IPv4 loopback, also as an IPv6-mapped address.
  for (const std::string& address : {url_, "http://[::ffff:127.0.0.1]:" + port, "http://[::FFFF:7f00:1]:" + port}) {
    SCOPED_TRACE(address);
    const ProcessResult r = Elastic({"-elastic", address}, {{"http_proxy", dead},
                                                            {"HTTP_PROXY", dead},
                                                            {"all_proxy", dead},
                                                            {"ALL_PROXY", dead},
                                                            {"no_proxy", "example.org"},
                                                            {"NO_PROXY", "example.org"}});
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "AIP Found: abc\n");
  }
}

TEST_F(ElasticCliTest, ProxyFromTheEnvironmentCarriesOtherHosts) {
  // The stand-in also answers requests sent to it as a proxy.
  StartService(SampleIndex());
  WriteAll(work_ / "aips.csv", "abc\n");
  const ProcessResult r = Elastic({"-elastic", "http://search.invalid:9200"},
                                  {{"http_proxy", url_}, {"no_proxy", std::nullopt}, {"NO_PROXY", std::nullopt}});
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "AIP Found: abc\n");
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "http://search.invalid:9200/aips/_search");
  EXPECT_EQ(requests[0].body, Body("abc"));
}

TEST_F(ElasticCliTest, FollowsRedirects) {
  StartService(SampleIndex({{"def",
                             {{"path", "/aips/_search"},
                              {"status", 307},
                              {"headers", {{"Location", "/v2/aips/_search"}}},
                              {"body", ""}}}}));
  const ProcessResult r = ElasticWithList("def\n");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  EXPECT_EQ(r.out, "AIP Found: def\n");
  const std::vector<Request> requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].path, "/v2/aips/_search");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].body, Body("def"));
}

}  // namespace

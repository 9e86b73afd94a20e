/*
 * Feeds JSON texts to DecodeAnswer and looks at nothing but the record or the error message that
 * comes back. Bodies meant to decode pass through MustDecode and bodies meant to fail through
 * DecodeError; both start from a fresh record, so the tests share no state and can run in any
 * order. Where a failure is expected, the tables mostly compare the whole message, column numbers
 * and parser wording included, so a changed word in the decoder breaks them. The tests go from
 * plain field filling through key matching and number ranges to syntax faults, invalid UTF-8 and
 * nesting depth.
 */
#include "cmd/elastic/decode.h"
#include "cmd/elastic/utf8.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace elastic {
namespace {

using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;

// Uses EXPECT_TRUE because the ASSERT macros return void and cannot stand in a function that
// returns a value. After a failed decode the caller therefore goes on with whatever the record
// holds, and its own checks may fail as well.
ElasticAipResponse MustDecode(const std::string& body) {
  ElasticAipResponse answer;
  const auto status = DecodeAnswer(body, answer);
  EXPECT_TRUE(status.has_value()) << body << "\n" << (status ? "" : status.error().message());
  return answer;
}

// An unexpected success comes back as "(decoded)". The expected messages begin with "json: ", so
// that text cannot match one and the test fails with a readable difference. The record is dropped,
// so nothing here pins what a failed decode leaves in it.
std::string DecodeError(const std::string& body) {
  ElasticAipResponse answer;
  const auto status = DecodeAnswer(body, answer);
  if (status) return "(decoded)";
  return status.error().message();
}

// The four counts in _shards differ from one another, so a key wired to the wrong field there
// shows up. The fractions used (0.5, 1.5, 12.25, 2.5) are exact in binary, which is why plain
// equality works on them.
TEST(DecodeAnswerTest, FillsEveryField) {
  const auto a = MustDecode(R"({
    "took": 7, "timed_out": true,
    "_shards": {"total": 5, "successful": 4, "skipped": 1, "failed": 2},
    "hits": {"total": 1, "max_score": 0.5, "hits": [{
      "_index": "aips", "_type": "_doc", "_id": "x1", "_score": 1.5,
      "_source": {
        "uuid": "u-1", "name": "abc", "filePath": "/p/abc.7z", "size": 12.25,
        "file_count": 3, "origin": "o", "created": -1700000000,
        "AICID": "aic", "isPartOf": {"k": [1, null]}, "countAIPsinAIC": 2.5,
        "identifiers": ["a", 1], "transferMetadata": [{"t": true}],
        "encrypted": true, "accessionids": [null], "status": "UPLOADED", "location": "loc"
      }}]}})");
  EXPECT_EQ(a.Took, 7);
  EXPECT_TRUE(a.TimedOut);
  EXPECT_EQ(a.Shards.Total, 5);
  EXPECT_EQ(a.Shards.Successful, 4);
  EXPECT_EQ(a.Shards.Skipped, 1);
  EXPECT_EQ(a.Shards.Failed, 2);
  EXPECT_EQ(a.Hits.Total, 1);
  EXPECT_EQ(a.Hits.MaxScore, 0.5);
  // ASSERT stops the test here, since the next line would index into an empty list.
  ASSERT_EQ(a.Hits.Hits.size(), 1u);
  const AipHit& h = a.Hits.Hits[0];
  EXPECT_EQ(h.Index, "aips");
  EXPECT_EQ(h.Type, "_doc");
  EXPECT_EQ(h.ID, "x1");
  EXPECT_EQ(h.Score, 1.5);
  const AipSource& s = h.Source;
  EXPECT_EQ(s.UUID, "u-1");
  EXPECT_EQ(s.Name, "abc");
  EXPECT_EQ(s.FilePath, "/p/abc.7z");
  EXPECT_EQ(s.Size, 12.25);
  EXPECT_EQ(s.FileCount, 3);
  EXPECT_EQ(s.Origin, "o");
  // A negative value shows that the sign survives.
  EXPECT_EQ(s.Created, -1700000000);
  // Fields of type json keep the kind of the value they were given: here a string, below an object
  // and a number.
  EXPECT_EQ(s.Aicid, json("aic"));
  EXPECT_EQ(s.IsPartOf, json::parse(R"({"k": [1, null]})"));
  EXPECT_EQ(s.CountAIPsinAIC, json(2.5));
  EXPECT_EQ(s.Identifiers, (std::vector<json>{"a", 1}));
  EXPECT_EQ(s.TransferMetadata, (std::vector<json>{json::parse(R"({"t": true})")}));
  EXPECT_TRUE(s.Encrypted);
  // The list holds one null element. A null inside a list stays an element, while a null in place
  // of the list makes it empty.
  EXPECT_EQ(s.Accessionids, (std::vector<json>{nullptr}));
  EXPECT_EQ(s.Status, "UPLOADED");
  EXPECT_EQ(s.Location, "loc");
}

// The bodies leave fields out or set them to null at different depths, from the whole answer down
// to hits.hits. They must all give the same result as a record never written to.
TEST(DecodeAnswerTest, MissingKeysAndNullLeaveZeroValues) {
  for (const std::string body :
       {"{}", "null", R"({"took":null,"timed_out":null,"_shards":null,"hits":null})",
        R"({"hits":{"total":null,"max_score":null,"hits":null}})", R"({"hits":{}})"}) {
    const auto a = MustDecode(body);
    EXPECT_EQ(a.Took, 0) << body;
    EXPECT_FALSE(a.TimedOut) << body;
    EXPECT_EQ(a.Hits.Total, 0) << body;
    EXPECT_TRUE(a.Hits.Hits.empty()) << body;
  }
  // A null element in the hits list still adds a hit with default values, so the size is 3 and the
  // object with the null name sits at index 2.
  const auto a = MustDecode(R"({"hits":{"hits":[{"_source":null}, null, {"_source":{"name":null,"AICID":null}}]}})");
  ASSERT_EQ(a.Hits.Hits.size(), 3u);
  EXPECT_EQ(a.Hits.Hits[2].Source.Name, "");
  EXPECT_TRUE(a.Hits.Hits[2].Source.Aicid.is_null());
}

// The odd spellings stand at every level of the answer, since each nested object looks up its own
// keys.
TEST(DecodeAnswerTest, MatchesKeysWithoutRegardToLetterCase) {
  const auto a = MustDecode(
      R"({"TOOK":3,"Timed_Out":true,"_SHARDS":{"Total":2},"HITS":{"TOTAL":1,"Hits":[{"_SOURCE":{"NAME":"abc","filepath":"/f","aicid":1}}]}})");
  EXPECT_EQ(a.Took, 3);
  EXPECT_TRUE(a.TimedOut);
  EXPECT_EQ(a.Shards.Total, 2);
  EXPECT_EQ(a.Hits.Total, 1);
  ASSERT_EQ(a.Hits.Hits.size(), 1u);
  EXPECT_EQ(a.Hits.Hits[0].Source.Name, "abc");
  EXPECT_EQ(a.Hits.Hits[0].Source.FilePath, "/f");
  // The number 1 arrives as a JSON number, not as text: the field takes any kind of value.
  EXPECT_EQ(a.Hits.Hits[0].Source.Aicid, json(1));
}

TEST(DecodeAnswerTest, FoldsTheKelvinSignAndTheLongS) {
  // U+212A folds to "k" and U+017F to "s" under Unicode case folding.
  const auto a = MustDecode("{\"_shards\":{\"\xC5\xBFkipped\":4,\"s\xE2\x84\xAAipped\":5}}");
  // Both keys name the field skipped, and the later one wins. Were the Kelvin sign not folded, the
  // 4 from the first key would stand instead.
  EXPECT_EQ(a.Shards.Skipped, 5);
  // Other letters outside ASCII match nothing.
  EXPECT_EQ(MustDecode("{\"t\xC3\xB6ok\":4}").Took, 0);
}

// The ignored object holds keys named took and hits with values that would not fit those fields.
// Matching them at the wrong depth would give an error or a wrong value, so an ignored value must
// be passed over whole.
TEST(DecodeAnswerTest, IgnoresUnknownKeysWhateverTheyHold) {
  const auto a = MustDecode(R"({"extra":{"deep":[1,{"took":"x"}],"hits":"no"},"took":3,"names":[1.5e300]})");
  EXPECT_EQ(a.Took, 3);
}

TEST(DecodeAnswerTest, LaterDuplicateKeysWin) {
  EXPECT_EQ(MustDecode(R"({"took":1,"TOOK":2})").Took, 2);
  // Order alone decides: the exact spelling wins here because it comes last, and in the line above
  // it loses to TOOK for the same reason.
  EXPECT_EQ(MustDecode(R"({"TOOK":2,"took":1})").Took, 1);
  // The second hits object writes into the same record as the first, so the list is empty only
  // because null clears it.
  EXPECT_TRUE(MustDecode(R"({"hits":{"hits":[{}]},"hits":{"hits":null}})").Hits.Hits.empty());
}

TEST(DecodeAnswerTest, IntegersMustBeWholeAndFitSixtyFourBits) {
  EXPECT_EQ(MustDecode(R"({"took":9223372036854775807})").Took, INT64_MAX);
  // The magnitude of INT64_MIN is one more than INT64_MAX, so reading the digits as a positive
  // signed number and negating afterwards would overflow.
  EXPECT_EQ(MustDecode(R"({"took":-9223372036854775808})").Took, INT64_MIN);
  EXPECT_EQ(MustDecode(R"({"took":-0})").Took, 0);
  // Floating-point fields take whole numbers and exponents. The 1e2 only has to decode; the value
  // checked is max_score.
  EXPECT_EQ(MustDecode(R"({"hits":{"max_score":3,"hits":[{"_score":1e2}]}})").Hits.MaxScore, 3.0);
  // This is 2 to the 64th, one past the unsigned 64-bit range. A power of two is exact in a
  // double, so the comparison can be exact too.
  EXPECT_EQ(MustDecode(R"({"hits":{"hits":[{"_source":{"size":18446744073709551616}}]}})").Hits.Hits[0].Source.Size,
            18446744073709551616.0);
}

TEST(DecodeAnswerTest, ReportsTheFirstValueThatDoesNotFit) {
  // Each pair is a body and its full message. The digits are quoted when a number is refused by an
  // integer field, but a number given to a field of another type is named by kind alone. Paths use
  // the field's own name, so HITS and TOTAL are reported as hits.total, and list elements carry
  // their index, counted from 0. The 1e999 cases are parse errors, not misfits, even inside a
  // field that takes any value.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"hits":{"total":{"value":1,"relation":"eq"}}})",
       "json: cannot decode object into hits.total of type int64"},
      {R"({"took":1.0})", "json: cannot decode number 1.0 into took of type int64"},
      {R"({"took":1e2})", "json: cannot decode number 1e2 into took of type int64"},
      {R"({"took":9223372036854775808})", "json: cannot decode number 9223372036854775808 into took of type int64"},
      {R"({"took":-9223372036854775809})", "json: cannot decode number -9223372036854775809 into took of type int64"},
      {R"({"took":99999999999999999999})", "json: cannot decode number 99999999999999999999 into took of type int64"},
      {R"({"took":"5"})", "json: cannot decode string into took of type int64"},
      {R"({"timed_out":0})", "json: cannot decode number into timed_out of type bool"},
      {R"({"timed_out":"false"})", "json: cannot decode string into timed_out of type bool"},
      {R"({"_shards":[]})", "json: cannot decode array into _shards of type Shards"},
      {R"({"_shards":{"failed":true}})", "json: cannot decode bool into _shards.failed of type int64"},
      {R"({"hits":"none"})", "json: cannot decode string into hits of type Hits"},
      {R"({"hits":{"max_score":"1"}})", "json: cannot decode string into hits.max_score of type float64"},
      {R"({"hits":{"hits":{}}})", "json: cannot decode object into hits.hits of type list of Hit"},
      {R"({"hits":{"hits":[{},7]}})", "json: cannot decode number into hits.hits[1] of type Hit"},
      {R"({"hits":{"hits":[{"_id":7}]}})", "json: cannot decode number into hits.hits[0]._id of type string"},
      {R"({"hits":{"hits":[{"_source":{"name":["a"]}}]}})",
       "json: cannot decode array into hits.hits[0]._source.name of type string"},
      {R"({"hits":{"hits":[{"_source":{"size":1e999}}]}})", "json: number overflow parsing '1e999'"},
      {R"({"hits":{"hits":[{"_source":{"AICID":[-1e999]}}]}})", "json: number overflow parsing '-1e999'"},
      {R"({"hits":{"hits":[{"_source":{"identifiers":"x"}}]}})",
       "json: cannot decode string into hits.hits[0]._source.identifiers of type list of any"},
      {R"({"hits":{"hits":[{"_source":{"encrypted":"yes"}}]}})",
       "json: cannot decode string into hits.hits[0]._source.encrypted of type bool"},
      {R"({"HITS":{"TOTAL":{}}})", "json: cannot decode object into hits.total of type int64"},
      {R"([])", "json: cannot decode array into the answer of type ElasticAipResponse"},
      {R"("x")", "json: cannot decode string into the answer of type ElasticAipResponse"},
      {R"({"took":"x","timed_out":1})", "json: cannot decode string into took of type int64"},
  };
  for (const auto& [body, message] : cases) EXPECT_EQ(DecodeError(body), message) << body;
}

TEST(DecodeAnswerTest, RejectsTextThatIsNotJson) {
  // The last body has a misfit, "x" for took, before the text breaks off. It must still be told as
  // a parse error, because a syntax fault anywhere wins.
  for (const std::string body : {"", " ", "{", "nul", "{\"took\":1,}", "{\"took\":1} x", "<html></html>",
                                 "{\"took\":01}", "{\"name\":\"a\nb\"}", R"({"took":"x",)"}) {
    const std::string message = DecodeError(body);
    EXPECT_THAT(message, StartsWith("json: parse error at line ")) << body;
    // The JSON library starts its exception texts with such a bracketed tag, which must not reach
    // the message.
    EXPECT_THAT(message, testing::Not(HasSubstr("[json.exception"))) << body;
  }
}

// The parser's lexer takes a NUL byte for the end of its input; after the
// value it is refused as any other byte there, and named as itself.
TEST(DecodeAnswerTest, NothingButWhiteSpaceFollowsTheValue) {
  using namespace std::string_literals;
  const std::pair<std::string, std::string> cases[] = {
      {R"({"hits":{"total":0}})"s + '\0' + R"({"hits":{"total":2}})",
       "json: parse error at line 1, column 21: syntax error while parsing value - invalid literal; last read: "
       "'0}}<U+0000>'; expected end of input"},
      {R"({"hits":{"total":1}})"s + '\0' + "<html>busy</html>",
       "json: parse error at line 1, column 21: syntax error while parsing value - invalid literal; last read: "
       "'1}}<U+0000>'; expected end of input"},
      {"{}\n \0"s, "json: parse error at line 2, column 2: syntax error while parsing value - invalid literal; last "
                   "read: '{}<U+000A> <U+0000>'; expected end of input"},
      // The same without the NUL.
      {R"({"hits":{"total":0}} {"hits":{"total":2}})",
       "json: parse error at line 1, column 22: syntax error while parsing value - unexpected '{'; expected end of "
       "input"},
      // A syntax fault wins over a misfit before it, whatever stands
      // between them.
      {R"({"took":"x"})"s + '\0' + "<html>busy</html>",
       "json: parse error at line 1, column 13: syntax error while parsing value - invalid literal; last read: "
       "'\"x\"}<U+0000>'; expected end of input"},
      {R"({"hits":{"total":{}}})"s + '\0',
       "json: parse error at line 1, column 22: syntax error while parsing value - invalid literal; last read: "
       "'\"total\":{}}}<U+0000>'; expected end of input"},
      {R"({"took":"x"} <html>busy</html>)",
       "json: parse error at line 1, column 14: syntax error while parsing value - invalid literal; last read: "
       "'\"x\"} <'; expected end of input"},
      // Before the value is whole, or inside a string, it was refused already.
      {"{\"took\":\0}"s, "json: parse error at line 1, column 9: syntax error while parsing value - unexpected end of "
                        "input; expected '[', '{', or a literal"},
      {"{\"name\":\"a\0\"}"s, "json: parse error at line 1, column 11: syntax error while parsing value - invalid "
                             "string: control character U+0000 (NUL) must be escaped to \\u0000; last read: "
                             "'\"a<U+0000>'"},
  };
  // PrintToString writes the NUL and control characters as escapes, so a failing body can be read
  // in the log.
  for (const auto& [body, message] : cases) EXPECT_EQ(DecodeError(body), message) << testing::PrintToString(body);
  // White space after the value is no fault.
  EXPECT_EQ(MustDecode("{\"hits\":{\"total\":1}} \t\r\n").Hits.Total, 1);
}

TEST(DecodeAnswerTest, MessagesOfBodiesWithInvalidUtf8AreValidUtf8) {
  // The broken bytes stand alone, in place of a value, after a comma and at the end of a cut
  // sequence, since the parser quotes what it last read and could carry them into the message.
  for (const std::string body : {"\xe8", "\xff", "{\"took\":\xe8}", "{\"took\":1,\xc3", "[\xe2\x82"}) {
    const std::string message = DecodeError(body);
    EXPECT_THAT(message, StartsWith("json: parse error at line ")) << body;
    // Text that is already valid comes back unchanged, so equality here means the message was
    // valid UTF-8.
    EXPECT_EQ(ToValidUtf8(message), message) << body;
  }
}

TEST(DecodeAnswerTest, ReadsInvalidUtf8AsReplacementCharacters) {
  const auto a = MustDecode("{\"hits\":{\"total\":1,\"hits\":[{\"_source\":{\"name\":\"a\xff\xe2\x82z\"}}]}}");
  // Each bad byte becomes its own U+FFFD: one for 0xFF and two for the cut sequence 0xE2 0x82,
  // which is not merged into one. The z after it is kept.
  EXPECT_EQ(a.Hits.Hits[0].Source.Name, "a\uFFFD\uFFFD\uFFFDz");
}

TEST(DecodeAnswerTest, RefusesExcessiveNesting) {
  const std::string deep = R"({"hits":{"hits":[{"_source":{"AICID":)" + std::string(20000, '[');
  // The brackets are closed properly, so the depth is the only ground for refusal. The limit
  // itself is left out of the expected text; the test only places it between the 20000 levels here
  // and the 500 accepted below.
  EXPECT_THAT(DecodeError(deep + std::string(20000, ']') + "}}]}}"), HasSubstr("nested deeper than"));
  const auto a = MustDecode(R"({"hits":{"hits":[{"_source":{"AICID":)" + std::string(500, '[') +
                            std::string(500, ']') + "}}]}}");
  EXPECT_TRUE(a.Hits.Hits[0].Source.Aicid.is_array());
}

}  // namespace
}  // namespace elastic

/*
 * Runs FramingProblem and HasABody on header fields built by hand, so no connection or HTTP
 * library is involved. Two tables pair fields with the exact message expected, an empty one
 * meaning that the body may be read. The first table passes Content-Length alone and the second
 * Transfer-Encoding alone, so each message comes from one rule; later checks combine the two and
 * vary the HTTP version and status. Status is looked at first, then Transfer-Encoding, then
 * Content-Length, and several expectations depend on that order.
 */
#include "cmd/elastic/framing.h"

#include <gtest/gtest.h>

namespace elastic {
namespace {

// Copies every value into a string the field owns, so a view of a temporary, such as the 300
// sevens below, need only last for the call. The fields are not folded; folded ones are written
// out in the tables.
std::vector<HeaderField> Fields(std::initializer_list<std::string_view> values) {
  std::vector<HeaderField> fields;
  for (const std::string_view value : values) fields.push_back({.value = std::string(value)});
  return fields;
}

// The version is the number times ten, so 11 is HTTP/1.1 and 10 is HTTP/1.0.
AnswerFraming Framing(long status, std::vector<HeaderField> content_length, std::vector<HeaderField> transfer_encoding,
                      int version = 11) {
  AnswerFraming framing;
  framing.version = version;
  framing.status = status;
  framing.content_length = std::move(content_length);
  framing.transfer_encoding = std::move(transfer_encoding);
  return framing;
}

// Endings of messages: the tests put the field's name and its quoted value in front, as the code
// under test does.
constexpr char kNotALength[] = " is not a length (digits, or a list of the same digits)";
constexpr char kTooLarge[] = " is past the largest length the HTTP client can hold (9223372036854775807)";
constexpr char kFolded[] = "the answer's Transfer-Encoding goes on in a folded line, which the HTTP client cannot read";

// Content-Length values as they stand after the field's name and colon,
// trimmed of blanks (as the header is read), on a 200.
TEST(FramingTest, ContentLengthIsDigitsOrAListOfTheSameDigits) {
  struct Case {
    std::vector<HeaderField> fields;
    std::string problem;  // empty: the length is read
  };
  // Leading zeros go before anything is compared: "63 ,\t063," gives 63 twice and an empty element
  // that is dropped, and the 22 digits of 0009223372036854775807 shrink to the 19 that just fit.
  // One more, ending in 808, is refused. A sign or trailing text is told as no length even when
  // the number is also too large. A field is judged by itself before it is compared with earlier
  // ones, so "63" then "68 x" does not report a disagreement. The last case shows a value cut to
  // 200 characters.
  const Case cases[] = {
      {Fields({"63"}), ""},
      {Fields({"0"}), ""},
      {Fields({"00063"}), ""},
      {Fields({"63, 63"}), ""},
      {Fields({"63 ,\t063,"}), ""},
      {Fields({"63", "63"}), ""},
      {Fields({"63", "0063, 63"}), ""},
      {Fields({"9223372036854775807"}), ""},
      {Fields({"0009223372036854775807"}), ""},
      {{}, ""},
      {Fields({"+63"}), "the answer's Content-Length \"+63\"" + std::string(kNotALength)},
      {Fields({"-63"}), "the answer's Content-Length \"-63\"" + std::string(kNotALength)},
      {Fields({"63 x"}), "the answer's Content-Length \"63 x\"" + std::string(kNotALength)},
      {Fields({"63;"}), "the answer's Content-Length \"63;\"" + std::string(kNotALength)},
      {Fields({"63\v"}), "the answer's Content-Length \"63\\v\"" + std::string(kNotALength)},
      {Fields({"63 63"}), "the answer's Content-Length \"63 63\"" + std::string(kNotALength)},
      {Fields({"63,68"}), "the answer's Content-Length \"63,68\"" + std::string(kNotALength)},
      {Fields({""}), "the answer's Content-Length \"\"" + std::string(kNotALength)},
      {Fields({","}), "the answer's Content-Length \",\"" + std::string(kNotALength)},
      {Fields({"0x3f"}), "the answer's Content-Length \"0x3f\"" + std::string(kNotALength)},
      {Fields({"+99999999999999999999"}),
       "the answer's Content-Length \"+99999999999999999999\"" + std::string(kNotALength)},
      {Fields({"99999999999999999999 x"}),
       "the answer's Content-Length \"99999999999999999999 x\"" + std::string(kNotALength)},
      {Fields({"9223372036854775808"}), "the answer's Content-Length \"9223372036854775808\"" + std::string(kTooLarge)},
      {Fields({"99999999999999999999,99999999999999999999"}),
       "the answer's Content-Length \"99999999999999999999,99999999999999999999\"" + std::string(kTooLarge)},
      {Fields({"63", "68"}), "the answer's Content-Length fields disagree: \"63\", then \"68\""},
      {Fields({"63", "63", "0"}), "the answer's Content-Length fields disagree: \"63\", then \"0\""},
      {Fields({"63", "68 x"}), "the answer's Content-Length \"68 x\"" + std::string(kNotALength)},
      {Fields({"63", std::string(300, '7')}),
       "the answer's Content-Length \"" + std::string(200, '7') + "\"" + kTooLarge},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Brackets keep two fields, [63][63], apart from one field holding a list, [63, 63].
    for (const HeaderField& f : c.fields) shown += "[" + f.value + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(FramingProblem(Framing(200, c.fields, {})), c.problem);
  }
}

TEST(FramingTest, TransferEncodingEndsInChunkedOrNotAtAll) {
  struct Case {
    std::vector<HeaderField> fields;
    std::string problem;
  };
  const std::string before_last =
      " names chunked before its last coding, which HTTP/1.1 does not allow and the HTTP client would read as the "
      "framing";
  const std::string not_a_list = " is not a list of coding names (without parameters)";
  // Several fields are joined with a comma and a blank before they are judged, so "chunked" then
  // "gzip" gives the same message as the one field "chunked, gzip". A fold is refused even where
  // the joined value reads well. The quoted parameter is split at its commas into foo;x="a,
  // chunked and b", and the first piece is refused for its semicolon and quote, before the place
  // of chunked is looked at.
  const Case cases[] = {
      {Fields({"chunked"}), ""},
      {Fields({"Chunked"}), ""},
      {Fields({"gzip, chunked"}), ""},
      {Fields({"gzip", "chunked"}), ""},
      {Fields({"gzip"}), ""},
      {Fields({""}), ""},
      {Fields({"gzip,, chunked,"}), ""},
      {{{.value = "gzip, chunked", .folded = true}}, kFolded},
      {Fields({"chunked, gzip"}), "the answer's Transfer-Encoding \"chunked, gzip\"" + before_last},
      {Fields({"chunked", "gzip"}), "the answer's Transfer-Encoding \"chunked, gzip\"" + before_last},
      {Fields({"chunked, chunked"}), "the answer's Transfer-Encoding \"chunked, chunked\"" + before_last},
      {Fields({"chunked;x=1"}), "the answer's Transfer-Encoding \"chunked;x=1\"" + not_a_list},
      {Fields({"chunked\v"}), "the answer's Transfer-Encoding \"chunked\\v\"" + not_a_list},
      {Fields({"foo;x=\"a,chunked,b\""}), "the answer's Transfer-Encoding \"foo;x=\\\"a,chunked,b\\\"\"" + not_a_list},
      {Fields({"chun ked"}), "the answer's Transfer-Encoding \"chun ked\"" + not_a_list},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const HeaderField& f : c.fields) shown += "[" + f.value + "]";
    SCOPED_TRACE(shown);
    EXPECT_EQ(FramingProblem(Framing(200, {}, c.fields)), c.problem);
  }
  // HTTP/1.0 has no Transfer-Encoding: one there says nothing sure about
  // where the body ends, with a Content-Length or without.
  EXPECT_EQ(FramingProblem(Framing(200, {}, Fields({"chunked"}), 10)),
            "the answer's Transfer-Encoding \"chunked\" comes in an HTTP/1.0 answer, which has no Transfer-Encoding, "
            "so its framing cannot be trusted");
  // The version matters only when there is a Transfer-Encoding, so an HTTP/1.0 answer with a
  // Content-Length passes.
  EXPECT_EQ(FramingProblem(Framing(200, Fields({"63"}), {}, 10)), "");
  // A chunked body's Content-Length counts for nothing, but is still judged.
  EXPECT_EQ(FramingProblem(Framing(200, Fields({"63"}), Fields({"chunked"}))),
            "");
  EXPECT_EQ(FramingProblem(Framing(200, Fields({"+63"}), Fields({"chunked"}))),
            "the answer's Content-Length \"+63\"" + std::string(kNotALength));
}

// The library reads no body, and none of its framing, for an interim
// answer, a 204 or a 304; every other status frames one.
TEST(FramingTest, AnswersWithoutABodyAreNotJudged) {
  // Faulty in several ways at once, so an empty result can only come from the status. The 0 is
  // replaced in each round, on a copy.
  const AnswerFraming bad = Framing(0, Fields({"+63", "68"}), {{.value = "chunked", .folded = true}});
  // 199 stands for the end of the range: every 1xx status counts as having no body, whether or not
  // it is a known one.
  for (const long status : {100L, 102L, 103L, 199L, 204L, 304L}) {
    SCOPED_TRACE(status);
    AnswerFraming framing = bad;
    framing.status = status;
    EXPECT_FALSE(HasABody(status));
    EXPECT_EQ(FramingProblem(framing), "");
  }
  // These include neighbours of the exceptions, such as 203, 205 and 303, which would show a range
  // drawn too wide.
  for (const long status : {200L, 201L, 203L, 205L, 206L, 300L, 303L, 307L, 308L, 404L, 500L}) {
    SCOPED_TRACE(status);
    AnswerFraming framing = bad;
    framing.status = status;
    EXPECT_TRUE(HasABody(status));
    // Of the faults in the header, the fold is the one told, because Transfer-Encoding is judged
    // before Content-Length and its folds before its value.
    EXPECT_EQ(FramingProblem(framing), kFolded);
  }
}

}  // namespace
}  // namespace elastic

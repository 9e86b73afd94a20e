#include "cmd/elastic/request.h"

#include <gtest/gtest.h>

#include <string>

namespace elastic {
namespace {

struct QuoteCase {
  std::string text;
  std::string json;
};

TEST(JsonQuoteTest, WritesTheEscapedLiteral) {
  const QuoteCase cases[] = {
      QuoteCase{"", R"("")"},
      QuoteCase{"abc", R"("abc")"},
      QuoteCase{"a b/c", R"("a b/c")"},
      QuoteCase{"say \"hi\"", R"("say \"hi\"")"},
      QuoteCase{"C:\\dir", R"("C:\\dir")"},
      QuoteCase{"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      QuoteCase{std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      QuoteCase{"\x7f", "\"\x7f\""},
      QuoteCase{"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
      QuoteCase{"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
      // Other characters outside ASCII are written as they are.
      QuoteCase{"caf\u00e9 \u65e5\u672c \U0001F600 \u00a0", "\"caf\u00e9 \u65e5\u672c \U0001F600 \u00a0\""},
      // Each byte that is not valid UTF-8 becomes one replacement character.
      QuoteCase{"a\xffz", R"("a\ufffdz")"},
      QuoteCase{"\xc3", R"("\ufffd")"},
      QuoteCase{"\xe2\x82", R"("\ufffd\ufffd")"},
      QuoteCase{"\xc0\xaf", R"("\ufffd\ufffd")"},          // overlong "/"
      QuoteCase{"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      QuoteCase{"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},  // past U+10FFFF
      QuoteCase{"\x80<", R"("\ufffd\u003c")"},
  };
  for (const QuoteCase& c : cases) EXPECT_EQ(JsonQuote(c.text), c.json) << c.json;
}

TEST(ToJsonTest, WritesTheTermQueryWithoutWhiteSpace) {
  EXPECT_EQ(ToJson(TermQuery("abc")), R"({"query":{"term":{"name.raw":"abc"}}})");
  EXPECT_EQ(ToJson(TermQuery("")), R"({"query":{"term":{"name.raw":""}}})");
  EXPECT_EQ(ToJson(TermQuery("a\"<b>")), R"({"query":{"term":{"name.raw":"a\"\u003cb\u003e"}}})");
}

}  // namespace
}  // namespace elastic

#include "cmd/elastic/reason_phrase.h"

#include <gtest/gtest.h>

namespace elastic {
namespace {

TEST(ReasonPhraseTest, KnowsTheStandardPhrases) {
  const std::pair<long, std::string_view> cases[] = {
      {100, "Continue"},
      {200, "OK"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {404, "Not Found"},
      {413, "Request Entity Too Large"},
      {418, "I'm a teapot"},
      {429, "Too Many Requests"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {503, "Service Unavailable"},
      {511, "Network Authentication Required"},
  };
  for (const auto& [status, phrase] : cases) EXPECT_EQ(ReasonPhrase(status), phrase) << status;
}

TEST(ReasonPhraseTest, IsEmptyForCodesWithoutOne) {
  for (const long status : {0L, 99L, 306L, 419L, 420L, 499L, 509L, 599L, 600L, 999L, -404L}) {
    EXPECT_EQ(ReasonPhrase(status), "") << status;
  }
}

}  // namespace
}  // namespace elastic

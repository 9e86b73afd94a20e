/*
 * Pins down what an error keeps as it is wrapped, copied or given a value. Identity has to pass up
 * through wrappers, while a value stays with the error it was attached to and its copies. The last
 * test fixes the exact text of system errors.
 */
#include "lib/core/error.h"

#include <cerrno>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Error, IdentitySurvivesWrapping) {
  const Error base = Error::New("sql: no rows in result set");
  const Error twice = Error::Wrap("outer", Error::Wrap("inner", base));
  EXPECT_EQ(twice.message(), "outer: inner: sql: no rows in result set");
  EXPECT_TRUE(twice.Is(base));
  // Same text, different identity.
  EXPECT_FALSE(Error::New("sql: no rows in result set").Is(base));
  // The search runs from wrapper to cause only, so a cause never matches its wrapper.
  EXPECT_FALSE(base.Is(twice));
}

TEST(Error, CarriesAValueOfOneType) {
  const Error base = Error::New("boom");
  const Error carrying = base.WithValue(std::vector<int>{1, 2});
  EXPECT_EQ(carrying.message(), "boom");
  EXPECT_TRUE(carrying == base);
  EXPECT_TRUE(carrying.Is(base));
  ASSERT_NE(carrying.Value<std::vector<int>>(), nullptr);
  EXPECT_EQ(*carrying.Value<std::vector<int>>(), (std::vector<int>{1, 2}));
  // A copy carries it too; the error it came from, another type, and a
  // wrapper do not.
  const Error copy = carrying;
  // Compares pointers, not contents: both copies must share one stored vector.
  EXPECT_EQ(copy.Value<std::vector<int>>(), carrying.Value<std::vector<int>>());
  EXPECT_EQ(base.Value<std::vector<int>>(), nullptr);
  EXPECT_EQ(carrying.Value<int>(), nullptr);
  // Wrap links only the cause's node, and the value lives outside it.
  EXPECT_EQ(Error::Wrap("outer", carrying).Value<std::vector<int>>(), nullptr);
}

TEST(Error, SystemMessageReadsLikeTheOperation) {
  EXPECT_EQ(SystemMessage("open", "aips.csv", ENOENT), "open aips.csv: no such file or directory");
  EXPECT_EQ(SystemMessage("open", "aips-report.csv", EISDIR), "open aips-report.csv: is a directory");
}

}  // namespace
}  // namespace core

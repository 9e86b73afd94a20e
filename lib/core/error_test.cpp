#include "lib/core/error.h"

#include <cerrno>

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
  EXPECT_FALSE(base.Is(twice));
}

TEST(Error, SystemMessageReadsLikeTheOperation) {
  EXPECT_EQ(SystemMessage("open", "aips.csv", ENOENT), "open aips.csv: no such file or directory");
  EXPECT_EQ(SystemMessage("open", "aips-report.csv", EISDIR), "open aips-report.csv: is a directory");
}

}  // namespace
}  // namespace core

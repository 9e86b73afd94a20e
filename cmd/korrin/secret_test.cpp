#include "cmd/korrin/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korrin {
namespace {

struct Case {
  std::string dsn;
  std::string hidden;
};

TEST(HidePasswordTest, OverwritesOnlyThePasswordBytes) {
  const std::vector<Case> cases = {
      {"root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true", "root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true"},
      {"root:s3cret@tcp(127.0.0.1:62001)/KORRIN", "root:xxxxxx@tcp(127.0.0.1:62001)/KORRIN"},
      // The password ends at the last "@" before the address.
      {"op:p@ss:w@rd@tcp(db:3306)/KORRIN?parseTime=true", "op:xxxxxxxxx@tcp(db:3306)/KORRIN?parseTime=true"},
      {"root:@tcp(127.0.0.1:62001)/KORRIN", "root:@tcp(127.0.0.1:62001)/KORRIN"},
      // Hidden even where the string is otherwise malformed.
      {"root:pw@127.0.0.1/KORRIN", "root:xx@127.0.0.1/KORRIN"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::vector<char> memory(c.dsn.begin(), c.dsn.end());
    memory.push_back('\0');
    memory.push_back('!');  // the next argument's first byte stays as it was
    HidePassword(memory.data());
    EXPECT_EQ(std::string(memory.data()), c.hidden) << c.dsn;
    EXPECT_EQ(memory.back(), '!') << c.dsn;
  }
}

TEST(HidePasswordTest, IgnoresNull) { HidePassword(nullptr); }

}  // namespace
}  // namespace korrin

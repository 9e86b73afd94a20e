#include "lib/secret/secret.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mysql/dsn.h"

namespace secret {
namespace {

struct BlankCase {
  std::string given;
  std::string shown;
};

// Blanks `given` as the programs blank their argument memory, with `find`
// locating the password, and checks that the byte after the string's end
// (the next argument's first) stays as it was.
template <class Find>
void ExpectBlanked(const std::vector<BlankCase>& cases, Find find) {
  for (const BlankCase& c : cases) {
    std::vector<char> memory(c.given.begin(), c.given.end());
    memory.push_back('\0');
    memory.push_back('!');
    Blank(memory.data(), find(memory.data()));
    EXPECT_EQ(std::string(memory.data()), c.shown) << c.given;
    EXPECT_EQ(memory.back(), '!') << c.given;
  }
}

TEST(BlankTest, OverwritesOnlyTheConnectionStringsPassword) {
  ExpectBlanked(
      {
          {"root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true", "root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true"},
          {"root:s3cret@tcp(127.0.0.1:62001)/KORRIN", "root:xxxxxx@tcp(127.0.0.1:62001)/KORRIN"},
          // The password ends at the last "@" before the address.
          {"op:p@ss:w@rd@tcp(db:3306)/KORRIN?parseTime=true", "op:xxxxxxxxx@tcp(db:3306)/KORRIN?parseTime=true"},
          {"root:@tcp(127.0.0.1:62001)/KORRIN", "root:@tcp(127.0.0.1:62001)/KORRIN"},
          // Hidden even where the string is otherwise malformed.
          {"root:pw@127.0.0.1/KORRIN", "root:xx@127.0.0.1/KORRIN"},
          {"", ""},
      },
      [](const char* dsn) { return mysql::PasswordRange(dsn); });
}

TEST(BlankTest, LeavesMemoryAloneForNoRangeOrOneBeyondTheString) {
  Blank(nullptr, ByteRange{0, 3});
  char text[] = "abc";
  Blank(text, std::nullopt);
  Blank(text, ByteRange{2, 2});
  Blank(text, ByteRange{4, 0});
  EXPECT_EQ(std::string(text), "abc");
  Blank(text, ByteRange{3, 0});
  Blank(text, ByteRange{1, 2});
  EXPECT_EQ(std::string(text), "axx");
}

// Every form in which an error text may show an awkward password: as it is,
// quoted by this system's own messages, and escaped by the database server.
TEST(ScrubTest, TakesOutEveryFormOfThePassword) {
  struct Case {
    std::string password;
    std::string text;
    std::string scrubbed;
  };
  const std::vector<Case> cases = {
      {"S3cr\"\\q", "invalid port \"S3cr\\\"\\\\q\"", "invalid port \"***\""},
      {"S3cr\"\\q", "user 'S3cr\"\\q' and S3cr\"\\q", "user '***' and ***"},
      {"a\x01" "b", "raw a\x01" "b ours \"a\\x01b\" server 'a\\0001b'", "raw *** ours \"***\" server '***'"},
      {"\x7f", "\"\\x7f\" '\\007F'", "\"***\" '***'"},
      {"t\tx\n", "\"t\\tx\\n\" 't\tx\n'", "\"***\" '***'"},
      {"x\xC3y", "raw x\xC3y ours \"x\\xc3y\" server 'x\\xC3y' user 'x?y'",
       "raw *** ours \"***\" server '***' user '***'"},
      {"ab\xE2\x80\xA8" "c", "\"ab\\u2028c\" 'ab\xE2\x80\xA8" "c'", "\"***\" '***'"},
      {"\xF0\x9F\x94\x91k\xFF", "\"\xF0\x9F\x94\x91k\\xff\" '\xF0\x9F\x94\x91k?'", "\"***\" '***'"},
      {"it's", "Access denied for user 'it's'@'localhost'", "Access denied for user '***'@'localhost'"},
      // Forms mixed within one place.
      {"\"\x01\xC3", "\\\"\\0001\\xC3 and \"\\x01?", "*** and ***"},
      // Every occurrence, side by side too.
      {"pw", "a pw b pwpw", "a *** b ******"},
      // An escape that only begins like the password's form is left alone.
      {"a\x01", "a\\00 a\\x0", "a\\00 a\\x0"},
      {"pw", "nothing here", "nothing here"},
      {"", "no password", "no password"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scrub(c.text, c.password), c.scrubbed) << c.text;
}

TEST(ScrubVerbatimTest, TakesOutOnlyTheBytesAsTheyAre) {
  EXPECT_EQ(ScrubVerbatim("a pw b pwpw", "pw"), "a *** b ******");
  EXPECT_EQ(ScrubVerbatim("p\xC3\xA9", "p\xC3"), "***\xA9");
  EXPECT_EQ(ScrubVerbatim("same", ""), "same");
}

}  // namespace
}  // namespace secret

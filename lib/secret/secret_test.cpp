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

// An input quoted back by this system's own messages is shown whole or not
// at all: no part of it is left to tell which bytes were the password.
TEST(ShownTest, StarsAValueThatHoldsThePasswordWhole) {
  struct Case {
    std::string value;
    std::string password;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"S3cr\"\\q", "S3cr\"\\q", "***"},
      {"12e4", "e", "***"},
      {"p\xC3\xA9", "p\xC3", "***"},
      {"99999", "e", "99999"},
      {"maybe", "Maybe", "maybe"},
      {"", "pw", ""},
      {"same", "", "same"},
  };
  for (const Case& c : cases) EXPECT_EQ(Shown(c.value, c.password), c.shown) << c.value;
}

// `text`, quoting back `value` that holds `password`, and what of it may be
// shown.
struct EchoCase {
  std::string value;
  std::string password;
  std::string text;
  std::string hidden;
};

void ExpectHidden(const std::vector<EchoCase>& cases) {
  for (const EchoCase& c : cases) EXPECT_EQ(HideEchoes(c.text, c.value, c.password), c.hidden) << c.text;
}

// Every form in which another party's text may show a value it was given
// that holds the password: as it is, quoted by this system's own messages,
// and escaped by the database server. The value goes whole, and nothing
// else: a word of the text that the value or the password only spells
// keeps its letters.
TEST(HideEchoesTest, TakesOutEveryFormOfAValueThatHoldsThePassword) {
  ExpectHidden({
      {"S3cr\"\\q", "S3cr\"\\q", "invalid port \"S3cr\\\"\\\\q\"", "invalid port \"***\""},
      {"S3cr\"\\q", "S3cr\"\\q", "user 'S3cr\"\\q' and S3cr\"\\q", "user '***' and ***"},
      {"a\x01" "b", "a\x01" "b", "raw a\x01" "b ours \"a\\x01b\" server 'a\\0001b'", "raw *** ours \"***\" server '***'"},
      {"\x7f", "\x7f", "\"\\x7f\" '\\007F'", "\"***\" '***'"},
      {"t\tx\n", "t\tx\n", "\"t\\tx\\n\" 't\tx\n'", "\"***\" '***'"},
      {"x\xC3y", "x\xC3y", "raw x\xC3y ours \"x\\xc3y\" server 'x\\xC3y' user 'x?y'",
       "raw *** ours \"***\" server '***' user '***'"},
      {"ab\xE2\x80\xA8" "c", "ab\xE2\x80\xA8" "c", "\"ab\\u2028c\" 'ab\xE2\x80\xA8" "c'", "\"***\" '***'"},
      {"\xF0\x9F\x94\x91k\xFF", "\xF0\x9F\x94\x91k\xFF", "\"\xF0\x9F\x94\x91k\\xff\" '\xF0\x9F\x94\x91k?'", "\"***\" '***'"},
      {"it's", "it's", "Access denied for user 'it's'@'localhost'", "Access denied for user '***'@'localhost'"},
      // Forms mixed within one place.
      {"\"\x01\xC3", "\"\x01\xC3", "\\\"\\0001\\xC3 and \"\\x01?", "*** and ***"},
      // The whole value that holds the password, wherever it stands apart.
      {"KORRIN_e", "e", "Table 'KORRIN_e.locations_package' doesn't exist", "Table '***.locations_package' doesn't exist"},
      {"e", "e", "Unknown database 'e'", "Unknown database '***'"},
      // Cut short by the text, once the part shown reaches into the password.
      {"pw_and_more", "pw", "name 'pw_an...' host 'pw_and_m'", "name '***...' host '***'"},
      {"more_and_pw", "pw", "name 'more_an...'", "name 'more_an...'"},
      {"password_db", "password", "for 'u' (using password: YES)", "for 'u' (using password: YES)"},
      {"pw", "pw", "a pw b 'pw'(pw)", "a *** b '***'(***)"},
      // Within a longer word it is that word's, not the value.
      {"pw", "pw", "pwpw apw pwd", "pwpw apw pwd"},
      // A value that does not hold the password is no echo of it.
      {"root", "password", "Access denied for user 'root'@'localhost' (using password: YES)",
       "Access denied for user 'root'@'localhost' (using password: YES)"},
      {"KORRIN", "e", "Unknown database 'KORRIN'", "Unknown database 'KORRIN'"},
      // An escape that only begins like the value's form is left alone.
      {"a\x01", "a\x01", "a\\00 a\\x0", "a\\00 a\\x0"},
      {"pw", "pw", "nothing here", "nothing here"},
      {"pw", "", "no pw", "no pw"},
  });
}

// A text that cuts a value short anywhere inside the password, with "...",
// with the closing quote alone, or by ending there, shows none of it: the
// echo goes whole. One that cuts the value before the password stays, and
// so does a word that only begins like the value.
TEST(HideEchoesTest, TakesOutAnEchoCutShortInsideThePassword) {
  const std::string d92(92, 'd');
  const std::string value = d92 + "hunter2";
  const std::string name = "Incorrect database name '";
  ExpectHidden({
      // The password at the end, the value cut at every kind of place.
      {value, "hunter2", name + d92.substr(1) + "...'", name + d92.substr(1) + "...'"},
      {value, "hunter2", name + d92 + "...'", name + d92 + "...'"},
      {value, "hunter2", name + d92 + "h...'", name + "***...'"},
      {value, "hunter2", name + d92 + "hun...'", name + "***...'"},
      {value, "hunter2", name + d92 + "hunte...'", name + "***...'"},
      {value, "hunter2", name + d92 + "hunter...'", name + "***...'"},
      {value, "hunter2", name + d92 + "hunte'", name + "***'"},
      {value, "hunter2", name + d92 + "hunte", name + "***"},
      {value, "hunter2", name + d92, name + d92},
      // At the start, in the middle, several times.
      {"hunter2" + d92, "hunter2", "name 'h...' and 'hunter2dd'", "name '***...' and '***'"},
      {"KORRIN_hunter2_db", "hunter2", "'KORRIN_...' 'KORRIN_h...' 'KORRIN_hunter2_'", "'KORRIN_...' '***...' '***'"},
      {"ab_pw_pw", "pw", "'ab_...' 'ab_p...' 'ab_pw_p...'", "'ab_...' '***...' '***...'"},
      {"more_and_pw", "pw", "name 'more_and_p...'", "name '***...'"},
      // Multibyte text before the password and in it, the value cut inside
      // a character: its first bytes as they are, escaped, or as "?".
      {"\xC3\xA9\xC3\xA9hunter2", "hunter2", "'\xC3\xA9\xC3\xA9...' '\xC3\xA9\xC3\xA9h...'",
       "'\xC3\xA9\xC3\xA9...' '***...'"},
      {"dd\xE2\x82\xACuro", "\xE2\x82\xACuro", "'dd...' 'dd\xE2...' 'dd\xE2\x82'", "'dd...' '***...' '***'"},
      {"dd\xE2\x82\xACuro", "\xE2\x82\xACuro", "'dd\\xE2\\x82...' 'dd?...' 'dd\xE2\x82\xAC...'",
       "'***...' '***...' '***...'"},
      {"dd\xE2\x82\xACuro", "\xE2\x82\xACuro", "'dd\xE2\x82 ok'", "'dd\xE2\x82 ok'"},
      // Not an echo cut short: a word that goes on, or text after the part.
      {value, "hunter2", name + d92 + "hunted...'", name + d92 + "hunted...'"},
      {"hunter2_db", "hunter2", "'hunted' 'hunte ok' 'hunters...' hunter ok",
       "'hunted' 'hunte ok' 'hunters...' hunter ok"},
      {"hunter2_db", "hunter2", "for 'u' (using password: YES)", "for 'u' (using password: YES)"},
  });
}

}  // namespace
}  // namespace secret

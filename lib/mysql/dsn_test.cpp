/*
 * Checks the connection string parser, the search for the password and the duration parser, mostly
 * with tables of inputs and expected results. The ParseDSN tests cover accepted strings, the exact
 * error texts, and then errors whose input repeats the password. The PasswordRange tests compare
 * the found bytes with a given password and with what ParseDSN stores, since the two functions
 * search separately. SCOPED_TRACE names the row in most loops, so a failed check can be traced to
 * its input.
 */
#include "lib/mysql/dsn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace mysql {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

// One accepted string and the fields it must give. The rows are filled by position, so a new field
// has to be added in the same place in each row.
struct Valid {
  std::string dsn;
  std::string user, password, host;
  uint16_t port;
  std::string database;
  bool parse_time;
};

TEST(ParseDSNTest, ValidForms) {
  // The password "a)tcp(b/c?d" holds "tcp(" without an "@" right before it, so it does not match
  // the "@tcp(" the parser looks for. A missing password and an empty one ("u:@") both give "". An
  // empty user and an empty database are accepted, as ":pw@tcp(h:1)/" shows. Ports 1 and 65535 are
  // the two ends of the allowed range.
  const Valid cases[] = {
      {"root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true", "root", "", "127.0.0.1", 62001, "KORRIN", true},
      {"root@tcp(localhost:62001)/TESSEL", "root", "", "localhost", 62001, "TESSEL", false},
      {"root:secret@tcp(db.example:3306)/x", "root", "secret", "db.example", 3306, "x", false},
      // The password ends at the last "@" before "tcp(" and may hold ":".
      {"u:p@ss:w@rd@tcp(h:1)/d", "u", "p@ss:w@rd", "h", 1, "d", false},
      {"u:a)tcp(b/c?d@tcp(h:65535)/d", "u", "a)tcp(b/c?d", "h", 65535, "d", false},
      {"u:@tcp(h:1)/d", "u", "", "h", 1, "d", false},
      {":pw@tcp(h:1)/", "", "pw", "h", 1, "", false},
      {"root@tcp([::1]:3306)/d", "root", "", "::1", 3306, "d", false},
      {"root@tcp(h:1)/d?parseTime=1", "root", "", "h", 1, "d", true},
      // A repeated parameter: the last one wins.
      {"root@tcp(h:1)/d?parseTime=true&parseTime=false", "root", "", "h", 1, "d", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto cfg = ParseDSN(c.dsn);
    // This has to be an ASSERT, because the lines below dereference cfg. It leaves the whole test,
    // so later rows do not run after a failure here.
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->user, c.user);
    EXPECT_EQ(cfg->password, c.password);
    EXPECT_EQ(cfg->host, c.host);
    EXPECT_EQ(cfg->port, c.port);
    EXPECT_EQ(cfg->database, c.database);
    EXPECT_EQ(cfg->parse_time, c.parse_time);
  }
}

// Sets the parameters other than "tls" in one string, with three different duration units, so a
// value written to the wrong timeout field would show.
TEST(ParseDSNTest, KnownParameters) {
  auto cfg = ParseDSN(
      "root@tcp(h:1)/d?parseTime=false&charset=latin1&timeout=5s&readTimeout=500ms&writeTimeout=1m30s");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
  EXPECT_FALSE(cfg->parse_time);
  EXPECT_EQ(cfg->charset, "latin1");
  EXPECT_EQ(cfg->timeout, 5s);
  EXPECT_EQ(cfg->read_timeout, 500ms);
  EXPECT_EQ(cfg->write_timeout, 90s);

  // With no "?" the parser never reaches the parameters and the Config keeps its initial values.
  // The charset stays empty here; the parser does not fill in a default name.
  auto plain = ParseDSN("root@tcp(h:1)/d");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->charset, "");
  EXPECT_EQ(plain->timeout, 0s);
  EXPECT_EQ(plain->tls, TlsMode::kOff);
}

// The true and false spellings are matched exactly, from the list "parseTime" also uses, while the
// two named modes are taken in any case.
TEST(ParseDSNTest, TlsModes) {
  const struct {
    std::string value;
    TlsMode mode;
  } cases[] = {
      {"true", TlsMode::kVerify},
      {"1", TlsMode::kVerify},
      {"TRUE", TlsMode::kVerify},
      {"false", TlsMode::kOff},
      {"0", TlsMode::kOff},
      {"skip-verify", TlsMode::kSkipVerify},
      {"Skip-Verify", TlsMode::kSkipVerify},
      {"preferred", TlsMode::kPreferred},
      {"PREFERRED", TlsMode::kPreferred},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // "tls" comes second, so the row also passes through the step from one "&" item to the next.
    auto cfg = ParseDSN("root@tcp(h:1)/d?parseTime=true&tls=" + c.value);
    ASSERT_TRUE(cfg.has_value()) << cfg.error().message();
    EXPECT_EQ(cfg->tls, c.mode);
    // The earlier parameter must survive the later one.
    EXPECT_TRUE(cfg->parse_time);
  }
}

// The texts are compared whole, so a change of wording in the parser has to be made here too. The
// password "pw" occurs in none of the quoted pieces, so nothing is masked and each piece can be
// read in the expected text. The rows follow the order of parsing: the start of the address, its
// end, host and port, then the parameters.
TEST(ParseDSNTest, Errors) {
  const struct {
    std::string dsn;
    std::string error;
  } cases[] = {
      {"", "invalid connection string: missing \"@tcp(\" before the address"},
      {"root:pw@localhost:3306/db", "invalid connection string: missing \"@tcp(\" before the address"},
      {"root:pw@unix(/run/x.sock)/db", "invalid connection string: missing \"@tcp(\" before the address"},
      {"root:pw@tcp(h:1)db", "invalid connection string: missing \")/\" after the address"},
      {"root:pw@tcp(h:1", "invalid connection string: missing \")/\" after the address"},
      {"root:pw@tcp(h:1)", "invalid connection string: missing \")/\" after the address"},
      {"root:pw@tcp(h)/db", "invalid connection string: missing port in address \"h\""},
      {"root:pw@tcp(:1)/db", "invalid connection string: missing host in address \":1\""},
      {"root:pw@tcp([::1)/db", "invalid connection string: missing \"]\" in address \"[::1\""},
      {"root:pw@tcp([::1])/db", "invalid connection string: missing port in address \"[::1]\""},
      {"root:pw@tcp(h:)/db", "invalid connection string: invalid port \"\""},
      {"root:pw@tcp(h:0)/db", "invalid connection string: invalid port \"0\""},
      {"root:pw@tcp(h:65536)/db", "invalid connection string: invalid port \"65536\""},
      {"root:pw@tcp(h:33o6)/db", "invalid connection string: invalid port \"33o6\""},
      {"root:pw@tcp(h:-1)/db", "invalid connection string: invalid port \"-1\""},
      {"root:pw@tcp(h:1)/db?", "invalid connection string: empty parameter"},
      {"root:pw@tcp(h:1)/db?parseTime=true&&charset=utf8", "invalid connection string: empty parameter"},
      {"root:pw@tcp(h:1)/db?parseTime", "invalid connection string: parameter \"parseTime\" has no \"=\""},
      {"root:pw@tcp(h:1)/db?=true", "invalid connection string: parameter without a name: \"=true\""},
      {"root:pw@tcp(h:1)/db?parseTime=yes",
       "invalid connection string: invalid value \"yes\" for parameter \"parseTime\": want true or false"},
      {"root:pw@tcp(h:1)/db?parseTime=", 
       "invalid connection string: invalid value \"\" for parameter \"parseTime\": want true or false"},
      {"root:pw@tcp(h:1)/db?loc=UTC", "invalid connection string: unknown parameter \"loc\""},
      {"root:pw@tcp(h:1)/db?parseTime=true&ParseTime=true", "invalid connection string: unknown parameter \"ParseTime\""},
      {"root:pw@tcp(h:1)/db?charset=", "invalid connection string: empty value for parameter \"charset\""},
      {"root:pw@tcp(h:1)/db?tls=yes",
       "invalid connection string: invalid value \"yes\" for parameter \"tls\": want true, false, skip-verify or "
       "preferred"},
      {"root:pw@tcp(h:1)/db?tls=",
       "invalid connection string: invalid value \"\" for parameter \"tls\": want true, false, skip-verify or "
       "preferred"},
      {"root:pw@tcp(h:1)/db?tls=skip_verify",
       "invalid connection string: invalid value \"skip_verify\" for parameter \"tls\": want true, false, "
       "skip-verify or preferred"},
      {"root:pw@tcp(h:1)/db?timeout=5", "invalid connection string: invalid duration \"5\" for parameter \"timeout\""},
      {"root:pw@tcp(h:1)/db?readTimeout=-1s",
       "invalid connection string: invalid duration \"-1s\" for parameter \"readTimeout\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto cfg = ParseDSN(c.dsn);
    ASSERT_FALSE(cfg.has_value());
    // Equality also fixes which check reports first: in "h:1)/db?=true" the missing name is
    // reported, not an unknown parameter.
    EXPECT_EQ(cfg.error().message(), c.error);
  }
}

// Every malformed form again, with a password that holds the separators; no
// error text may show it, even where the malformed string quotes it back.
TEST(ParseDSNTest, ErrorsNeverShowThePassword) {
  // Holds ":", "@", ")", "?" and "=", each of which separates something elsewhere in the string,
  // so a cut at the wrong one would move password bytes into another part.
  const std::string password = "Pa:ss@wo)rd?x=1";
  const std::string cases[] = {
      "root:" + password + "@localhost:3306/db",
      "root:" + password + "@tcp(h:1)db",
      "root:" + password + "@tcp(h)/db",
      "root:" + password + "@tcp(h:99999)/db",
      "root:" + password + "@tcp(h:1)/db?parseTime",
      "root:" + password + "@tcp(h:1)/db?parseTime=maybe",
      "root:" + password + "@tcp(h:1)/db?tls=" + password,
      "root:" + password + "@tcp(h:1)/db?" + password,
      "root:" + password + "@tcp(h:1)/db?x=" + password,
      "root:" + password + "@tcp(" + password + ")/db",
      "root:" + password + "@tcp(h:" + password + ")/db",
  };
  for (const auto& dsn : cases) {
    SCOPED_TRACE(Redacted(dsn));
    auto cfg = ParseDSN(dsn);
    ASSERT_FALSE(cfg.has_value());
    EXPECT_THAT(cfg.error().message(), HasSubstr("invalid connection string: "));
    EXPECT_THAT(cfg.error().message(), Not(HasSubstr(password)));
  }
  // The unknown parameter is still named, unless it is the password itself.
  auto named = ParseDSN("root:hunter2@tcp(h:1)/db?hunter2=1");
  ASSERT_FALSE(named.has_value());
  // The name "hunter2" equals the password, so the piece quoted back is masked while the words
  // around it stay.
  EXPECT_EQ(named.error().message(), "invalid connection string: unknown parameter \"***\"");
}

// Passwords that the messages' quoting escapes, given again where a message
// quotes the text back: the text that holds one is shown as "***", whole,
// so neither its quoted form nor a byte of it is left.
TEST(ParseDSNTest, ErrorsNeverShowAnEscapedPassword) {
  struct Case {
    std::string password;
    std::string dsn_tail;  // after "root:PASSWORD@tcp("
    std::string error;
  };
  // The passwords hold a quote and a backslash, a control byte, a broken UTF-8 sequence, a line
  // separator and a tab. In the "p\xC3" row the password ends in the middle of a two-byte
  // character of the port text, so the match has to work on bytes, not characters. "a\x01" and "b"
  // are separate literals because "\x01b" would be read as one longer hex escape.
  const std::vector<Case> cases = {
      {"S3cr\"\\q", "h:S3cr\"\\q)/db", "invalid port \"***\""},
      {"a\x01" "b", "h:a\x01" "b)/db", "invalid port \"***\""},
      {"x\xC3y", "h:1)/db?parseTime=x\xC3y", "invalid value \"***\" for parameter \"parseTime\": want true or false"},
      {"u\xE2\x80\xA8", "h:1)/db?u\xE2\x80\xA8=1", "unknown parameter \"***\""},
      {"p\xC3", "h:p\xC3\xA9)/db", "invalid port \"***\""},
      {"t\tq", "[::1]:t\tq)/db", "invalid port \"***\""},
  };
  for (const Case& c : cases) {
    // The tail follows "@tcp(" directly, so each row decides whether the password comes back as
    // port, value or parameter name.
    auto cfg = ParseDSN("root:" + c.password + "@tcp(" + c.dsn_tail);
    ASSERT_FALSE(cfg.has_value()) << c.error;
    EXPECT_EQ(cfg.error().message(), "invalid connection string: " + c.error);
  }
}

// A short password that the message spells, or that a piece of the string
// only holds: the message keeps every letter of its own, and a piece it
// quotes back that holds the password goes whole, never letter by letter.
TEST(ParseDSNTest, ErrorsKeepTheirWordsAndHideAPieceThatHoldsThePassword) {
  struct Case {
    std::string dsn;
    std::string error;  // after "invalid connection string: "
  };
  // Masking looks at one quoted piece at a time and asks whether the piece holds the password.
  // With password "e" the port "99999" stays readable, and so does the "e" in the message's own
  // words, but the name "timeout" holds an "e" and is masked. The reverse does not count: "p" is
  // part of the password "parameter" but does not hold it, so it is shown. "1h2" fails because the
  // final 2 has no unit, and is masked because it holds the password "2".
  const std::vector<Case> cases = {
      {"root:e@tcp(h:99999)/db", "invalid port \"99999\""},
      {"root:port@tcp(h:x)/db", "invalid port \"x\""},
      {"root:invalid@tcp(h:1)/db?parseTime=maybe", "invalid value \"maybe\" for parameter \"parseTime\": want true or false"},
      {"root:e@tcp(h:1)/db?tls=on", "invalid value \"on\" for parameter \"tls\": want true, false, skip-verify or preferred"},
      {"root:parameter@tcp(h:1)/db?p", "parameter \"p\" has no \"=\""},
      {"root:2@tcp(h:1)/db?readTimeout=1h2", "invalid duration \"***\" for parameter \"readTimeout\""},
      // The parameter's name, too, is what the string gave.
      {"root:e@tcp(h:1)/db?timeout=x", "invalid duration \"x\" for parameter \"***\""},
      {"root:pw@tcp(h:1)/db?parseTime=apwb", "invalid value \"***\" for parameter \"parseTime\": want true or false"},
      {"root:Time@tcp(h:1)/db?parseTime=1&readTimeout=x",
       "invalid duration \"x\" for parameter \"***\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto cfg = ParseDSN(c.dsn);
    ASSERT_FALSE(cfg.has_value());
    // The whole text is compared, so a letter masked in the message's own words would fail as
    // surely as a password left in.
    EXPECT_EQ(cfg.error().message(), "invalid connection string: " + c.error);
  }
}

TEST(PasswordRangeTest, FindsThePasswordBytes) {
  // In "root@tcp(h:1)/d" the only ":" belongs to the address, after the user part, and must not be
  // taken for the start of a password. "root:secret@localhost/d" has no "@tcp(", so the last "@"
  // ends the user part instead.
  const struct {
    std::string dsn;
    std::string password;  // empty: no range
  } cases[] = {
      {"root:secret@tcp(h:1)/d", "secret"},
      {"root:p@ss:w@tcp(h:1)/d?parseTime=true", "p@ss:w"},
      {"root@tcp(h:1)/d", ""},
      {"root:@tcp(h:1)/d", ""},
      {"a:b:c@tcp(h:1)/d", "b:c"},
      // Malformed strings still give their password up for blanking.
      {"root:secret@localhost/d", "secret"},
      {"root:secret@tcp(h:1", "secret"},
      {"no separators at all", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dsn);
    auto r = PasswordRange(c.dsn);
    if (c.password.empty()) {
      EXPECT_FALSE(r.has_value());
      // There is no range to dereference in these rows.
      continue;
    }
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(c.dsn.substr(r->offset, r->size), c.password);
  }
}

// PasswordRange and ParseDSN each find the end of the user part and its first ":" on their own. A
// change to that rule in one must be made in the other, and this test fails when they drift apart.
// The rows put extra "@" and ":" into the password, where a different choice of separator would
// show.
TEST(PasswordRangeTest, AgreesWithTheParser) {
  for (std::string dsn : {"u:p@tcp(h:1)/d", "u:p@q@tcp(h:1)/d", "u:x:y@z@tcp(h:1)/d?parseTime=1"}) {
    SCOPED_TRACE(dsn);
    auto cfg = ParseDSN(dsn);
    auto r = PasswordRange(dsn);
    ASSERT_TRUE(cfg.has_value());
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(dsn.substr(r->offset, r->size), cfg->password);
  }
}

TEST(RedactedTest, ReplacesOnlyThePassword) {
  // The mark has a fixed length, so it does not tell how long the password was.
  EXPECT_EQ(Redacted("root:p@ss@tcp(h:1)/d?parseTime=true"), "root:***@tcp(h:1)/d?parseTime=true");
  EXPECT_EQ(Redacted("root@tcp(h:1)/d"), "root@tcp(h:1)/d");
  // An empty password has no range, so no "***" is put in and the string comes back unchanged.
  EXPECT_EQ(Redacted("root:@tcp(h:1)/d"), "root:@tcp(h:1)/d");
}

TEST(ParseDurationTest, Forms) {
  using std::chrono::nanoseconds;
  // "0" is the one form accepted without a unit. ".5s" has digits only after the point, and
  // "1h2m3s4ms" adds up four steps, the last with a unit that begins like minutes.
  const struct {
    std::string text;
    nanoseconds want;
  } good[] = {
      {"0", 0ns},        {"0s", 0ns},          {"5s", 5s},        {"500ms", 500ms},   {"1m30s", 90s},
      {"1.5s", 1500ms},  {".5s", 500ms},       {"2h", 2h},        {"10us", 10us},     {"10\xC2\xB5s", 10us},
      {"3ns", 3ns},      {"1h2m3s4ms", 1h + 2min + 3s + 4ms},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(*d, c.want);
  }
  // "5" and "1s5" have a number without a unit, "s" and ".s" a unit without a digit. A sign is not
  // a digit, so "-1s" and "+1s" fail at their first byte. In "1 s" the space becomes part of the
  // unit, which then matches none. "99999999999h" is well formed but comes to about 3.6e23
  // nanoseconds, far above the 64-bit limit of about 9.2e18.
  for (std::string bad : {"", "5", "s", "-1s", "+1s", "1x", "1 s", ".s", "1s5", "99999999999h"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseDuration(bad).has_value());
  }
}

}  // namespace
}  // namespace mysql

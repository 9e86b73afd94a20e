/*
 * Checks option parsing, the usage text and the pointers into argument memory. Argv builds
 * writable arguments, Korrin defines two options on a FlagSet, and Output captures in memory what
 * the set prints. The table test makes all three afresh for each case, so no parsed value carries
 * over. The later tests cover usage layout, a program's own "h" option, blanking a value in place,
 * and the abort on a repeated name.
 */
#include "lib/flag/flag.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace flag {
namespace {

constexpr char kMysqlDefault[] = "root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true";

// Lists csv before mysql although Korrin defines them the other way round, which shows that the
// order comes from the names.
constexpr char kUsage[] =
    "Usage of ./korrin:\n"
    "  -csv string\n"
    "    \tPath to the CSV file containing AIP names (default \"aips.csv\")\n"
    "  -mysql string\n"
    "    \tmysql connection string (default \"root@tcp(127.0.0.1:62001)/KORRIN?parseTime=true\")\n";

// Collects what a FlagSet writes.
class Output {
 public:
  // The stream stores its buffer address and length in data_ and size_. Both must stay declared
  // before file_, or their initializers would run after the open and could overwrite what it
  // stored.
  Output() : file_(open_memstream(&data_, &size_)) {}
  ~Output() {
    // Closing comes first: it may still update data_, and the buffer is the caller's to free only
    // afterwards.
    std::fclose(file_);
    std::free(data_);
  }
  std::FILE* file() const { return file_; }
  std::string text() {
    // data_ and size_ are current only after a flush or close.
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

// Writable argument memory laid out like a process's argv.
class Argv {
 public:
  // The pointers are taken after the program name is inserted, because the insertion moves the
  // strings and short ones keep their characters inside the object. The closing null matches a
  // real argv and is not counted by argc().
  explicit Argv(std::vector<std::string> args) : args_(std::move(args)) {
    args_.insert(args_.begin(), "./korrin");
    for (std::string& a : args_) pointers_.push_back(a.data());
    pointers_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(args_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> args_;
  std::vector<char*> pointers_;
};

// The options of the storage-database lookup, defined out of name order.
struct Korrin {
  explicit Korrin(std::FILE* out)
      : set("./korrin", out),
        mysql(set.String("mysql", kMysqlDefault, "mysql connection string")),
        csv(set.String("csv", "aips.csv", "Path to the CSV file containing AIP names")) {}
  // Must stay the first member: the two references below are initialized from it, in declaration
  // order.
  FlagSet set;
  const std::string& mysql;
  const std::string& csv;
};

// Each case gives the arguments without the program name, then the outcome, both option values,
// the printed text and the leftover arguments. The error cases also show that options before the
// fault stay set while those after it are not reached.
TEST(FlagSet, Parse) {
  using O = FlagSet::Outcome;
  const std::string usage = kUsage;
  struct Case {
    std::vector<std::string> args;
    O outcome;
    std::string csv;
    std::string mysql;
    std::string output;
    std::vector<std::string> rest;
  };
  const std::string m = kMysqlDefault;
  const std::vector<Case> cases = {
      {{}, O::kOk, "aips.csv", m, "", {}},
      {{"-csv", "list.csv"}, O::kOk, "list.csv", m, "", {}},
      {{"--csv", "list.csv"}, O::kOk, "list.csv", m, "", {}},
      {{"-csv=list.csv", "--mysql=u:p@tcp(h:1)/D"}, O::kOk, "list.csv", "u:p@tcp(h:1)/D", "", {}},
      {{"-csv="}, O::kOk, "", m, "", {}},
      {{"-csv=a=b"}, O::kOk, "a=b", m, "", {}},
      {{"-csv", "-mysql"}, O::kOk, "-mysql", m, "", {}},  // the next argument, whatever it looks like
      {{"-csv", ""}, O::kOk, "", m, "", {}},
      {{"-csv=a", "-csv", "b"}, O::kOk, "b", m, "", {}},
      {{"list.csv", "-csv=x"}, O::kOk, "aips.csv", m, "", {"list.csv", "-csv=x"}},
      {{"-", "-csv=x"}, O::kOk, "aips.csv", m, "", {"-", "-csv=x"}},
      {{"", "-csv=x"}, O::kOk, "aips.csv", m, "", {"", "-csv=x"}},
      {{"--", "-csv=x"}, O::kOk, "aips.csv", m, "", {"-csv=x"}},
      {{"-csv=a", "--", "--", "b"}, O::kOk, "a", m, "", {"--", "b"}},
      {{"-csv", "a", "rest", "-nope"}, O::kOk, "a", m, "", {"rest", "-nope"}},

      {{"-h"}, O::kHelp, "aips.csv", m, usage, {}},
      {{"--h"}, O::kHelp, "aips.csv", m, usage, {}},
      {{"-help"}, O::kHelp, "aips.csv", m, usage, {}},
      {{"--help", "-nope"}, O::kHelp, "aips.csv", m, usage, {}},
      {{"-csv=a", "-help=1"}, O::kHelp, "a", m, usage, {}},

      {{"-nope"}, O::kError, "aips.csv", m, "flag provided but not defined: -nope\n" + usage, {}},
      // The value of an unknown option is not echoed.
      {{"--pass=secret"}, O::kError, "aips.csv", m, "flag provided but not defined: -pass\n" + usage, {}},
      {{"-CSV", "x"}, O::kError, "aips.csv", m, "flag provided but not defined: -CSV\n" + usage, {}},
      {{"-csv"}, O::kError, "aips.csv", m, "flag needs an argument: -csv\n" + usage, {}},
      {{"-csv=a", "--mysql"}, O::kError, "a", m, "flag needs an argument: -mysql\n" + usage, {}},
      {{"---csv"}, O::kError, "aips.csv", m, "bad flag syntax: ---csv\n" + usage, {}},
      {{"-=x"}, O::kError, "aips.csv", m, "bad flag syntax: -=\n" + usage, {}},
      {{"--=x"}, O::kError, "aips.csv", m, "bad flag syntax: --=\n" + usage, {}},
      {{"---mysql=root:secret@tcp(h:1)/d"}, O::kError, "aips.csv", m, "bad flag syntax: ---mysql=\n" + usage, {}},
      {{"-csv=a", "-x", "-mysql=b"}, O::kError, "a", m, "flag provided but not defined: -x\n" + usage, {}},
  };
  for (const Case& c : cases) {
    // The arguments in brackets, so a failure names its case and an empty argument is still
    // visible.
    std::string shown;
    for (const std::string& a : c.args) shown += "[" + a + "]";
    Output out;
    Korrin k(out.file());
    Argv argv(c.args);
    EXPECT_EQ(k.set.Parse(argv.argc(), argv.argv()), c.outcome) << shown;
    EXPECT_EQ(k.csv, c.csv) << shown;
    EXPECT_EQ(k.mysql, c.mysql) << shown;
    EXPECT_EQ(out.text(), c.output) << shown;
    // Leftover arguments are stored only by a successful parse.
    if (c.outcome == O::kOk) {
      EXPECT_EQ(std::vector<std::string>(k.set.Args().begin(), k.set.Args().end()), c.rest) << shown;
    }
  }
}

TEST(FlagSet, UsageText) {
  Output out;
  Korrin k(out.file());
  EXPECT_EQ(k.set.Usage(), kUsage);
  EXPECT_EQ(out.text(), "");  // Usage() only returns the text
}

// "B" is byte 0x42 and "a" is 0x61, so the capital comes first. An empty default leaves out the
// whole "(default ...)" part, and a line feed in the help text is followed by the same indent as
// the first line.
TEST(FlagSet, UsageOmitsEmptyDefaultAndSortsByBytes) {
  FlagSet set("elastic");
  set.String("b", "", "second\nline two");
  set.String("a", "x", "first");
  set.String("B", "", "upper case sorts first");
  EXPECT_EQ(set.Usage(),
            "Usage of elastic:\n"
            "  -B string\n"
            "    \tupper case sorts first\n"
            "  -a string\n"
            "    \tfirst (default \"x\")\n"
            "  -b string\n"
            "    \tsecond\n"
            "    \tline two\n");
}

TEST(FlagSet, DefinedHelpOptionIsAnOrdinaryOption) {
  Output out;
  FlagSet set("prog", out.file());
  // Defining "h" turns off the built-in help request for that name, so "-h" takes the next
  // argument as its value and prints nothing.
  const std::string& h = set.String("h", "", "host");
  Argv argv({"-h", "example"});
  EXPECT_EQ(set.Parse(argv.argc(), argv.argv()), FlagSet::Outcome::kOk);
  EXPECT_EQ(h, "example");
  EXPECT_EQ(out.text(), "");
}

TEST(FlagSet, SourcePointsIntoArgumentMemory) {
  Output out;
  Korrin k(out.file());
  Argv argv({"-mysql=u:secret@tcp(h:1)/D", "--csv", "list.csv"});
  ASSERT_EQ(k.set.Parse(argv.argc(), argv.argv()), FlagSet::Outcome::kOk);

  char* mysql = k.set.Source("mysql");
  // The value starts 7 bytes into argv[1], right after "-mysql=".
  ASSERT_EQ(mysql, argv.argv()[1] + std::strlen("-mysql="));
  // "--csv" is argv[2], so its value is the whole of argv[3].
  EXPECT_EQ(k.set.Source("csv"), argv.argv()[3]);
  EXPECT_EQ(k.set.Source("nope"), nullptr);

  // Blanking the value in place leaves the parsed copy intact.
  std::memset(mysql, 'x', std::strlen(mysql));
  // All 19 bytes of the value are overwritten, while the option name and the "=" stay readable.
  EXPECT_STREQ(argv.argv()[1], "-mysql=xxxxxxxxxxxxxxxxxxx");
  EXPECT_EQ(k.mysql, "u:secret@tcp(h:1)/D");
}

TEST(FlagSet, SourceOfRepeatedAndAbsentOptions) {
  Output out;
  Korrin k(out.file());
  Argv argv({"-csv", "a", "-csv="});
  ASSERT_EQ(k.set.Parse(argv.argc(), argv.argv()), FlagSet::Outcome::kOk);
  // 5 is the length of "-csv=".
  EXPECT_EQ(k.set.Source("csv"), argv.argv()[3] + 5);  // the last one, empty, at its terminator
  EXPECT_EQ(k.set.Sources("csv"), (std::vector<char*>{argv.argv()[2], argv.argv()[3] + 5}));
  EXPECT_EQ(k.set.Source("mysql"), nullptr);
  EXPECT_TRUE(k.set.Sources("mysql").empty());
}

TEST(FlagSetDeathTest, RedefinitionAborts) {
  // No output is given, so the message goes to stderr, where the death test looks for it.
  FlagSet set("prog");
  set.String("csv", "", "");
  EXPECT_DEATH(set.String("csv", "", ""), "flag redefined: csv");
}

}  // namespace
}  // namespace flag

/*
 * Checks the list rules, the fault texts and the file handling on two forms of reading at once:
 * the streaming reader and the compact list. The compact list's result is copied into the reader's
 * record type, so one expected value or error text serves both. A table of inputs is run whole and
 * in small pieces, and separate tests cover lines longer than the buffer, a source that fails, and
 * real files in a temporary directory. Tables of function pointers let each test loop over the
 * forms.
 */
#include "lib/csv/reader.h"

#include "lib/csv/file_source.h"
#include "lib/csv/list.h"
#include "tests/support/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace csv {
namespace {

using Records = std::vector<Record>;

// One input with its single expected outcome. A case that expects an error leaves `records` empty,
// and Expect then doesn't look at it.
struct Case {
  // Label put in front of a failure message, so the case can be found in the table.
  const char* what;
  std::string input;
  Records records;    // expected when `error` is empty
  std::string error;  // expected error text
};

// Rules of the list format, one case a rule or position. Each holds for the
// streaming reader and for the compact whole-list form alike.
const std::vector<Case>& Cases() {
  // Columns count bytes from 1. In a,b"c the last field starts at column 3 and the quote is one
  // byte into it, giving column 4. An unclosed "abc plus line feed gives column 6: the opening
  // quote moves the column to 2 and the four bytes after it to 6. The "record on line" prefix is
  // expected only when the fault lies on a later line than the record's first. Literals are split
  // after hex escapes such as \xBF because a following a or b would be read as another hex digit.
  static const std::vector<Case> cases = {
      {"empty input", "", {}, ""},
      {"only empty lines", "\n\n\r\n\n", {}, ""},
      {"only a carriage return", "\r", {}, ""},
      {"simple records", "a,b\nc,d\n", {{"a", "b"}, {"c", "d"}}, ""},
      {"last line without line feed", "a,b\nc,d", {{"a", "b"}, {"c", "d"}}, ""},
      {"CR LF line ends", "a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}, ""},
      {"CR ending the input", "a,b\r\nc,d\r", {{"a", "b"}, {"c", "d"}}, ""},
      {"CR inside a line stays", "a\rb,c\r\r\n", {{"a\rb", "c\r"}}, ""},
      {"empty lines between records", "\na\n\n\r\nb\n\n", {{"a"}, {"b"}}, ""},
      {"byte-order mark kept", "\xEF\xBB\xBF" "a,b\n", {{"\xEF\xBB\xBF" "a", "b"}}, ""},
      {"spaces kept", "  a , b \n", {{"  a ", " b "}}, ""},
      {"hash line is a record", "#x,y\na,b\n", {{"#x", "y"}, {"a", "b"}}, ""},
      {"empty fields", ",\n,\n", {{"", ""}, {"", ""}}, ""},
      {"quoted empty field is a record", "\"\"\n", {{""}}, ""},
      {"quoted comma and doubled quote", "\"a,b\",\"c\"\"d\",\"\"\"\"\n", {{"a,b", "c\"d", "\""}}, ""},
      {"quoted field at end of input", "x,\"a b\"", {{"x", "a b"}}, ""},
      {"quoted field before CR LF", "\"a\"\r\n\"b\"\r", {{"a"}, {"b"}}, ""},
      {"line ends inside quotes", "\"a\nb\r\nc\",d\ne,f\n", {{"a\nb\nc", "d"}, {"e", "f"}}, ""},
      {"empty line inside quotes", "\"a\n\nb\"\n", {{"a\n\nb"}}, ""},
      {"lone CR inside quotes", "\"a\rb\"\n", {{"a\rb"}}, ""},

      {"bare quote", "a,b\"c\n", {}, "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"bare quote on a later line", "x\ny\"\n", {}, "parse error on line 2, column 2: bare \" in non-quoted-field"},
      {"space before a quote makes it bare", "a, \"b\"\n", {},
       "parse error on line 1, column 4: bare \" in non-quoted-field"},
      {"bare quote after a multi-line field", "\"a\nb\",c\"d\n", {},
       "record on line 1; parse error on line 2, column 5: bare \" in non-quoted-field"},
      {"junk after closing quote", "a,b\nc,d\nef,\"gh\"i\n", {},
       "parse error on line 3, column 7: extraneous or missing \" in quoted-field"},
      {"space after closing quote", "\"a\" ,b\n", {},
       "parse error on line 1, column 3: extraneous or missing \" in quoted-field"},
      {"CR after closing quote", "\"abc\"\rx\n", {},
       "parse error on line 1, column 5: extraneous or missing \" in quoted-field"},
      {"fault after a multi-line field", "x\n\"a\nb\n\"x\n", {},
       "record on line 2; parse error on line 4, column 1: extraneous or missing \" in quoted-field"},
      {"open at end of input", "a,\"bc", {}, "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"open at end after line feed", "\"abc\n", {},
       "parse error on line 1, column 6: extraneous or missing \" in quoted-field"},
      {"open over several lines", "a\n\"bc\nde", {},
       "record on line 2; parse error on line 3, column 3: extraneous or missing \" in quoted-field"},
      {"open with CR ending the input", "\"ab\r", {},
       "parse error on line 1, column 4: extraneous or missing \" in quoted-field"},

      {"fewer fields", "a,b,c\nd,e\n", {}, "record on line 2: wrong number of fields"},
      {"more fields", "a\nb,c\n", {}, "record on line 2: wrong number of fields"},
      {"count error after empty lines", "a,b\n\n\nc\n", {}, "record on line 4: wrong number of fields"},
      {"count error on a record spanning lines", "a,b\nc,d\n\"e\nf\"\n", {},
       "record on line 3: wrong number of fields"},
      {"lines counted through a quoted field", "\"a\nb\",c\nd\n", {}, "record on line 3: wrong number of fields"},
  };
  return cases;
}

// A source that hands out `data` in pieces of at most `piece` bytes, so that
// every case also runs with lines, CR LF pairs and quotes split across reads.
Source Pieces(std::string data, std::size_t piece) {
  // The position `at` lives in the closure, hence mutable. Once the data is used up the minimum is
  // 0, which the scanner takes as the end of the input: five bytes in pieces of two come out as 2,
  // 2, 1 and then 0.
  return [data = std::move(data), piece, at = std::size_t{0}](char* out, std::size_t size) mutable
         -> core::Result<std::size_t> {
    const std::size_t n = std::min({size, piece, data.size() - at});
    std::memcpy(out, data.data() + at, n);
    at += n;
    return n;
  };
}

// A failed ASSERT returns from this function only, so the caller's loop still runs the remaining
// cases. It also keeps got from being dereferenced when it holds an error.
void Expect(const Case& c, const core::Result<Records>& got, const std::string& how) {
  if (c.error.empty()) {
    ASSERT_TRUE(got.has_value()) << how << ": " << got.error().message();
    EXPECT_EQ(*got, c.records) << how;
  } else {
    ASSERT_FALSE(got.has_value()) << how;
    EXPECT_EQ(got.error().message(), c.error) << how;
  }
}

// The records of a compact list, copied out for comparison.
Records Copy(const List& list) {
  // Starts with one empty record for each row, so the inner loop can append to records[r]
  // directly.
  Records records(list.size());
  for (std::size_t r = 0; r < list.size(); ++r) {
    for (std::size_t f = 0; f < list[r].size(); ++f) records[r].emplace_back(list[r][f]);
  }
  return records;
}

// Hands an error on unchanged, which lets the compact list's fault texts be compared with the same
// expected strings as the reader's.
core::Result<Records> Copied(const core::Result<List>& list) {
  if (!list) return core::Fail(list.error());
  return Copy(*list);
}

// The two whole-input forms: the streaming reader's records and the compact
// list's (no room reserved, so its buffer grows while the input comes).
struct Form {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  core::Result<Records> (*read)(Source source);
};
const Form kForms[] = {
    {"reader", [](Source source) { return Reader(std::move(source)).ReadAll(); }},
    {"compact list", [](Source source) { return Copied(ReadList(std::move(source))); }},
};

// Runs each case eight times: once whole through Parse and ParseList, then through both forms in
// pieces of one, two and three bytes.
TEST(Reader, Cases) {
  for (const Case& c : Cases()) {
    Expect(c, Parse(c.input), c.what);
    Expect(c, Copied(ParseList(c.input)), std::string(c.what) + ", compact list");
    for (const Form& form : kForms) {
      for (const std::size_t piece : {1, 2, 3}) {
        Expect(c, form.read(Pieces(c.input, piece)),
               std::string(c.what) + ", " + form.name + ", pieces of " + std::to_string(piece));
      }
    }
  }
}

TEST(Reader, ReadsRecordByRecordUntilTheEnd) {
  // The piece size exceeds the input, so the first call to the source delivers everything; the
  // empty line between the records must not show up as a record.
  Reader reader(Pieces("a,b\n\nc,d\n", 4096));
  auto first = reader.Read();
  // Two checks in one: the read succeeded, and it produced a record rather than the end of the
  // input.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ(**first, (Record{"a", "b"}));
  auto second = reader.Read();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(**second, (Record{"c", "d"}));
  auto end = reader.Read();
  // The end of the input is a success without a value, not an error.
  ASSERT_TRUE(end);
  EXPECT_FALSE(end->has_value());
}

TEST(Reader, LinesLongerThanTheBuffer) {
  // At 3 * 4096 + 17 = 12305 bytes, this field makes the scanner double its buffer twice, to
  // 16384, before it finds the first line feed.
  const std::string bare(3 * Reader::kBufferSize + 17, 'x');
  std::string quoted;
  for (int i = 0; i < 3000; ++i) quoted += "ab\"\"c\r\n,";
  std::string input = bare + ",\"" + quoted + "\"\r\n";
  input += "short,\"" + std::string(Reader::kBufferSize, 'q') + "\"\n";
  // A well-formed field followed by a stray x, so the third record fails at its closing quote.
  input += "\"" + std::string(Reader::kBufferSize - 1, 'z') + "\"x\n";

  // What the quoted field must read as: each doubled quote becomes one, and each CR LF becomes LF.
  std::string unquoted;
  for (int i = 0; i < 3000; ++i) unquoted += "ab\"c\n,";
  const std::string error = "parse error on line 3003, column " +
                            std::to_string(Reader::kBufferSize + 1) + ": extraneous or missing \" in quoted-field";
  for (const Form& form : kForms) {
    for (const std::size_t piece : {std::size_t{7}, Reader::kBufferSize}) {
      SCOPED_TRACE(std::string(form.name) + ", pieces of " + std::to_string(piece));
      auto records = form.read(Pieces(input, piece));
      ASSERT_FALSE(records);
      EXPECT_EQ(records.error().message(), error);

      // Cuts the input just before the faulty record's opening quote, the only quote followed by a
      // z, so the two good records before it can be checked.
      auto read = form.read(Pieces(input.substr(0, input.rfind("\"z")), piece));
      ASSERT_TRUE(read) << read.error().message();
      ASSERT_EQ(read->size(), 2u);
      EXPECT_EQ((*read)[0], (Record{bare, unquoted}));
      EXPECT_EQ((*read)[1], (Record{"short", std::string(Reader::kBufferSize, 'q')}));
    }
  }
}

TEST(Reader, SourceErrorEndsTheRead) {
  for (const Form& form : kForms) {
    // Declared inside the loop so that each form starts with a source that works once, and
    // captured by reference so the count holds even if the callable is copied.
    int calls = 0;
    auto records = form.read([&calls](char* out, std::size_t) -> core::Result<std::size_t> {
      if (++calls > 1) return core::Fail("read list.csv: input/output error");
      // One complete record and the start of another. The error on the next call must win over
      // both: no partial result comes back, and its text arrives unchanged.
      std::memcpy(out, "a\nb", 3);
      return 3;
    });
    ASSERT_FALSE(records) << form.name;
    EXPECT_EQ(records.error().message(), "read list.csv: input/output error") << form.name;
  }
}

class ReadFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no test goes on with an
    // empty directory path.
    ASSERT_FALSE(tmp_.path().empty()) << "cannot make a temporary directory";
    dir_ = tmp_.path().string();
  }

  // Creates or overwrites a file in the test's directory and returns its path. It uses EXPECT
  // because ASSERT can't be used in a function that returns a value. The data must go out in a
  // single write call; a short count fails the test.
  std::string Write(const std::string& name, const std::string& data) {
    const std::string path = dir_ + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    return path;
  }

  testsupport::TempDir tmp_{"csv_reader_"};
  std::string dir_;  // tmp_'s
};

// The two whole-file readers: records, and the compact list copied out.
struct FileForm {
  const char* name;
  core::Result<Records> (*read)(const std::string& path);
};
// ReadFile already has the right signature, while the compact form needs a lambda to copy its list
// into records.
const FileForm kFileForms[] = {
    {"ReadFile", ReadFile},
    {"ReadList", [](const std::string& path) { return Copied(ReadList(path)); }},
};

TEST_F(ReadFileTest, MissingFile) {
  const std::string path = dir_ + "/aips.csv";
  for (const FileForm& form : kFileForms) {
    auto records = form.read(path);
    ASSERT_FALSE(records) << form.name;
    EXPECT_EQ(records.error().message(), "open " + path + ": no such file or directory") << form.name;
  }
}

// The expected text starts with "read", not "open": a directory can be opened for reading, and the
// failure comes with the first read.
TEST_F(ReadFileTest, Directory) {
  for (const FileForm& form : kFileForms) {
    auto records = form.read(dir_);
    ASSERT_FALSE(records) << form.name;
    EXPECT_EQ(records.error().message(), "read " + dir_ + ": is a directory") << form.name;
  }
}

TEST_F(ReadFileTest, FaultInFile) {
  const std::string path = Write("bad.csv", "a,b\nc\n");
  for (const FileForm& form : kFileForms) {
    auto records = form.read(path);
    ASSERT_FALSE(records) << form.name;
    // A fault in the contents carries the parser's text alone, without the path.
    EXPECT_EQ(records.error().message(), "record on line 2: wrong number of fields") << form.name;
  }
}

// A moved file keeps its descriptor open: the one moved from gives it up
// without closing it, and the one moved to reads on.
TEST_F(ReadFileTest, FileSourceMoves) {
  auto opened = FileSource::Open(Write("aips.csv", "a,b\n"));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(opened->size(), 4u);
  // Held in an optional so that it can be destroyed before the read. If its destructor still
  // closed the descriptor, reading through `file` below would fail.
  std::optional<FileSource> moved_from(std::move(*opened));
  FileSource file(std::move(*moved_from));
  moved_from.reset();
  auto records = Reader(file.source()).ReadAll();
  ASSERT_TRUE(records) << records.error().message();
  EXPECT_EQ(*records, (Records{{"a", "b"}}));
}

TEST_F(ReadFileTest, ManyLines) {
  std::string data;
  constexpr int kLines = 300000;
  // Lines run from 13 to 18 bytes, about 5.3 million bytes in all, so the scanner refills its
  // buffer many times and lines fall across the refills.
  for (int i = 0; i < kLines; ++i) data += "aip-" + std::to_string(i) + ",\"x,y\"\r\n";
  const std::string path = Write("aips.csv", data);
  for (const FileForm& form : kFileForms) {
    auto records = form.read(path);
    ASSERT_TRUE(records) << form.name << ": " << records.error().message();
    // Checked fatally before front and back, which must not be called on an empty vector.
    ASSERT_EQ(records->size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(records->front(), (Record{"aip-0", "x,y"}));
    EXPECT_EQ(records->back(), (Record{"aip-" + std::to_string(kLines - 1), "x,y"}));
  }
}

}  // namespace
}  // namespace csv

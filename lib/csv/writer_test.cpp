/*
 * Checks the CSV quoting rule and the Writer on real files. The fixture gives a test its own
 * temporary directory and an open descriptor; records go in through a Writer and the bytes are
 * read back through a second descriptor, then compared with literal text or with what the reader
 * parses. Other tests look at what reaches the file before and after Flush, and make writes fail
 * to see that the error is reported and kept.
 */
#include "lib/csv/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/csv/reader.h"
#include "tests/support/files.h"

namespace csv {
namespace {

class WriterTest : public ::testing::Test {
 protected:
  // ASSERT_ stops at the first failure, so no file is opened under an empty directory name.
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty()) << "cannot make a temporary directory";
    dir_ = tmp_.path().string();
    path_ = dir_ + "/aips-report.csv";
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override { ::close(fd_); }

  // Reads from the start through a descriptor of its own, so the offset at which fd_ writes next
  // does not move.
  std::string Contents() const {
    std::string data;
    const int fd = ::open(path_.c_str(), O_RDONLY);
    char buf[8192];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return data;
  }

  // The bytes written for `records`.
  std::string Written(const std::vector<Record>& records) {
    // The flush is required, since the writer drops buffered bytes on destruction. Call this once
    // in a test: fd_ keeps its offset, so a second call would also return the earlier records.
    Writer writer(fd_, path_);
    for (const Record& r : records) EXPECT_TRUE(writer.Write(r));
    EXPECT_TRUE(writer.Flush());
    return Contents();
  }

  testsupport::TempDir tmp_{"csv_writer_"};
  std::string dir_;  // tmp_'s
  std::string path_;
  int fd_ = -1;
};

TEST(FieldNeedsQuotes, Cases) {
  struct Case {
    std::string field;
    bool quoted;
  };
  // Literals such as "\x0C" "a" are split because a hex escape swallows every hex digit after it,
  // and "a" is one.
  const std::vector<Case> cases = {
      {"", false},
      {"abc", false},
      {"a b ", false},
      {"#a", false},
      {"\\", false},
      {"\\.x", false},
      {"x\\.", false},
      {"\\.", true},
      {"a,b", true},
      {"a\"b", true},
      {"a\rb", true},
      {"a\nb", true},
      {" a", true},
      {"\ta", true},
      {"\x0B", true},
      {"\x0C" "a", true},
      {"\xC2\x85" "a", true},       // U+0085
      {"\xC2\xA0" "a", true},       // U+00A0
      {"\xE1\x9A\x80", true},       // U+1680
      {"\xE2\x80\x8A", true},       // U+200A
      {"\xE2\x80\xA8", true},       // U+2028
      {"\xE3\x80\x80" "a", true},   // U+3000
      {"\xE2\x80\x8B" "a", false},  // U+200B has no White_Space property
      {"\xEF\xBB\xBF" "a", false},  // byte-order mark
      {"\x1F" "a", false},
      {"\x85" "a", false},          // not valid UTF-8
      {"\xC0\xA0" "a", false},      // overlong form of a space
      {"\xFF ", false},
      {"a ", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FieldNeedsQuotes(c.field), c.quoted) << "field: " << c.field;
}

// Inner quotes are doubled, so a field of one quote becomes four. A trailing space stays bare, and
// a record without fields gives the same lone line feed as one with a single empty field.
TEST_F(WriterTest, RecordForms) {
  EXPECT_EQ(Written({{"a", "b c"},
                     {"x,y", "say \"hi\"", "\"", "\\."},
                     {"line\nend", "cr\rhere", " lead", "trail "},
                     {"", "", "a"},
                     {""},
                     {}}),
            "a,b c\n"
            "\"x,y\",\"say \"\"hi\"\"\",\"\"\"\",\"\\.\"\n"
            "\"line\nend\",\"cr\rhere\",\" lead\",trail \n"
            ",,a\n"
            "\n"
            "\n");
}

TEST_F(WriterTest, RoundTrip) {
  // Fields the reader gives back unchanged (CR LF inside quotes would be read
  // as LF, and a record of one empty field as an empty line).
  const std::vector<Record> records = {
      {"a,b", "\"", "\"\"", "\\."},
      {" lead", "trail ", "", "#hash"},
      {"multi\nline\n", "cr\rin", "\xC2\xA0nbsp", "\xEF\xBB\xBF" "bom"},
      {"", "", "", ""},
      {"\"quoted\"", "a\"\nb", ",", "\t"},
  };
  auto back = Parse(Written(records));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, records);
}

TEST_F(WriterTest, LargeReportBufferedInFullPieces) {
  std::vector<Record> rows;
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "aip-" + std::to_string(i);
    rows.push_back({name, "/store/" + name, "a,b"});
    expected += name + ",/store/" + name + ",\"a,b\"\n";
  }
  // A row takes 15 bytes plus twice the name, so the rows come to 10 * 25 + 90 * 27 + 900 * 29 =
  // 28,780 bytes.
  ASSERT_GT(expected.size(), 4 * Writer::kBufferSize);

  Writer writer(fd_, path_);
  for (const Record& r : rows) ASSERT_TRUE(writer.Write(r));
  // Before the flush the file holds only whole buffers.
  const std::size_t whole = expected.size() / Writer::kBufferSize * Writer::kBufferSize;
  // Seven buffers, 28,672 bytes, are in the file here; the last 108 bytes wait for the flush.
  EXPECT_EQ(Contents(), expected.substr(0, whole));
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(Contents(), expected);
}

TEST_F(WriterTest, UsedAgainAfterAFlush) {
  Writer writer(fd_, path_);
  ASSERT_TRUE(writer.Write({"a", "b"}));
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(Contents(), "a,b\n");
  ASSERT_TRUE(writer.Flush());  // nothing buffered: writes nothing
  ASSERT_TRUE(writer.Write({"c,d"}));
  ASSERT_TRUE(writer.Flush());
  EXPECT_EQ(Contents(), "a,b\n\"c,d\"\n");
}

TEST_F(WriterTest, ErrorOnFlushSticks) {
  // Opened for reading only, so the first real write fails while the buffering before it still
  // succeeds.
  const int read_only = ::open(path_.c_str(), O_RDONLY);
  ASSERT_GE(read_only, 0);
  Writer writer(read_only, path_);
  EXPECT_TRUE(writer.Write({"a", "b"}));  // still in the buffer
  auto flushed = writer.Flush();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().message(), "write " + path_ + ": bad file descriptor");
  // This record would fit in the buffer; it fails only because the earlier error is kept.
  auto again = writer.Write({"c"});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), flushed.error().message());
  EXPECT_FALSE(writer.Flush());
  ::close(read_only);
}

TEST(Writer, ErrorOnFullBuffer) {
  // Every write to this device fails as if the disk were full.
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) GTEST_SKIP() << "no /dev/full";
  Writer writer(fd, "/dev/full");
  // The field alone fills the buffer, so the failure shows up in Write, without a Flush.
  auto written = writer.Write({std::string(Writer::kBufferSize, 'x')});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(), "write /dev/full: no space left on device");
  ::close(fd);
}

}  // namespace
}  // namespace csv

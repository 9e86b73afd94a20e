#include "cmd/elastic/line_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/files.h"

namespace elastic {
namespace {

namespace fs = std::filesystem;

class ResultFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty()) << "cannot make a temporary directory";
    dir_ = tmp_.path();
  }

  static std::string Contents(const fs::path& path) { return testsupport::ReadAll(path); }

  testsupport::TempDir tmp_{"result-file-"};
  fs::path dir_;  // tmp_'s
};

TEST_F(ResultFileTest, CreatesTheFileWithMode0644BeforeTheMask) {
  const mode_t old_mask = ::umask(0);
  {
    auto file = ResultFile::Create((dir_ / "aip_names.txt").string());
    ASSERT_TRUE(file.has_value());
  }
  ::umask(old_mask);
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "aip_names.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(ResultFileTest, TruncatesAndWritesEachLineAtOnce) {
  const fs::path path = dir_ / "aip_names.txt";
  std::ofstream(path) << "old contents that must go\n";
  auto file = ResultFile::Create(path.string());
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(Contents(path), "");
  ASSERT_TRUE(file->WriteLine("abc").has_value());
  // Visible before anything is flushed or closed.
  EXPECT_EQ(Contents(path), "abc\n");
  ASSERT_TRUE(file->WriteLine("").has_value());
  ASSERT_TRUE(file->WriteLine(std::string("x\0y", 3)).has_value());
  EXPECT_EQ(Contents(path), std::string("abc\n\nx\0y\n", 9));
}

TEST_F(ResultFileTest, ReportsTheSystemsErrors) {
  const std::string missing = (dir_ / "no" / "aip_names.txt").string();
  auto opened = ResultFile::Create(missing);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message(), "open " + missing + ": no such file or directory");

  fs::create_directory(dir_ / "aip_names.txt");
  auto directory = ResultFile::Create((dir_ / "aip_names.txt").string());
  ASSERT_FALSE(directory.has_value());
  EXPECT_EQ(directory.error().message(), "open " + (dir_ / "aip_names.txt").string() + ": is a directory");

  auto full = ResultFile::Create("/dev/full");
  ASSERT_TRUE(full.has_value());
  const auto written = full->WriteLine("abc");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "write /dev/full: no space left on device");
}

// A file-size limit cuts a line part way; the file keeps whole lines only
// and takes further lines once there is room again.
TEST_F(ResultFileTest, AFailedWriteIsTakenBackToTheLastWholeLine) {
  const fs::path path = dir_ / "aip_names.txt";
  auto file = ResultFile::Create(path.string());
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->WriteLine("abcd").has_value());

  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_signal = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = old;
  tight.rlim_cur = 8;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  const auto written = file->WriteLine("efghijk");
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_signal);

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().message(), "write " + path.string() + ": file too large");
  EXPECT_EQ(Contents(path), "abcd\n");
  ASSERT_TRUE(file->WriteLine("xy").has_value());
  EXPECT_EQ(Contents(path), "abcd\nxy\n");
}

TEST(WriteLineTest, WritesTextAndLineFeedToTheDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(WriteLine(fds[1], "AIP Found: x").has_value());
  ::close(fds[1]);
  char buffer[64];
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), "AIP Found: x\n");
  EXPECT_EQ(WriteLine(-1, "x").error(), EBADF);
}

}  // namespace
}  // namespace elastic

/*
 * Exercises the report file helpers on a real file system, each test in its own temporary
 * directory. The tests go from removing an old report through creating and truncating one to
 * closing its descriptor, and pin the error texts of failed calls.
 */
#include "cmd/korrin/report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/files.h"

namespace korrin {
namespace {

namespace fs = std::filesystem;

class ReportFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An empty path must stop the test here: joined to a name it gives just the name, a file in
    // the working directory.
    ASSERT_FALSE(tmp_.path().empty()) << "cannot make a temporary directory";
    dir_ = tmp_.path();
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  testsupport::TempDir tmp_{"korrin-report."};
  fs::path dir_;  // tmp_'s
};

TEST_F(ReportFileTest, RemovesADanglingSymlinkAndAcceptsAMissingFile) {
  const std::string link = Path("aips-report.csv");
  fs::create_symlink(Path("nowhere"), link);
  ASSERT_TRUE(RemoveUnlessDirectory(link));
  // symlink_status looks at the link itself. Following the link would report a missing file even
  // if the link were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
  EXPECT_TRUE(RemoveUnlessDirectory(link));
}

TEST_F(ReportFileTest, ReportsAPathThatCannotBeLookedAt) {
  // A regular file used as a directory makes the lookup fail with "not a directory", unlike a
  // missing file, which is accepted.
  std::ofstream(Path("file")) << "x\n";
  const std::string path = Path("file/aips-report.csv");
  auto st = RemoveUnlessDirectory(path);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "lstat " + path + ": not a directory");
}

TEST_F(ReportFileTest, CreatesWithModeBitsUnderTheMask) {
  // The mask belongs to the whole process, so it is put back before an assertion can leave the
  // test. Mask 027 turns a requested 0666 into 0640.
  const mode_t old = ::umask(027);
  auto fd = CreateTruncated(Path("r.csv"));
  ::umask(old);
  ASSERT_TRUE(fd) << fd.error().message();
  struct stat st {};
  ASSERT_EQ(::fstat(*fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(::fcntl(*fd, F_GETFL) & O_ACCMODE, O_RDWR);
  EXPECT_TRUE(Close(*fd, "r.csv"));
}

TEST_F(ReportFileTest, TruncatesAnExistingFile) {
  const std::string file = Path("r.csv");
  std::ofstream(file) << "an earlier report\n";
  auto fd = CreateTruncated(file);
  ASSERT_TRUE(fd);
  EXPECT_EQ(fs::file_size(file), 0u);
  EXPECT_TRUE(Close(*fd, file));
}

TEST_F(ReportFileTest, ErrorTextsNameOperationAndPath) {
  fs::create_directory(Path("aips-report.csv"));
  auto fd = CreateTruncated(Path("aips-report.csv"));
  ASSERT_FALSE(fd);
  EXPECT_EQ(fd.error().message(), "open " + Path("aips-report.csv") + ": is a directory");

  auto st = Close(-1, "aips-report.csv");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "close aips-report.csv: bad file descriptor");
}

}  // namespace
}  // namespace korrin

#include "lib/core/write.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace core {
namespace {

// Reads `fd` to its end on a thread of its own, so a writer can fill the
// pipe past its capacity.
class PipeReader {
 public:
  explicit PipeReader(int fd)
      : thread_([this, fd] {
          char buf[4096];
          for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) data_.append(buf, static_cast<std::size_t>(n));
        }) {}
  std::string Finish() {
    thread_.join();
    return data_;
  }

 private:
  std::string data_;
  std::thread thread_;
};

TEST(WriteAll, PiecesArriveWholeAndInOrderThroughPartialWrites) {
  // More pieces than one call takes, empty ones among them, and far more
  // bytes than a pipe holds, so writes come back partial and the call goes
  // on with the rest.
  std::string expected;
  std::vector<std::string> owned;
  for (int i = 0; i < 11; ++i) owned.push_back(i % 3 == 1 ? "" : std::string(37'000 * (i + 1), char('a' + i)));
  for (const std::string& p : owned) expected += p;
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  PipeReader reader(fds[0]);
  const auto written = WriteAll(fds[1], {owned[0], owned[1], owned[2], owned[3], owned[4], owned[5], owned[6],
                                         owned[7], owned[8], owned[9], owned[10]});
  ::close(fds[1]);
  const std::string got = reader.Finish();
  ::close(fds[0]);
  EXPECT_TRUE(written);
  EXPECT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

TEST(WriteAll, NothingToWriteSucceedsWithoutTouchingTheDescriptor) {
  EXPECT_TRUE(WriteAll(-1, {"", ""}));
  EXPECT_TRUE(WriteAll(-1, std::string_view()));
}

TEST(WriteAll, FailuresReturnTheErrorNumberAndReadAsWrites) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[1]);
  const auto closed = WriteAll(fds[1], "line\n");
  ::close(fds[0]);
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), EBADF);

  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (full >= 0) {
    const auto written = WriteAll(full, {"panic: ", "x", "\n"});
    ::close(full);
    ASSERT_FALSE(written);
    EXPECT_EQ(WriteMessage("/dev/full", written.error()), "write /dev/full: no space left on device");
  }
  EXPECT_EQ(WriteMessage("aip_names.txt", kWroteNothing), "write aip_names.txt: short write");
}

}  // namespace
}  // namespace core

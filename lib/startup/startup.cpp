#include "lib/startup/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>
#include <string>
#include <string_view>

namespace startup {

core::Status PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower descriptors are open by now, so this takes number `fd`.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return core::Fail(core::SystemMessage("open", "/dev/null", errno));
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      const int err = errno;
      ::close(opened);
      if (!moved) return core::Fail(core::SystemMessage("open", "/dev/null", err));
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
  return {};
}

void ReportOutOfMemory() noexcept {
  constexpr std::string_view kText = "panic: out of memory\n";
  std::string_view rest = kText;
  while (!rest.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

int RunMain(int argc, char** argv, int (*main)(int, char**)) {
  try {
    if (auto st = PrepareProcess(); !st) {
      const std::string text = "panic: " + st.error().message() + "\n";
      (void)!::write(STDERR_FILENO, text.data(), text.size());
      return 2;
    }
    return main(argc, argv);
  } catch (const std::bad_alloc&) {
    ReportOutOfMemory();
    return 2;
  }
}

}  // namespace startup

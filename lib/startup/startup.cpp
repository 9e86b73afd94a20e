/*
 * RunMain wraps the program's entry function: descriptor and signal setup runs first, and both a
 * setup failure and std::bad_alloc end in Panic with status 2.
 */
#include "lib/startup/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <new>

#include "lib/core/write.h"

namespace startup {

core::Status PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF marks a closed descriptor; one that is open keeps whatever it refers to.
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lower descriptors are open by now, so this takes number `fd`.
    const int opened = ::open("/dev/null", O_RDWR);
    if (opened < 0) return core::Fail(core::SystemMessage("open", "/dev/null", errno));
    if (opened != fd) {
      const bool moved = ::dup2(opened, fd) == fd;
      // Saved before close, which may overwrite errno and so hide why dup2 failed.
      const int err = errno;
      ::close(opened);
      if (!moved) return core::Fail(core::SystemMessage("open", "/dev/null", err));
    }
  }
  std::signal(SIGXFSZ, SIG_IGN);
  return {};
}

// The pieces go to WriteAll separately, so no joined string is built.
void Panic(std::string_view reason) noexcept { (void)core::WriteAll(STDERR_FILENO, {"panic: ", reason, "\n"}); }

int RunMain(int argc, char** argv, int (*main)(int, char**)) {
  try {
    if (auto st = PrepareProcess(); !st) {
      Panic(st.error().message());
      return 2;
    }
    return main(argc, argv);
  } catch (const std::bad_alloc&) {
    Panic("out of memory");
    return 2;
  }
}

}  // namespace startup

// Threads on Linux: the kernel's thread ids, and signals sent to one thread.

#include <sys/syscall.h>
#include <unistd.h>

#include "runner/platform/posix/system.hpp"

namespace runner::platform {

pid_t system_thread_id() {
  return static_cast<pid_t>(::syscall(SYS_gettid));
}

int signal_thread(pid_t process, pid_t thread, int signal) {
  return static_cast<int>(::syscall(SYS_tgkill, process, thread, signal));
}

}  // namespace runner::platform

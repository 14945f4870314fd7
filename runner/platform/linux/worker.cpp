// Worker processes on Linux: process descriptors (pidfd), this executable in /proc, and the
// process's threads as /proc lists them.

#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "runner/platform/posix/host.hpp"
#include "runner/platform/posix/system.hpp"

namespace runner::platform {

int open_process_descriptor(pid_t pid) {
  // None before Linux 5.3.
  const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  return descriptor < 0 ? -1 : keep_off_standard_streams(descriptor);
}

const char* own_executable_path() {
  return "/proc/self/exe";
}

bool only_thread_running() {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) {
    return false;
  }
  int threads = 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] != '.') {
      ++threads;
    }
  }
  ::closedir(tasks);
  return threads == 1;
}

}  // namespace runner::platform

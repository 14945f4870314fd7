// Worker processes on Linux: process descriptors (pidfd), this executable in /proc, and whether
// the process runs other threads (the C library's flag, else the threads /proc lists).

#include <dirent.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 32))
#include <sys/single_threaded.h>
#define DORVANE_HAVE_SINGLE_THREADED 1
#endif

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

namespace {

// The processors the parent could run on as it made the copy, which the copy inherits with this
// memory; moved: the parent may have moved the copy off one of them.
cpu_set_t parent_processors;
bool moved = false;

}  // namespace

bool note_parent_processors() {
  CPU_ZERO(&parent_processors);
  moved = ::sched_getaffinity(0, sizeof parent_processors, &parent_processors) == 0 &&
          CPU_COUNT(&parent_processors) > 1;
  return moved;
}

void move_child_off_this_processor(pid_t pid) {
  const int processor = ::sched_getcpu();
  if (processor < 0) {
    return;
  }
  const auto here = static_cast<std::size_t>(processor);
  if (!CPU_ISSET(here, &parent_processors)) {
    return;
  }
  cpu_set_t others = parent_processors;
  CPU_CLR(here, &others);
  (void)::sched_setaffinity(pid, sizeof others, &others);
}

void take_parent_processors() {
  if (moved) {
    moved = false;
    (void)::sched_setaffinity(0, sizeof parent_processors, &parent_processors);
  }
}

bool only_thread_running() {
#ifdef DORVANE_HAVE_SINGLE_THREADED
  // The C library clears this at the first thread it starts and never sets it again: while it is
  // set, no other thread can be running, and /proc need not be read (a run's start would pay for
  // it).
  if (__libc_single_threaded != 0) {
    return true;
  }
#endif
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

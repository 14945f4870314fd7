// Descriptors on Linux: pipes made with their flags at once, and waits finer than a millisecond.

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "runner/platform/posix/system.hpp"

namespace runner::platform {

int open_pipe(int ends[2], int flags) {
  return ::pipe2(ends, flags);
}

void widen_pipe(int descriptor, int bytes) {
  (void)::fcntl(descriptor, F_SETPIPE_SZ, bytes);
}

int poll_for(pollfd* watched, nfds_t count, const timespec& timeout) {
  return ::ppoll(watched, count, &timeout, nullptr);
}

}  // namespace runner::platform

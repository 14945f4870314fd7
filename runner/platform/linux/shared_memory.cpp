// Shared memory on Linux: a memfd, and the page advice that frees the pages of a shared mapping.

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "runner/platform/posix/host.hpp"
#include "runner/platform/posix/system.hpp"

namespace runner::platform {

int open_memory_file(off_t size) {
  const int descriptor = keep_off_standard_streams(::memfd_create("dorvane-output", MFD_CLOEXEC));
  if (descriptor < 0) {
    return -1;
  }
  if (::ftruncate(descriptor, size) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    return -1;
  }
  return descriptor;
}

void remove_pages(void* address, size_t length) {
  (void)::madvise(address, length, MADV_REMOVE);
}

void allocate_file_range(int descriptor, off_t offset, off_t length) {
  // Out of memory: the pages are made as they are first written, or not at all.
  (void)::fallocate(descriptor, 0, offset, length);
}

bool allocates_file_ranges() {
  return true;
}

void populate_pages(void* address, size_t length) {
  // Older kernels do not know the advice: the pages are then faulted in as they are read.
  (void)::madvise(address, length, MADV_POPULATE_READ);
}

}  // namespace runner::platform

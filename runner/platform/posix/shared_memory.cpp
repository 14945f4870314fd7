// Shared memory on POSIX: a file that lives in memory only (the system's open_memory_file()),
// mapped shared in the parent and, inherited, in the worker.

#include "runner/platform/shared_memory.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "runner/platform/posix/system.hpp"

namespace runner::platform {
namespace {

// Maps the descriptor's first `size` bytes, shared; nullptr with errno set when it cannot.
char* map_shared(int descriptor, std::size_t size) {
  // Reserved address space only: no memory is set aside until a page is written.
  void* base =
      ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, descriptor, 0);
  return base == MAP_FAILED ? nullptr : static_cast<char*>(base);
}

}  // namespace

IoResult<std::unique_ptr<SharedMemory>> SharedMemory::create(std::size_t size, std::size_t least) {
  int error = EINVAL;
  for (; size >= least && size > 0; size /= 2) {
    const int descriptor = open_memory_file(static_cast<off_t>(size));
    if (descriptor < 0) {
      error = errno;
      continue;
    }
    if (char* base = map_shared(descriptor, size)) {
      return std::unique_ptr<SharedMemory>(new SharedMemory(base, size, descriptor));
    }
    error = errno;
    ::close(descriptor);
  }
  return last_os_error(error);
}

IoResult<std::unique_ptr<SharedMemory>> SharedMemory::open(std::string_view text) {
  int descriptor = -1;
  const auto [end, parsed] = std::from_chars(text.data(), text.data() + text.size(), descriptor);
  if (parsed != std::errc() || end != text.data() + text.size() || descriptor < 0) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    return last_os_error(errno);
  }
  const auto size = static_cast<std::size_t>(info.st_size);
  char* base = size > 0 ? map_shared(descriptor, size) : nullptr;
  const int error = size > 0 ? errno : EINVAL;
  if (base == nullptr) {
    ::close(descriptor);
    return last_os_error(error);
  }
  // Kept for allocate(); no program a test starts gets it.
  (void)::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return std::unique_ptr<SharedMemory>(new SharedMemory(base, size, descriptor));
}

SharedMemory::~SharedMemory() {
  ::munmap(base_, size_);
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));
  }
}

std::string SharedMemory::handle_text() const {
  return std::to_string(handle_);
}

std::size_t SharedMemory::page_size() {
  static const auto size = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  return size;
}

IoResult<void> SharedMemory::prepare(std::size_t offset, std::size_t length) const {
  if (offset > size_ || length > size_ - offset) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // Its pages are made as they are first written.
  return {};
}

void SharedMemory::reveal(std::size_t, std::size_t) const {
  // A shared mapping shows the other process's pages as they are written.
}

void SharedMemory::read_ahead(std::size_t offset, std::size_t length) const {
  const std::size_t page = page_size();
  const std::size_t first = offset / page * page;
  const std::size_t end = std::min(offset + length, size_);
  if (first < end) {
    populate_pages(base_ + first, end - first);
  }
}

void SharedMemory::discard(std::size_t offset, std::size_t length) const {
  const std::size_t page = page_size();
  const std::size_t first = (offset + page - 1) / page * page;
  const std::size_t end = std::min(offset + length, size_) / page * page;
  if (first < end) {
    remove_pages(base_ + first, end - first);
  }
}

void SharedMemory::allocate(std::size_t offset, std::size_t length) const {
  if (offset < size_ && handle_ >= 0) {
    (void)allocate_file_range(static_cast<int>(handle_), static_cast<off_t>(offset),
                              static_cast<off_t>(std::min(length, size_ - offset)));
  }
}

bool SharedMemory::allocates_ahead() {
  return allocates_file_ranges();
}

}  // namespace runner::platform

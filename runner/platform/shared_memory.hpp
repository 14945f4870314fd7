#pragma once
// Memory shared between a worker and its parent: one reservation of fixed size, mapped whole in
// both, whose pages take memory only once they are written (Linux: a memfd mapped shared;
// Windows: a section backed by the paging file, reserved and committed as it is used). It stays
// readable in the parent after the worker is gone, so that a crashed worker's bytes are still
// there.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "runner/base/result.hpp"

namespace runner::platform {

class SharedMemory {
 public:
  // A new region of at most `size` bytes, mapped here: the largest the address space takes, down
  // to `least`. Workers started or forked from here can have it. Errors: the operating system's
  // (none was made).
  static IoResult<std::unique_ptr<SharedMemory>> create(std::size_t size, std::size_t least);
  // In a worker started anew: maps the region the text (handle_text() in the parent) names. The
  // region's handle is no longer inherited by programs the worker starts. Errors: the operating
  // system's, or invalid_argument for a text that names none.
  static IoResult<std::unique_ptr<SharedMemory>> open(std::string_view text);

  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  char* data() const { return base_; }
  std::size_t size() const { return size_; }

  // The handle a worker started anew inherits (POSIX: a descriptor; Windows: a HANDLE's value),
  // and its text for open().
  std::intptr_t handle() const { return handle_; }
  std::string handle_text() const;

  // Makes the bytes in the range ready to be written (Windows: commits its pages; POSIX: nothing
  // to do, a page is made when it is first written). Errors: the operating system's (the range
  // cannot be used).
  IoResult<void> prepare(std::size_t offset, std::size_t length) const;
  // Makes the bytes in the range, which the other process prepared, readable here (Windows: commits
  // them in this view; elsewhere nothing to do).
  void reveal(std::size_t offset, std::size_t length) const;
  // As reveal(), and the pages in the range, which the other process wrote, are made present here
  // ahead of being read, so that reading them later takes no faults (best effort).
  void read_ahead(std::size_t offset, std::size_t length) const;
  // Gives the memory of the whole pages inside the range back to the system in both processes;
  // they read as zeros afterwards. Does nothing where the system cannot (Windows).
  void discard(std::size_t offset, std::size_t length) const;
  // Gives the pages in the range their memory now, without making them present in either
  // process, so that the first writes to them only map them (best effort: a first write to a page
  // without memory costs more than the copy into it). Does nothing where allocates_ahead() is
  // false.
  void allocate(std::size_t offset, std::size_t length) const;
  static bool allocates_ahead();

  // The size of a page: prepare() and discard() work in whole pages.
  static std::size_t page_size();

 private:
  SharedMemory(char* base, std::size_t size, std::intptr_t handle)
      : base_(base), size_(size), handle_(handle) {}

  char* base_;
  std::size_t size_;
  std::intptr_t handle_;
};

}  // namespace runner::platform

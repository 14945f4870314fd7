// Shared memory on Windows: a section backed by the paging file, created reserved and committed as
// it is used, whose handle the worker inherits.

#include "runner/platform/shared_memory.hpp"

#include <cstdint>

#include "runner/platform/windows/host.hpp"

namespace runner::platform {
namespace {

char* map_view(HANDLE section, std::size_t size) {
  return static_cast<char*>(::MapViewOfFile(section, FILE_MAP_ALL_ACCESS, 0, 0, size));
}

}  // namespace

IoResult<std::unique_ptr<SharedMemory>> SharedMemory::create(std::size_t size, std::size_t least) {
  std::error_code error = std::make_error_code(std::errc::invalid_argument);
  for (; size >= least && size > 0; size /= 2) {
    // Inheritable: the worker started next gets it, as it gets its pipes.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const auto wide = static_cast<std::uint64_t>(size);
    HANDLE section =
        ::CreateFileMappingW(INVALID_HANDLE_VALUE, &inherited, PAGE_READWRITE | SEC_RESERVE,
                             static_cast<DWORD>(wide >> 32), static_cast<DWORD>(wide), nullptr);
    if (section == nullptr) {
      error = last_error();
      continue;
    }
    if (char* base = map_view(section, size)) {
      return std::unique_ptr<SharedMemory>(
          new SharedMemory(base, size, reinterpret_cast<std::intptr_t>(section)));
    }
    error = last_error();
    ::CloseHandle(section);
  }
  return error;
}

IoResult<std::unique_ptr<SharedMemory>> SharedMemory::open(std::string_view text) {
  // "handle:size", as handle_text() writes it.
  std::uint64_t fields[2] = {0, 0};
  std::size_t field = 0;
  for (const char c : text) {
    if (c == ':' && field == 0) {
      ++field;
    } else if (c >= '0' && c <= '9' && fields[field] < (std::uint64_t{1} << 59)) {
      fields[field] = fields[field] * 10 + static_cast<std::uint64_t>(c - '0');
    } else {
      return std::make_error_code(std::errc::invalid_argument);
    }
  }
  if (field != 1 || fields[1] == 0) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  HANDLE section = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(fields[0]));
  const auto size = static_cast<std::size_t>(fields[1]);
  char* base = map_view(section, size);
  const std::error_code error = base == nullptr ? last_error() : std::error_code();
  // The view keeps the section: the handle is not needed, and no process a test starts gets it.
  ::CloseHandle(section);
  if (base == nullptr) {
    return error;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(base, size, 0));
}

SharedMemory::~SharedMemory() {
  ::UnmapViewOfFile(base_);
  if (handle_ != 0) {
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
  }
}

std::string SharedMemory::handle_text() const {
  return std::to_string(static_cast<std::uint64_t>(static_cast<std::uintptr_t>(handle_))) + ":" +
         std::to_string(size_);
}

std::size_t SharedMemory::page_size() {
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwPageSize;
}

IoResult<void> SharedMemory::prepare(std::size_t offset, std::size_t length) const {
  if (offset > size_ || length > size_ - offset) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // Committing pages committed already changes nothing.
  if (length > 0 && ::VirtualAlloc(base_ + offset, length, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
    return last_error();
  }
  return {};
}

void SharedMemory::reveal(std::size_t offset, std::size_t length) const {
  (void)prepare(offset, length);
}

void SharedMemory::read_ahead(std::size_t offset, std::size_t length) const {
  reveal(offset, length);
}

void SharedMemory::discard(std::size_t, std::size_t) const {
  // Pages of a reserved section stay committed until it is closed; the worker uses them again.
}

void SharedMemory::allocate(std::size_t, std::size_t) const {}

bool SharedMemory::allocates_ahead() {
  return false;
}

}  // namespace runner::platform

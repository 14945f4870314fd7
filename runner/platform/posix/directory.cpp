// Directories held open and the entries in them, with the *at calls against the held descriptor.

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "runner/platform/platform.hpp"
#include "runner/platform/posix/host.hpp"

namespace runner::platform {
namespace {

// Trivially destructible, so that the thread-local needs no set-up or guard.
thread_local std::optional<AppendFault> append_fault;

int open_retrying(int directory, const char* name, int flags, mode_t mode = 0) {
  int descriptor;
  do {
    descriptor = ::openat(directory, name, flags, mode);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? descriptor : keep_off_standard_streams(descriptor);
}

IoResult<void> make_directory(const std::string& path) {
  if (::mkdir(path.c_str(), 0777) == 0) {
    return {};
  }
  const int error = errno;
  struct stat info {};
  if (error == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return {};
  }
  return last_os_error(error);
}

// The path without its last component, trailing separators ignored; empty when there is none.
std::string parent_of(const std::string& path) {
  std::size_t end = path.size();
  while (end > 1 && path[end - 1] == '/') {
    --end;
  }
  const std::size_t slash = path.rfind('/', end - 1);
  if (end == 0 || slash == std::string::npos) {
    return {};
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes bytes [done, done + limit) of first followed by second with one writev.
ssize_t write_range(int descriptor, std::string_view first, std::string_view second,
                    std::size_t done, std::size_t limit) {
  iovec pieces[2];
  int count = 0;
  const auto add = [&](std::string_view piece) {
    if (limit > 0 && !piece.empty()) {
      const std::size_t size = std::min(piece.size(), limit);
      pieces[count++] = {const_cast<char*>(piece.data()), size};
      limit -= size;
    }
  };
  if (done < first.size()) {
    add(first.substr(done));
    add(second);
  } else {
    add(second.substr(done - first.size()));
  }
  return ::writev(descriptor, pieces, count);
}

// Cuts the file back by the written bytes when they are still its last ones: a writer that does
// not take the lock may have appended since, and its bytes are not ours to cut.
void roll_back(int descriptor, std::size_t written) {
  const off_t end = ::lseek(descriptor, 0, SEEK_CUR);
  struct stat info {};
  if (end >= static_cast<off_t>(written) && ::fstat(descriptor, &info) == 0 &&
      info.st_size == end) {
    (void)::ftruncate(descriptor, end - static_cast<off_t>(written));
  }
}

}  // namespace

int keep_off_standard_streams(int descriptor) {
  if (descriptor > STDERR_FILENO) {
    return descriptor;
  }
  const int moved = ::fcntl(descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int error = errno;
  ::close(descriptor);
  errno = error;
  return moved;
}

IoResult<void> create_directories(const std::string& path) {
  auto made = make_directory(path);
  if (made || made.error() != std::errc::no_such_file_or_directory) {
    return made;
  }
  const std::string parent = parent_of(path);
  if (parent.empty() || parent == path) {
    return made;
  }
  DORVANE_TRY(create_directories(parent));
  return make_directory(path);
}

Directory::~Directory() {
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  if (parent_lock_ >= 0) {
    ::close(parent_lock_);
  }
}

IoResult<void> Directory::open(const std::string& path) {
  int descriptor = open_retrying(AT_FDCWD, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
#ifdef O_PATH
  // Search permission alone: entries can still be reached by name.
  if (descriptor < 0 && errno == EACCES) {
    descriptor = open_retrying(AT_FDCWD, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  }
#endif
  if (descriptor < 0) {
    return last_os_error(errno);
  }
  if (descriptor_ >= 0) {
    ::close(descriptor_);
  }
  descriptor_ = descriptor;
  return {};
}

namespace {

int flock_retrying(int descriptor) {
  int result;
  do {
    result = ::flock(descriptor, LOCK_EX);
  } while (result != 0 && errno == EINTR);
  return result;
}

}  // namespace

// A directory opened for search only has a descriptor that cannot be locked: its parent is
// locked instead, found from the held directory (so every path to it finds the same parent).
// Every writer that may not read the directory meets there; the few unrelated directories under
// the same parent that are not readable either share the wait.
IoResult<void> Directory::lock() {
  if (flock_retrying(descriptor_) == 0) {
    return {};
  }
  if (errno != EBADF) {
    return last_os_error(errno);
  }
  const int parent = open_retrying(descriptor_, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent < 0) {
    return last_os_error(errno);
  }
  if (flock_retrying(parent) != 0) {
    const int error = errno;
    ::close(parent);
    return last_os_error(error);
  }
  parent_lock_ = parent;
  return {};
}

IoResult<std::uint64_t> Directory::length(const char* name) const {
  struct stat info {};
  if (::fstatat(descriptor_, name, &info, 0) != 0) {
    return last_os_error(errno);
  }
  return static_cast<std::uint64_t>(info.st_size);
}

IoResult<void> Directory::append(const char* name, std::string_view first,
                                 std::string_view second) const {
  const int file =
      open_retrying(descriptor_, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) {
    return last_os_error(errno);
  }
  const std::size_t total = first.size() + second.size();
  std::size_t done = 0;
  std::error_code error;
  while (done < total) {
    std::size_t limit = total - done;
    if (append_fault) {
      if (append_fault->bytes_before_failure == 0) {
        error = append_fault->error;
        break;
      }
      limit = std::min(limit, append_fault->bytes_before_failure);
    }
    const ssize_t written = write_range(file, first, second, done, limit);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      error = last_os_error(errno);
      break;
    }
    if (written == 0) {
      // A regular file never takes nothing; a device that did would keep this loop spinning.
      error = last_os_error(EIO);
      break;
    }
    done += static_cast<std::size_t>(written);
    if (append_fault) {
      append_fault->bytes_before_failure -= static_cast<std::size_t>(written);
    }
  }
  if (error && done > 0) {
    roll_back(file, done);
  }
  ::close(file);
  if (error) {
    return error;
  }
  return {};
}

IoResult<void> Directory::rename(const char* from, const char* to) const {
  if (::renameat(descriptor_, from, descriptor_, to) != 0) {
    return last_os_error(errno);
  }
  return {};
}

IoResult<void> Directory::remove_file(const char* name) const {
  if (::unlinkat(descriptor_, name, 0) != 0) {
    return last_os_error(errno);
  }
  return {};
}

IoResult<void> Directory::list(const std::function<void(std::string_view)>& each) const {
  // A descriptor of its own: the stream owns and closes it, and reads from its start.
  const int descriptor = open_retrying(descriptor_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) {
    return last_os_error(errno);
  }
  DIR* stream = ::fdopendir(descriptor);
  if (stream == nullptr) {
    const int error = errno;
    ::close(descriptor);
    return last_os_error(error);
  }
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(stream);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      each(name);
    }
  }
  ::closedir(stream);
  return error == 0 ? IoResult<void>() : last_os_error(error);
}

void set_append_fault(std::optional<AppendFault> fault) {
  append_fault = fault;
}

}  // namespace runner::platform

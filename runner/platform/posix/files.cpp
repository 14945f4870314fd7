// Files on POSIX: descriptors, opening, renaming, removing and the metadata of paths, and the
// writes of the standard streams.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>

#include "runner/platform/platform.hpp"
#include "runner/platform/posix/host.hpp"

namespace runner::platform {

// Wraps POSIX descriptors and path calls in IoResult, turning errno into an error. open_file gives
// a DescriptorFile that owns its descriptor; its write_all and the standard-stream write_all share
// write_descriptor, which loops until the bytes are used up. Interrupted opens, reads and writes
// are repeated rather than reported.
IoResult<void> write_descriptor(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_os_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

DescriptorFile::~DescriptorFile() {
  ::close(descriptor_);
}

IoResult<void> DescriptorFile::write_all(std::string_view bytes) {
  return write_descriptor(descriptor_, bytes);
}

// May return fewer bytes than asked for; for a non-zero size, 0 means the end of the file.
IoResult<std::size_t> DescriptorFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(descriptor_, buffer, size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    if (errno != EINTR) {
      return last_os_error(errno);
    }
  }
}

IoResult<std::unique_ptr<File>> open_file(const std::string& path, OpenMode mode) {
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::read:
      flags |= O_RDONLY;
      break;
    case OpenMode::append_create:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    case OpenMode::truncate_create:
      flags |= O_WRONLY | O_TRUNC | O_CREAT;
      break;
  }
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  // A failed move also yields -1 with errno set, so the one check below covers both the open and
  // the move.
  if (descriptor >= 0) {
    descriptor = keep_off_standard_streams(descriptor);
  }
  if (descriptor < 0) {
    return last_os_error(errno);
  }
  return std::unique_ptr<File>(std::make_unique<DescriptorFile>(descriptor));
}

IoResult<void> rename_file(const std::string& from, const std::string& to) {
  // An existing target file is replaced in one step; a target on another file system fails with
  // EXDEV.
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_os_error(errno);
  }
  return {};
}

IoResult<void> remove_file(const std::string& path) {
  // unlink removes a symbolic link itself, not its target.
  if (::unlink(path.c_str()) != 0) {
    return last_os_error(errno);
  }
  return {};
}

IoResult<PathInfo> path_info_no_follow(const std::string& path) {
  struct stat info {};
  // Because the link is not followed, a symbolic link to a directory has is_symlink true and
  // is_directory false.
  if (::lstat(path.c_str(), &info) != 0) {
    return last_os_error(errno);
  }
  PathInfo result;
  result.is_symlink = S_ISLNK(info.st_mode);
  result.is_directory = S_ISDIR(info.st_mode);
  // Compares with the effective user, the one that permission checks use.
  result.owned_by_current_user = info.st_uid == ::geteuid();
  return result;
}

IoResult<void> write_all(Fd fd, std::string_view bytes) {
  return write_descriptor(fd == Fd::out ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

}  // namespace runner::platform

// Files created new and exclusively, and their identities: open with O_EXCL | O_NOFOLLOW, stat.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "runner/platform/exclusive_files.hpp"
#include "runner/platform/posix/host.hpp"

namespace runner::platform {
namespace {

// Creates files that must not exist yet, pairs each with its device and inode numbers, and removes
// a path only while it still names that regular file. create_new_file hands out the identity that
// remove_file_if_identical later compares. resolve_path makes a path absolute even when its last
// component is missing, in the form that directory_of and file_name_of split at the last slash.
// Failed system calls come back as errors built from errno.
int open_retrying(const std::string& path, int flags) {
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  return descriptor < 0 ? descriptor : keep_off_standard_streams(descriptor);
}

IoResult<std::string> real_path(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    return last_os_error(errno);
  }
  return std::string(resolved);
}

}  // namespace

// stat follows symbolic links, so a link counts as what it points to, and a dangling one as
// missing.
IoResult<FileKind> file_kind(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return FileKind::missing;
    }
    return last_os_error(errno);
  }
  if (S_ISREG(info.st_mode)) {
    return FileKind::regular;
  }
  return S_ISDIR(info.st_mode) ? FileKind::directory : FileKind::other;
}

IoResult<std::string> resolve_path(const std::string& path) {
  auto whole = real_path(path);
  // Only a missing path goes on to the fallback. An empty path or one ending in a slash has no
  // last name to join on, so it keeps realpath's error.
  if (whole || whole.error() != std::errc::no_such_file_or_directory || path.empty() ||
      path.back() == '/') {
    return whole;
  }
  const std::size_t slash = path.rfind('/');
  // With /work as the current directory, "new.txt" splits into "." and "new.txt" and resolves to
  // "/work/new.txt"; "/new.txt" splits into "/" and "new.txt".
  const std::string directory =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto resolved = real_path(directory);
  if (!resolved) {
    return resolved.error();
  }
  // The root already ends in a slash; joining with another would give "//new.txt".
  return *resolved == "/" ? "/" + name : *resolved + "/" + name;
}

std::string directory_of(const std::string& resolved) {
  const std::size_t slash = resolved.rfind('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : resolved.substr(0, slash);
}

std::string file_name_of(const std::string& resolved) {
  const std::size_t slash = resolved.rfind('/');
  return slash == std::string::npos ? resolved : resolved.substr(slash + 1);
}

IoResult<NewFile> create_new_file(const std::string& path) {
  const int descriptor =
      open_retrying(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    return last_os_error(errno);
  }
  // The object owns the descriptor from here on, so the error path closes it through reset().
  auto file = std::make_unique<DescriptorFile>(descriptor);
  struct stat info {};
  if (::fstat(descriptor, &info) != 0) {
    // Saved first, because closing and unlinking may overwrite errno.
    const int error = errno;
    file.reset();
    (void)::unlink(path.c_str());
    return last_os_error(error);
  }
  return NewFile{std::move(file), FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                                               static_cast<std::uint64_t>(info.st_ino)}};
}

// Without O_CREAT or O_TRUNC, a missing file is an error and existing content stays in place.
IoResult<std::unique_ptr<File>> open_existing_for_writing(const std::string& path) {
  const int descriptor = open_retrying(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (descriptor < 0) {
    return last_os_error(errno);
  }
  return std::unique_ptr<File>(std::make_unique<DescriptorFile>(descriptor));
}

IoResult<bool> remove_file_if_identical(const std::string& path, const FileIdentity& identity) {
  struct stat info {};
  // lstat examines a symbolic link itself, which then fails the regular-file test below and is
  // left alone.
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) {
      return false;
    }
    return last_os_error(errno);
  }
  const FileIdentity found{static_cast<std::uint64_t>(info.st_dev),
                           static_cast<std::uint64_t>(info.st_ino)};
  if (!S_ISREG(info.st_mode) || found != identity) {
    return false;
  }
  if (::unlink(path.c_str()) != 0) {
    return last_os_error(errno);
  }
  return true;
}

std::error_code is_a_directory_error() {
  return last_os_error(EISDIR);
}

std::error_code file_exists_error() {
  return last_os_error(EEXIST);
}

}  // namespace runner::platform

// The POSIX host: Linux first, other Unix systems where the calls exist.

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

#include "runner/platform/platform.hpp"
#include "runner/platform/posix/posix_host.hpp"

namespace runner::platform {

// Supplies the process's surroundings on POSIX: its arguments, environment, temporary and home
// directories, exit, and file and standard-stream access. Arguments are read from
// /proc/self/cmdline through the same open_file and DescriptorFile that serve other callers, and
// come back empty when it cannot be opened. The directory lookups go through raw_env first and
// then fall back. File operations report errno as IoResult errors, while the console queries that
// have no counterpart here return nothing.
std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  auto cmdline = open_file("/proc/self/cmdline", OpenMode::read);
  if (!cmdline) {
    return args;
  }
  std::string bytes;
  char buffer[4096];
  for (;;) {
    const auto got = (*cmdline)->read(buffer, sizeof buffer);
    if (!got || *got == 0) {
      break;
    }
    bytes.append(buffer, *got);
  }
  std::size_t start = 0;
  while (start < bytes.size()) {
    // Each argument ends with a zero byte, so empty ones survive: "a\0\0b\0" gives "a", "" and
    // "b", and the last step sets start to 5, the size, which ends the loop.
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) {
      end = bytes.size();
    }
    args.emplace_back(bytes, start, end - start);
    start = end + 1;
  }
  return args;
}

std::optional<std::string> raw_env(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise.
  const std::string key(name);
  const char* value = std::getenv(key.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  // Copied, since a later change to the environment may invalidate getenv's pointer.
  return std::string(value);
}

void remove_env(std::string_view name) {
  const std::string key(name);
  ::unsetenv(key.c_str());
}

// _exit skips atexit handlers and static destructors and leaves stdio buffers unflushed.
void exit_now(int status) {
  ::_exit(status);
}

namespace {
void on_broken_pipe(int) {}
}  // namespace

void ignore_broken_pipe_signal() {
  // A handler that does nothing rather than SIG_IGN: an ignored signal stays ignored across exec,
  // so every program a test starts would inherit it (`yes | head -n1` then never ends), while a
  // caught one goes back to the default in the new program. Either way a write to a closed pipe
  // here fails with EPIPE instead of ending the process.
  struct sigaction action {};
  action.sa_handler = &on_broken_pipe;
  ::sigemptyset(&action.sa_mask);
  // Restartable calls that the signal interrupts resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGPIPE, &action, nullptr);
}

std::string temp_dir() {
  auto dir = raw_env("TMPDIR");
  // An empty TMPDIR counts as unset; returning it would turn joined paths into ones at the root.
  if (dir && !dir->empty()) {
    return *dir;
  }
  return "/tmp";
}

std::optional<std::string> home_dir() {
  auto home = raw_env("HOME");
  if (home && !home->empty()) {
    return home;
  }
  // sysconf returns -1 when there is no fixed limit, hence the fallback size.
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r can return 0 and still find no entry, which shows only as a null found.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
      found == nullptr || found->pw_dir == nullptr) {
    return std::nullopt;
  }
  // pw_dir points into the local buffer, so the text is copied out before that goes away.
  return std::string(found->pw_dir);
}

IoResult<void> write_descriptor(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return last_os_error(errno);
    }
    // A write may take only part: if 4 of 10 bytes go out, the next round starts at the fifth with
    // 6 left.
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

IoResult<std::size_t> DescriptorFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(descriptor_, buffer, size);
    if (got >= 0) {
      return static_cast<std::size_t>(got);
    }
    // Only an interruption goes round again; other errors end the read.
    if (errno != EINTR) {
      return last_os_error(errno);
    }
  }
}

IoResult<std::unique_ptr<File>> open_file(const std::string& path, OpenMode mode) {
  // Close-on-exec is set by the open itself, so a program started from another thread cannot
  // inherit the descriptor in between.
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::read:
      flags |= O_RDONLY;
      break;
    case OpenMode::append_create:
      flags |= O_WRONLY | O_APPEND | O_CREAT;
      break;
    // Truncation happens at the open, so old content is gone before the first write.
    case OpenMode::truncate_create:
      flags |= O_WRONLY | O_TRUNC | O_CREAT;
      break;
  }
  int descriptor;
  do {
    descriptor = ::open(path.c_str(), flags, 0666);
  } while (descriptor < 0 && errno == EINTR);
  if (descriptor >= 0) {
    // Runs before the error check because it can fail too, closing the original and returning -1.
    descriptor = keep_off_standard_streams(descriptor);
  }
  if (descriptor < 0) {
    return last_os_error(errno);
  }
  return std::unique_ptr<File>(std::make_unique<DescriptorFile>(descriptor));
}

IoResult<void> rename_file(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return last_os_error(errno);
  }
  return {};
}

IoResult<void> remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) {
    return last_os_error(errno);
  }
  return {};
}

IoResult<PathInfo> path_info_no_follow(const std::string& path) {
  struct stat info {};
  // Describes the path itself: a dangling symbolic link still succeeds here, where stat would
  // fail.
  if (::lstat(path.c_str(), &info) != 0) {
    return last_os_error(errno);
  }
  PathInfo result;
  result.is_symlink = S_ISLNK(info.st_mode);
  result.is_directory = S_ISDIR(info.st_mode);
  result.owned_by_current_user = info.st_uid == ::geteuid();
  return result;
}

IoResult<void> write_all(Fd fd, std::string_view bytes) {
  return write_descriptor(fd == Fd::out ? STDOUT_FILENO : STDERR_FILENO, bytes);
}

bool stdout_is_console() {
  // isatty returns 1 for a terminal and 0 otherwise, so a redirected or closed stdout gives false.
  return ::isatty(STDOUT_FILENO) == 1;
}

std::optional<std::u16string> stdout_pipe_name() {
  return std::nullopt;
}

std::optional<std::uint16_t> console_text_attributes() {
  return std::nullopt;
}

// Does nothing, matching console_text_attributes, which has no attributes to restore.
void set_console_text_attributes(std::uint16_t) {}

}  // namespace runner::platform

// The log writer under faults: operating-system errors, entries that are no regular files, a
// directory that cannot be listed, writes that fail part-way, closed standard streams and
// writers in several processes at once.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "logging/log_writer.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/platform/platform.hpp"
#include "support/stress_writers.hpp"
#include "temp_root.hpp"

namespace app::unit {
namespace {

namespace fs = std::filesystem;
namespace platform = runner::platform;
using logging::LogConfig;
using logging::write_log_line;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

class LogWriterFaultTest : public TempRootTest {
 protected:
  fs::path dir() const { return root() / "logs"; }
};

std::error_code os_error(int value) {
  return {value, std::system_category()};
}

// Each error is the one the failing system call reported: mkdir's EEXIST for a file at the
// directory's name, unlink's EISDIR for a directory where a file is to be deleted.
TEST_F(LogWriterFaultTest, ErrorsAreTheOperatingSystemsOwn) {
  struct Case {
    const char* what;
    std::string dir;  // relative to the root; "" is the empty path itself
    std::uint64_t max_files;
    DirState files;                       // laid out in the root next
    std::vector<std::string> empty_dirs;  // made in the root first, with their parents
    std::error_code error;
    DirState logs_after;  // "logs" in the root: steps done before the error stay done
  };
  const Case cases[] = {
      {"the directory's name holds a file", "plain", 3, {{"plain", "x"}}, {}, os_error(EEXIST), {}},
      {"a parent is a file", "plain/logs", 3, {{"plain", "x"}}, {}, os_error(ENOTDIR), {}},
      {"an empty path", "", 3, {}, {}, os_error(ENOENT), {}},
      {"an empty directory at the overflow number",
       "logs",
       1,
       {{"logs/dorvane.log", "full"}},
       {"logs/dorvane.log.2"},
       os_error(EISDIR),
       {{"dorvane.log.1", "full"}, {"dorvane.log.2", "<directory>"}}},
      {"an empty directory where an archive moves to",
       "logs",
       3,
       {{"logs/dorvane.log", "full"}, {"logs/dorvane.log.1", "A1"}, {"logs/dorvane.log.2", "A2"}},
       {"logs/dorvane.log.3"},
       os_error(EISDIR),
       {{"dorvane.log", "full"},
        {"dorvane.log.1", "A1"},
        {"dorvane.log.2", "A2"},
        {"dorvane.log.3", "<directory>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(root() / "plain");
    fs::remove_all(dir());
    for (const auto& name : c.empty_dirs) {
      fs::create_directories(root() / name);
    }
    lay_out(root(), c.files);

    const fs::path target = c.dir.empty() ? fs::path() : root() / c.dir;
    const auto written = write_log_line(target, {c.max_files, 1, false}, "line");

    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error) << written.error().message();
    EXPECT_EQ(dir_state(dir()), c.logs_after);
  }
}

// The length comes from the entry's metadata, whatever it is: a link to /dev/null (logging
// switched off) takes lines, and a directory at the active name is rotated like a file.
TEST_F(LogWriterFaultTest, AnActiveLogThatIsNoRegularFileIsWrittenOrRotated) {
  struct Case {
    const char* what;
    bool is_directory;  // else a symbolic link to /dev/null
    std::uint64_t max_bytes;
    bool ok;
    DirState after;
  };
  const Case cases[] = {
      {"link to /dev/null, below max_bytes", false, 1024, true, {{"dorvane.log", "<symlink>"}}},
      {"link to /dev/null, at max_bytes",
       false,
       0,
       true,
       {{"dorvane.log", "line\n"}, {"dorvane.log.1", "<symlink>"}}},
      {"directory, at max_bytes",
       true,
       0,
       true,
       {{"dorvane.log", "line\n"}, {"dorvane.log.1", "<directory>"}}},
      {"directory, below max_bytes: open fails",
       true,
       max_u64,
       false,
       {{"dorvane.log", "<directory>"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    fs::create_directories(dir());
    if (c.is_directory) {
      fs::create_directories(dir() / "dorvane.log");
    } else {
      fs::create_symlink("/dev/null", dir() / "dorvane.log");
    }
    const auto written = write_log_line(dir(), {3, c.max_bytes, false}, "line");
    EXPECT_EQ(written.ok(), c.ok) << written.error().message();
    if (!c.ok) {
      EXPECT_EQ(written.error(), os_error(EISDIR));
    }
    EXPECT_EQ(dir_state(dir()), c.after);
  }
}

// Runs body in a child process as a user other than root (nobody), or as the caller when that
// is not root already. Returns the child's exit status; 77 means the user could not be taken.
int run_as_unprivileged_user(const std::function<int()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(77);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

// In a directory that may be written and searched but not read (mode 0300), rotation counts the
// archives down by name instead of listing them, as the algorithm does.
TEST_F(LogWriterFaultTest, RotatesInADirectoryThatCannotBeListed) {
  struct Case {
    const char* what;
    std::uint64_t max_files;
    DirState before;
    DirState after;
  };
  const Case cases[] = {
      {"three kept",
       3,
       {{"dorvane.log", "L"}, {"dorvane.log.1", "A1"}, {"dorvane.log.2", "A2"}},
       {{"dorvane.log", "new\n"},
        {"dorvane.log.1", "L"},
        {"dorvane.log.2", "A1"},
        {"dorvane.log.3", "A2"}}},
      {"twenty kept, counted down through a gap",
       20,
       {{"dorvane.log", "L"}, {"dorvane.log.1", "A1"}, {"dorvane.log.3", "A3"}},
       {{"dorvane.log", "new\n"},
        {"dorvane.log.1", "L"},
        {"dorvane.log.2", "A1"},
        {"dorvane.log.4", "A3"}}},
      {"2000 kept: every number is counted down, also above a gap",
       2000,
       {{"dorvane.log", "L"},
        {"dorvane.log.1", "A1"},
        {"dorvane.log.2", "A2"},
        {"dorvane.log.5", "A5"}},
       {{"dorvane.log", "new\n"},
        {"dorvane.log.1", "L"},
        {"dorvane.log.2", "A1"},
        {"dorvane.log.3", "A2"},
        {"dorvane.log.6", "A5"}}},
      {"2^64 - 2 kept: the unbroken run from 1 is shifted",
       max_u64 - 1,
       {{"dorvane.log", "L"}, {"dorvane.log.1", "A1"}, {"dorvane.log.2", "A2"}},
       {{"dorvane.log", "new\n"},
        {"dorvane.log.1", "L"},
        {"dorvane.log.2", "A1"},
        {"dorvane.log.3", "A2"}}},
  };
  // The child, maybe another user, must reach the directory through the root.
  ASSERT_EQ(::chmod(root().c_str(), 0711), 0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    lay_out(dir(), c.before);
    if (::geteuid() == 0) {
      for (const auto& entry : fs::directory_iterator(dir())) {
        ASSERT_EQ(::chown(entry.path().c_str(), 65534, 65534), 0);
      }
      ASSERT_EQ(::chown(dir().c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chmod(dir().c_str(), 0300), 0);

    const int status = run_as_unprivileged_user([&] {
      std::error_code error;
      const fs::directory_iterator listing(dir(), error);
      if (!error) {
        return 3;  // listed after all: the case would show nothing
      }
      return write_log_line(dir(), {c.max_files, 1, false}, "new").ok() ? 0 : 1;
    });
    ASSERT_EQ(::chmod(dir().c_str(), 0700), 0);
    if (status == 77) {
      GTEST_SKIP() << "no other user to run as";
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(dir_state(dir()), c.after);
  }
}

// A write that fails part-way, as on a full disk, is undone: the next line starts on a line of
// its own instead of joining a fragment.
TEST_F(LogWriterFaultTest, AWriteThatFailsPartWayIsRolledBack) {
  for (const std::size_t written_before_failure :
       {std::size_t{0}, std::size_t{3}, std::size_t{5}}) {
    SCOPED_TRACE(std::to_string(written_before_failure) + " bytes before the failure");
    fs::remove_all(dir());
    ASSERT_TRUE(write_log_line(dir(), {3, 1024, false}, "first").ok());

    platform::set_append_fault(platform::AppendFault{written_before_failure, os_error(ENOSPC)});
    const auto failed = write_log_line(dir(), {3, 1024, false}, "hello");
    platform::set_append_fault(std::nullopt);
    const auto next = write_log_line(dir(), {3, 1024, false}, "next");

    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), os_error(ENOSPC));
    ASSERT_TRUE(next.ok());
    EXPECT_EQ(dir_state(dir()), (DirState{{"dorvane.log", "first\nnext\n"}}));
  }
}

// With standard output closed at start, a file opened later must not become descriptor 1: the
// mirrored line (or whatever else is printed) would land in it.
TEST_F(LogWriterFaultTest, FilesNeverTakeTheDescriptorOfAClosedStandardOutput) {
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  ::close(STDOUT_FILENO);

  std::string message = "no failure raised";
  try {
    (void)write_log_line(dir(), {3, 1024, true}, "mirrored");
  } catch (const dorvane::Failure& failure) {
    message = failure.message();
  }
  bool result_log_opened = false;
  runner::IoResult<void> printed;
  {
    const auto result_log =
        platform::open_file((root() / "result.log").string(), platform::OpenMode::truncate_create);
    result_log_opened = result_log.ok();
    printed = runner::print("report line\n", runner::StdStream::out);
  }

  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);

  EXPECT_EQ(message, "failed printing to stdout: " + os_error(EBADF).message());
  ASSERT_TRUE(result_log_opened);
  EXPECT_FALSE(printed.ok());
  EXPECT_EQ(dir_state(dir()), (DirState{{"dorvane.log", "mirrored\n"}}));
  EXPECT_EQ(dir_state(root())["result.log"], "");
}

// Holds the directory's advisory lock (flock on the directory itself) while it lives, as a caller
// that serialises its calls for one directory does.
class DirectoryLock {
 public:
  explicit DirectoryLock(const fs::path& dir)
      : descriptor_(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    EXPECT_GE(descriptor_, 0);
    EXPECT_EQ(::flock(descriptor_, LOCK_EX), 0);
  }
  ~DirectoryLock() { ::close(descriptor_); }
  DirectoryLock(const DirectoryLock&) = delete;
  DirectoryLock& operator=(const DirectoryLock&) = delete;

 private:
  int descriptor_;
};

// Writers in several processes, one directory, rotation every 4 KiB and every archive kept, each
// call under the callers' own lock on the directory: each line ends up in exactly one file,
// exactly once and whole.
TEST_F(LogWriterFaultTest, WritersThatSerialiseTheirCallsLoseNoLine) {
  fs::create_directories(dir());
  const stress::Outcome outcome =
      stress::run_writers(dir(), LogConfig{1'000'000, 4096, false}, 10, 1000);
  EXPECT_EQ(outcome.failed_processes, 0);
  EXPECT_EQ(outcome.lost, 0);
  EXPECT_EQ(outcome.repeated, 0);
  EXPECT_TRUE(outcome.foreign.empty())
      << outcome.foreign.size() << " glued or torn lines, such as \"" << outcome.foreign.front()
      << "\"";
}

// The writer takes no lock of its own: neither a caller that holds the directory's lock nor
// another process holding it holds up a call. Each call runs in a child that an alarm ends.
TEST_F(LogWriterFaultTest, ACallIsNotHeldUpByALockOnTheDirectory) {
  fs::create_directories(dir());
  const auto call_in_child = [this](bool lock_first, const char* line) {
    const pid_t child = ::fork();
    if (child == 0) {
      ::alarm(10);
      std::optional<DirectoryLock> own;
      if (lock_first) {
        own.emplace(dir());
      }
      ::_exit(write_log_line(dir(), {3, 0, false}, line).ok() ? 0 : 1);
    }
    int status = 0;
    EXPECT_EQ(::waitpid(child, &status, 0), child);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  };
  EXPECT_TRUE(call_in_child(true, "the caller holds the lock"));
  {
    const DirectoryLock held(dir());
    EXPECT_TRUE(call_in_child(false, "another process holds the lock"));
  }
  EXPECT_EQ(dir_state(dir()), (DirState{{"dorvane.log", "another process holds the lock\n"},
                                        {"dorvane.log.1", "the caller holds the lock\n"}}));
}

}  // namespace
}  // namespace app::unit

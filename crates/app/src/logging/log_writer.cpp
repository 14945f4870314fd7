#include "logging/log_writer.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/platform/platform.hpp"

namespace app::logging {
namespace {

namespace fs = std::filesystem;
namespace platform = runner::platform;

constexpr std::string_view active_log_name = "dorvane.log";
constexpr std::string_view archive_prefix = "dorvane.log.";
constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

// Up to this many archive numbers are counted down by name even where the directory can be
// listed. Once the archives are all there, a listing only adds its own cost to the same moves;
// while they are not, the metadata reads of absent numbers cost less than a listing up to about
// this many (on Linux a listing of a small directory, opened once more and read twice, costs as
// much as 5 to 15 such reads).
constexpr std::uint64_t count_down_limit = 8;

// Where the directory cannot be listed (it may be written and searched but not read), the
// archive numbers are counted down by name from max_files - 1, as the algorithm has it, as long
// as that is at most this many numbers. Above it (max_files may be close to 2^64) every number up
// to this many is still counted down, and so is the unbroken run of numbers above it that exist:
// rotation makes the archives one number at a time, so that run holds every archive this writer
// left. Only numbers above this many and above a gap stay where they are then, as archives above
// the overflow number always do. A name that is not there costs one metadata read: about 30 ms
// for all of them, once per rotation.
constexpr std::uint64_t unlistable_count_down_limit = 65536;

// An archive's file name, "dorvane.log.N", in a buffer of its own.
class ArchiveName {
 public:
  explicit ArchiveName(std::uint64_t number) {
    std::copy(archive_prefix.begin(), archive_prefix.end(), text_);
    char* const digits = text_ + archive_prefix.size();
    *std::to_chars(digits, text_ + sizeof text_ - 1, number).ptr = '\0';
  }
  operator const char*() const { return text_; }  // NOLINT(google-explicit-constructor)

 private:
  char text_[archive_prefix.size() + std::numeric_limits<std::uint64_t>::digits10 + 2] = {};
};

constexpr const char* active_name = "dorvane.log";

// The directory's path as the platform takes it: its own bytes on POSIX, UTF-8 on Windows.
#ifdef _WIN32
std::string platform_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}
#else
const std::string& platform_path(const fs::path& path) {
  return path.native();
}
#endif

// The directory joined with "dorvane.log", as dir / "dorvane.log" has it. On POSIX it is built
// as text and parsed once, a third cheaper than the join, which copies the directory's parsed
// components before parsing the result again.
fs::path active_log_path(const fs::path& dir) {
#ifdef _WIN32
  return dir / active_log_name;
#else
  const std::string& text = dir.native();
  if (text.empty()) {
    return fs::path(active_log_name);
  }
  std::string joined;
  joined.reserve(text.size() + 1 + active_log_name.size());
  joined += text;
  if (text.back() != '/') {
    joined += '/';
  }
  joined += active_log_name;
  return fs::path(std::move(joined));
#endif
}

// True when the entry's metadata can be read; any error counts as absent.
bool exists(const platform::Directory& dir, const char* name) {
  return dir.length(name).ok();
}

// The number of an archive name: the prefix, then a decimal number from 1 without leading zeros
// that fits 64 bits. The prefix is compared without regard to ASCII case, because on a file
// system that ignores case "DORVANE.LOG.2" is the archive the writer would open as
// "dorvane.log.2"; where case matters, the existence test made before shifting drops such a name.
std::optional<std::uint64_t> archive_number(std::string_view name) {
  if (name.size() <= archive_prefix.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < archive_prefix.size(); ++i) {
    const char c = name[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != archive_prefix[i]) {
      return std::nullopt;
    }
  }
  const auto digits = name.substr(archive_prefix.size());
  if (digits.front() == '0') {
    return std::nullopt;
  }
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (max_u64 - digit) / 10) {
      return std::nullopt;
    }
    number = number * 10 + digit;
  }
  return number;
}

// Moves archive number to number + 1, replacing what is there, when the archive exists.
runner::IoResult<void> shift_archive(const platform::Directory& dir, std::uint64_t number) {
  const ArchiveName source(number);
  if (!exists(dir, source)) {
    return {};
  }
  const ArchiveName destination(number + 1);
  if (exists(dir, destination)) {
    DORVANE_TRY(dir.remove_file(destination));
  }
  return dir.rename(source, destination);
}

// Archives move up oldest first, from number highest down to 1. With a listing, only numbers
// whose names are in the directory are visited: an absent source is skipped anyway, and moving i
// to i + 1 never creates a number below i, so the outcome is that of counting down through every
// number, while the work follows the directory's size rather than highest.
runner::IoResult<void> shift_archives(const platform::Directory& dir, std::uint64_t highest) {
  if (highest > count_down_limit) {
    std::vector<std::uint64_t> numbers;
    const auto listed = dir.list([&numbers, highest](std::string_view name) {
      const auto number = archive_number(name);
      if (number && *number <= highest) {
        numbers.push_back(*number);
      }
    });
    if (listed) {
      std::sort(numbers.begin(), numbers.end(), std::greater<>());
      numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
      for (const std::uint64_t number : numbers) {
        DORVANE_TRY(shift_archive(dir, number));
      }
      return {};
    }
    if (highest > unlistable_count_down_limit) {
      std::uint64_t run_end = unlistable_count_down_limit;
      while (run_end < highest && exists(dir, ArchiveName(run_end + 1))) {
        ++run_end;
      }
      highest = run_end;
    }
  }
  for (std::uint64_t number = highest; number >= 1; --number) {
    DORVANE_TRY(shift_archive(dir, number));
  }
  return {};
}

runner::IoResult<void> rotate_in(const platform::Directory& dir, std::uint64_t max_files) {
  if (max_files >= 2) {
    DORVANE_TRY(shift_archives(dir, max_files - 1));
  }
  if (exists(dir, active_name)) {
    DORVANE_TRY(dir.rename(active_name, ArchiveName(1)));
  }
  // The overflow archive max_files + 1; with max_files at 2^64 - 1 that number cannot be named,
  // so no archive can overflow.
  if (max_files < max_u64) {
    const ArchiveName overflow(max_files + 1);
    if (exists(dir, overflow)) {
      DORVANE_TRY(dir.remove_file(overflow));
    }
  }
  return {};
}

}  // namespace

runner::IoResult<void> rotate_logs(const fs::path& dir, std::uint64_t max_files) {
  platform::Directory directory;
  if (const auto opened = directory.open(platform_path(dir)); !opened) {
    // Nothing in a directory that is missing or cannot be reached exists, so nothing is to be
    // moved; other errors (out of descriptors) are the caller's to see.
    const std::error_code error = opened.error();
    if (error == std::errc::no_such_file_or_directory || error == std::errc::not_a_directory ||
        error == std::errc::permission_denied) {
      return {};
    }
    return error;
  }
  return rotate_in(directory, max_files);
}

namespace {

// Rotates when due and appends the line. No lock is taken: callers that write to one directory
// from several threads or processes keep their calls from overlapping themselves.
runner::IoResult<void> append_line(const fs::path& dir, const LogConfig& config,
                                   std::string_view line) {
  // The directory is opened first and created only when that fails: a directory that is there
  // needs no creating, and when it is missing or not a directory, creating it gives the
  // operating system's own error.
  const auto& dir_path = platform_path(dir);
  platform::Directory directory;
  if (!directory.open(dir_path)) {
    DORVANE_TRY(platform::create_directories(dir_path));
    DORVANE_TRY(directory.open(dir_path));
  }
  // One metadata read tells both whether the active log exists and its length: the length
  // before this line is written, so the log may outgrow max_bytes by its last line, and then
  // rotates on the next call. Whatever the entry is (a link to a device, a directory) it has a
  // length there.
  if (const auto length = directory.length(active_name); length && *length >= config.max_bytes) {
    DORVANE_TRY(rotate_in(directory, config.max_files));
  }

  return directory.append(active_name, line, "\n");
}

}  // namespace

runner::IoResult<fs::path> write_log_line(const fs::path& dir, const LogConfig& config,
                                          std::string_view line) {
  DORVANE_TRY(append_line(dir, config, line));
  if (config.mirror_to_console) {
    std::string mirrored(line);
    mirrored.push_back('\n');
    const auto printed = runner::print(mirrored, runner::StdStream::out);
    if (!printed) {
      dorvane::raise_failure("failed printing to stdout: " + printed.error().message());
    }
  }
  return active_log_path(dir);
}

}  // namespace app::logging

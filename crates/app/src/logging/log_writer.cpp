#include "logging/log_writer.hpp"

#include <algorithm>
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

constexpr std::string_view active_log_name = "dorvane.log";
constexpr std::string_view archive_prefix = "dorvane.log.";

// True when the path's metadata can be read; any error counts as absent.
bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

fs::path archive_path(const fs::path& dir, std::uint64_t number) {
  return dir / (std::string(archive_prefix) + std::to_string(number));
}

// The number of an archive name: the prefix, then a decimal number from 1 without leading zeros
// that fits 64 bits. The name is read in the platform's own characters, so that no file name in
// the directory needs converting. The prefix is compared without regard to ASCII case, because on
// a file system that ignores case "DORVANE.LOG.2" is the archive the writer would open as
// "dorvane.log.2"; where case matters, the existence test made before shifting drops such a name.
template <typename Char>
std::optional<std::uint64_t> archive_number(std::basic_string_view<Char> name) {
  if (name.size() <= archive_prefix.size()) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < archive_prefix.size(); ++i) {
    const Char c = name[i];
    const Char lower = c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
    if (lower != static_cast<Char>(archive_prefix[i])) {
      return std::nullopt;
    }
  }
  const auto digits = name.substr(archive_prefix.size());
  if (digits.front() == '0') {
    return std::nullopt;
  }
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t number = 0;
  for (const Char c : digits) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (max - digit) / 10) {
      return std::nullopt;
    }
    number = number * 10 + digit;
  }
  return number;
}

// The archive numbers from 1 to highest whose names appear in the directory, highest first.
runner::IoResult<std::vector<std::uint64_t>> listed_archive_numbers(const fs::path& dir,
                                                                    std::uint64_t highest) {
  std::vector<std::uint64_t> numbers;
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const fs::path name = entry->path().filename();
    using NameView = std::basic_string_view<fs::path::value_type>;
    const auto number = archive_number(NameView(name.native()));
    if (number && *number <= highest) {
      numbers.push_back(*number);
    }
  }
  if (error) {
    return error;
  }
  std::sort(numbers.begin(), numbers.end(), std::greater<>());
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  return numbers;
}

// Moves archive number to number + 1, replacing what is there, when the archive exists.
runner::IoResult<void> shift_archive(const fs::path& dir, std::uint64_t number) {
  const fs::path source = archive_path(dir, number);
  if (!path_exists(source)) {
    return {};
  }
  const fs::path destination = archive_path(dir, number + 1);
  std::error_code error;
  if (path_exists(destination)) {
    fs::remove(destination, error);
    if (error) {
      return error;
    }
  }
  fs::rename(source, destination, error);
  if (error) {
    return error;
  }
  return {};
}

}  // namespace

runner::IoResult<void> rotate_logs(const fs::path& dir, std::uint64_t max_files) {
  // Archives move up oldest first, from number max_files - 1 down to 1. Only numbers whose names
  // are in the directory are visited: an absent source is skipped anyway, and moving i to i + 1
  // never creates a number below i, so the outcome is that of counting down through every number,
  // while the work follows the directory's size rather than max_files (which may be close to 2^64).
  if (max_files >= 2) {
    auto numbers = listed_archive_numbers(dir, max_files - 1);
    if (!numbers) {
      return numbers.error();
    }
    for (const std::uint64_t number : *numbers) {
      DORVANE_TRY(shift_archive(dir, number));
    }
  }

  std::error_code error;
  const fs::path active = dir / active_log_name;
  if (path_exists(active)) {
    fs::rename(active, archive_path(dir, 1), error);
    if (error) {
      return error;
    }
  }

  // The overflow archive max_files + 1; with max_files at 2^64 - 1 that number cannot be named,
  // so no archive can overflow.
  if (max_files < std::numeric_limits<std::uint64_t>::max()) {
    const fs::path overflow = archive_path(dir, max_files + 1);
    if (path_exists(overflow)) {
      fs::remove(overflow, error);
      if (error) {
        return error;
      }
    }
  }
  return {};
}

runner::IoResult<fs::path> write_log_line(const fs::path& dir, const LogConfig& config,
                                          std::string_view line) {
  std::error_code error;
  fs::create_directories(dir, error);
  if (error) {
    return error;
  }

  fs::path active = dir / active_log_name;
  if (path_exists(active)) {
    // The size before this line is written: the log may outgrow max_bytes by its last line, and
    // then rotates on the next call.
    const std::uintmax_t length = fs::file_size(active, error);
    if (error) {
      return error;
    }
    if (length >= config.max_bytes) {
      DORVANE_TRY(rotate_logs(dir, config.max_files));
    }
  }

  namespace platform = runner::platform;
  auto file = platform::open_file(active.string(), platform::OpenMode::append_create);
  if (!file) {
    return file.error();
  }
  DORVANE_TRY((*file)->write_all(line));
  DORVANE_TRY((*file)->write_all("\n"));

  if (config.mirror_to_console) {
    std::string mirrored(line);
    mirrored.push_back('\n');
    const auto printed = runner::print(mirrored, runner::StdStream::out);
    if (!printed) {
      runner::raise_failure("failed printing to stdout: " + printed.error().message());
    }
  }
  return active;
}

}  // namespace app::logging

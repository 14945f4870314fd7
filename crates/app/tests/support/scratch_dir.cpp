#include "support/scratch_dir.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "runner/execution/failure.hpp"
#include "runner/platform/platform.hpp"
#include "support/check.hpp"

namespace app::test_support {
namespace {

namespace fs = std::filesystem;
namespace platform = runner::platform;

// What the path itself is, or nothing when its metadata cannot be read. Any error counts as
// "does not exist", as for every existence test of the suite: a path below a regular file, or one
// that cannot be looked at, is left alone here, and the test's first step that uses it reports
// the error, the same step on every host whatever error number the host gives.
std::optional<platform::PathInfo> info_of(const fs::path& path) {
  auto info = platform::path_info_no_follow(path.string());
  if (info) {
    return *info;
  }
  return std::nullopt;
}

[[noreturn]] void refuse(const fs::path& parent, std::string_view reason,
                         dorvane::SourceLocation location) {
  dorvane::raise_failure("refusing to clear scratch directories: " + parent.string() + " " +
                             std::string(reason) + ", so nothing below it is deleted",
                         location);
}

}  // namespace

fs::path test_dir(std::string_view name, dorvane::SourceLocation location) {
  // The platform's paths are UTF-8. A path made from char text would be read in the ANSI code
  // page on Windows, so it is handed over as UTF-8 text explicitly.
  const std::string temp = platform::temp_dir();
  const fs::path parent = fs::path(std::u8string(temp.begin(), temp.end())) / scratch_parent_name;
  fs::path dir = parent / name;

  const auto parent_info = info_of(parent);
  if (!parent_info) {
    return dir;
  }
  if (parent_info->is_symlink) {
    refuse(parent, "is a symbolic link", location);
  }
  if (!parent_info->owned_by_current_user) {
    refuse(parent, "belongs to another user", location);
  }

  if (info_of(dir)) {
    // remove_all looks at each entry without following links: a link, also one at dir itself,
    // is removed as a link and its target stays untouched.
    std::error_code error;
    fs::remove_all(dir, error);
    if (error) {
      fail_unexpected_error(error, location);
    }
  }
  return dir;
}

}  // namespace app::test_support

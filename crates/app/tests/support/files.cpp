#include "support/files.hpp"

#include <array>
#include <system_error>

#include "runner/platform/platform.hpp"
#include "runner/text/text.hpp"

namespace app::test_support {

namespace platform = runner::platform;

runner::IoResult<void> create_dir_all(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    return error;
  }
  return {};
}

runner::IoResult<void> write_file(const std::filesystem::path& path, std::string_view contents) {
  auto file = platform::open_file(path.string(), platform::OpenMode::truncate_create);
  if (!file) {
    return file.error();
  }
  return (*file)->write_all(contents);
}

runner::IoResult<std::string> read_text(const std::filesystem::path& path) {
  auto file = platform::open_file(path.string(), platform::OpenMode::read);
  if (!file) {
    return file.error();
  }
  std::string text;
  std::array<char, 16384> buffer{};
  for (;;) {
    const auto got = (*file)->read(buffer.data(), buffer.size());
    if (!got) {
      return got.error();
    }
    if (*got == 0) {
      break;
    }
    text.append(buffer.data(), *got);
  }
  // Text is UTF-8 throughout; bytes that are not cannot be compared as text, so they are an
  // error of the read rather than something to repair.
  if (!runner::is_valid_utf8(text)) {
    return std::make_error_code(std::errc::illegal_byte_sequence);
  }
  return text;
}

bool path_exists(const std::filesystem::path& path) {
  std::error_code ignored;
  return std::filesystem::exists(path, ignored);
}

}  // namespace app::test_support

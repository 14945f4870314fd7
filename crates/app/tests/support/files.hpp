#pragma once
// Plain file-system operations the logging test cases check their results with: creating a
// directory tree, writing and reading whole files, and testing for existence. Errors are the
// operating system's, unchanged.

#include <filesystem>
#include <string>
#include <string_view>

#include "runner/base/result.hpp"

namespace app::test_support {

// Creates the directory and its missing parents; an existing directory is no error. Errors: the
// operating system's (a regular file in the way gives ENOTDIR).
runner::IoResult<void> create_dir_all(const std::filesystem::path& dir);

// Creates or truncates the file and writes all bytes. Errors: opening or writing.
runner::IoResult<void> write_file(const std::filesystem::path& path, std::string_view contents);

// The whole file as UTF-8 text. Errors: opening or reading; content that is not valid UTF-8
// gives std::errc::illegal_byte_sequence.
runner::IoResult<std::string> read_text(const std::filesystem::path& path);

// True when the path's metadata can be read; false on any error.
bool path_exists(const std::filesystem::path& path);

}  // namespace app::test_support

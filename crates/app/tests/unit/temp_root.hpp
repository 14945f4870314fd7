#pragma once
// A test fixture that gives each test a fresh temporary directory of its own and points TMPDIR
// at it for the test's duration. ctest runs test cases as parallel processes; with their own
// TMPDIR, the scratch directories below it never collide. Also small helpers to lay out and
// read back the files of a directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace app::unit {

class TempRootTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The test's own temporary directory; TMPDIR names it while the test runs.
  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_tmpdir_;
};

// The entries directly in dir: a regular file maps to its bytes, a directory to "<directory>", a
// symbolic link to "<symlink>". Empty when dir does not exist.
using DirState = std::map<std::string, std::string>;
DirState dir_state(const std::filesystem::path& dir);

// Creates dir when needed and writes each file of the state (only regular file contents).
void lay_out(const std::filesystem::path& dir, const DirState& files);

// Writes the bytes to the file, creating or truncating it.
void write_bytes(const std::filesystem::path& path, std::string_view bytes);

}  // namespace app::unit

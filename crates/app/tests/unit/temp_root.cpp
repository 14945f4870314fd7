/*
 * Points TMPDIR at a fresh mkdtemp directory for one test, then restores the variable and deletes
 * the tree. The free helpers write files from a map of names to bytes and read a directory back
 * into the same form, so the two compare directly.
 */
#include "temp_root.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace app::unit {

namespace fs = std::filesystem;

void TempRootTest::SetUp() {
  if (const char* tmpdir = std::getenv("TMPDIR")) {
    // Copied because setenv may invalidate getenv's pointer; an unset variable stays nullopt, so
    // TearDown unsets it again.
    saved_tmpdir_ = tmpdir;
  }
  std::string pattern = (fs::temp_directory_path() / "app_unit_XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real path afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr) << "cannot create a temporary directory";
  root_ = pattern;
  ASSERT_EQ(::setenv("TMPDIR", root_.c_str(), 1), 0);
}

void TempRootTest::TearDown() {
  if (saved_tmpdir_) {
    ::setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  if (!root_.empty()) {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
}

DirState dir_state(const fs::path& dir) {
  DirState state;
  std::error_code error;
  for (fs::directory_iterator entry(dir, error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // Tested first because is_directory follows links.
    if (entry->is_symlink()) {
      state[name] = "<symlink>";
    } else if (entry->is_directory()) {
      state[name] = "<directory>";
    } else {
      std::ifstream in(entry->path(), std::ios::binary);
      state[name].assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  return state;
}

void lay_out(const fs::path& dir, const DirState& files) {
  fs::create_directories(dir);
  for (const auto& [name, bytes] : files) {
    write_bytes(dir / name, bytes);
  }
}

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace app::unit

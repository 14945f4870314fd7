// Directories held open and the log writer on Windows: the system's own error numbers, renames
// that replace, the listing, the lock between threads, and a write cut back after a failure.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "logging/log_writer.hpp"
#include "runner/platform/platform.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"

namespace runner::platform {
namespace {

namespace fs = std::filesystem;
using app::test_support::read_text;
using app::test_support::test_dir;
using app::test_support::write_file;

// Copies the UTF-8 bytes one by one, because u8string() may return a char8_t string. path.string()
// would go through the system's code page on Windows and could change names that are not ASCII.
std::string utf8_path(const fs::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// A fresh, empty scratch directory.
fs::path made_dir(std::string_view name) {
  const fs::path dir = test_dir(name);
  // EXPECT, because an ASSERT cannot return from a function that has a result.
  EXPECT_TRUE(create_directories(utf8_path(dir)).ok());
  return dir;
}

// Every error comes in the system's numbering, as the rest of the Windows form reports it.
TEST(WindowsDirectory, ErrorsCarryTheSystemsOwnNumbers) {
  const fs::path dir = made_dir("windows_directory_errors");
  ASSERT_TRUE(write_file(dir / "plain", "x").ok());
  ASSERT_TRUE(create_directories(utf8_path(dir / "a" / "b")).ok());

  const auto file_at_name = create_directories(utf8_path(dir / "plain"));
  ASSERT_FALSE(file_at_name.ok());
  EXPECT_EQ(file_at_name.error().value(), ERROR_ALREADY_EXISTS);
  EXPECT_STREQ(file_at_name.error().category().name(), "windows");

  // The same plain file is given as the log directory, so the log writer must pass on the error
  // seen above.
  const auto logged = app::logging::write_log_line(dir / "plain", {3, 1024, false}, "line");
  ASSERT_FALSE(logged.ok());
  EXPECT_EQ(logged.error().value(), ERROR_ALREADY_EXISTS);

  Directory directory;
  ASSERT_TRUE(directory.open(utf8_path(dir)).ok());
  // "a" is a directory that holds "b": removing it as a file must fail and leave it in place.
  const auto removed = directory.remove_file("a");
  ASSERT_FALSE(removed.ok());
  EXPECT_STREQ(removed.error().category().name(), "windows");
  EXPECT_TRUE(fs::is_directory(dir / "a"));
  const auto missing = directory.length("missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().value(), ERROR_FILE_NOT_FOUND);
}

TEST(WindowsDirectory, LengthRenameListAndAppend) {
  const fs::path dir = made_dir("windows_directory_entries");
  Directory directory;
  ASSERT_TRUE(directory.open(utf8_path(dir)).ok());
  ASSERT_TRUE(directory.append("one", "first", "\n").ok());
  ASSERT_TRUE(directory.append("one", "second", "\n").ok());
  ASSERT_TRUE(directory.append("two", "other", "\n").ok());
  // "first\n" is 6 bytes and "second\n" 7, so the second append went after the first.
  EXPECT_EQ(*directory.length("one"), 13u);

  ASSERT_TRUE(directory.rename("two", "one").ok());  // replaces
  EXPECT_EQ(*read_text(dir / "one"), "other\n");
  std::set<std::string> names;
  ASSERT_TRUE(directory.list([&names](std::string_view name) { names.emplace(name); }).ok());
  EXPECT_EQ(names, (std::set<std::string>{"one"}));

  // The append now fails with a full disk. The file must still read "other\n", with no part of
  // "partial" left behind.
  set_append_fault(AppendFault{3, std::error_code(ERROR_DISK_FULL, std::system_category())});
  const auto failed = directory.append("one", "partial", "\n");
  // Cleared before the checks, so that no later append meets the fault.
  set_append_fault(std::nullopt);
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(*read_text(dir / "one"), "other\n");
}

// Each line rotates the one before it. After "d" the log holds "d", .1 "c" and .2 "b"; "a" would
// be .3, which a limit of 2 drops and a limit of 50 keeps. The limit counts the numbered files,
// not dorvane.log itself.
TEST(WindowsDirectory, LogWriterRotatesWithAndWithoutAListing) {
  for (const std::uint64_t max_files : {std::uint64_t{2}, std::uint64_t{50}}) {
    // The limit is part of the name, so the two passes share no files.
    const fs::path dir = test_dir("windows_log_rotation_" + std::to_string(max_files));
    for (const char* line : {"a", "b", "c", "d"}) {
      ASSERT_TRUE(app::logging::write_log_line(dir, {max_files, 0, false}, line).ok());
    }
    EXPECT_EQ(*read_text(dir / "dorvane.log"), "d\n");
    EXPECT_EQ(*read_text(dir / "dorvane.log.1"), "c\n");
    EXPECT_EQ(*read_text(dir / "dorvane.log.2"), "b\n");
    EXPECT_EQ(fs::exists(dir / "dorvane.log.3"), max_files == 50);
  }
}

// A second holder waits until the first one closes the directory.
TEST(WindowsDirectory, TheLockKeepsASecondHolderWaiting) {
  const fs::path dir = made_dir("windows_directory_lock");
  // Held by pointer so that reset() can close the directory, and with it release the lock, while
  // the test goes on.
  auto first = std::make_unique<Directory>();
  ASSERT_TRUE(first->open(utf8_path(dir)).ok());
  ASSERT_TRUE(first->lock().ok());

  // Stays false if open or lock fails too, so the last check also proves that both succeeded.
  std::atomic<bool> second_holds{false};
  std::thread second([&] {
    Directory directory;
    if (directory.open(utf8_path(dir)).ok() && directory.lock().ok()) {
      second_holds = true;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  // EXPECT, not ASSERT: returning here would destroy a thread not yet joined, which ends the
  // process.
  EXPECT_FALSE(second_holds.load());
  // Must come before join(), which would otherwise wait for a thread that is itself waiting for
  // this lock.
  first.reset();
  second.join();
  EXPECT_TRUE(second_holds.load());
}

}  // namespace
}  // namespace runner::platform

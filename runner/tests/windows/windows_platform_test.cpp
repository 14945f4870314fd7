// The Windows platform layer against the real system (or Wine): UTF-16 conversion of arguments,
// environment and directories, error codes and their messages, path information, threads and
// standard output as a pipe. Nothing here needs a console; console_test.cpp has what does.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "runner/base/io_error.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/platform/platform.hpp"
#include "runner/terminal/terminal.hpp"
#include "runner/terminal/terminfo.hpp"
#include "runner/terminal/terminfo_search.hpp"
#include "runner/text/text.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"
#include "windows_test_support.hpp"

namespace runner::platform {
namespace {

using windows_tests::hex;
using windows_tests::ScopedEnvironmentVariable;

// ---- arguments and environment -------------------------------------------------------------

struct ConversionCase {
  const char* label;
  std::wstring wide;
  std::string utf8;
  bool valid;
};

// What the system hands over as UTF-16 and the bytes the runner sees. An unpaired surrogate gives
// its own three bytes, which the runner's checks reject as not valid Unicode.
const std::vector<ConversionCase> conversion_cases = {
    {"ascii", L"plain text", "plain text", true},
    {"two bytes", L"\u00e9t\u00e9", "\xC3\xA9t\xC3\xA9", true},
    {"three bytes", L"\u4e2d", "\xE4\xB8\xAD", true},
    {"surrogate pair", L"\U0001F600", "\xF0\x9F\x98\x80", true},
    {"lone high surrogate", std::wstring(1, wchar_t(0xD800)), "\xED\xA0\x80", false},
    {"lone low surrogate", std::wstring(1, wchar_t(0xDC00)) + L"x", "\xED\xB0\x80x", false},
    {"pair in the wrong order", std::wstring{wchar_t(0xDC00), wchar_t(0xD800)},
     "\xED\xB0\x80\xED\xA0\x80", false},
    {"high surrogate at the end", L"a" + std::wstring(1, wchar_t(0xD83D)), "a\xED\xA0\xBD", false},
};

TEST(WindowsEnvironment, ValuesArriveAsUtf8WithUnpairedSurrogatesInvalid) {
  for (const ConversionCase& c : conversion_cases) {
    const ScopedEnvironmentVariable variable(L"DORVANE_WINDOWS_TEST_VALUE", c.wide);
    const auto value = raw_env("DORVANE_WINDOWS_TEST_VALUE");
    ASSERT_TRUE(value.has_value()) << c.label;
    EXPECT_EQ(hex(*value), hex(c.utf8)) << c.label;
    EXPECT_EQ(is_valid_utf8(*value), c.valid) << c.label;
  }
}

TEST(WindowsEnvironment, UnsetEmptyLongAndNonAsciiNames) {
  {
    const ScopedEnvironmentVariable unset(L"DORVANE_WINDOWS_TEST_VALUE", std::nullopt);
    EXPECT_EQ(raw_env("DORVANE_WINDOWS_TEST_VALUE"), std::nullopt);
  }
  {
    const ScopedEnvironmentVariable empty(L"DORVANE_WINDOWS_TEST_VALUE", L"");
    EXPECT_EQ(raw_env("DORVANE_WINDOWS_TEST_VALUE"), std::string());
  }
  {
    // Longer than the first buffer the lookup tries.
    const std::wstring long_value(5000, L'v');
    const ScopedEnvironmentVariable long_variable(L"DORVANE_WINDOWS_TEST_VALUE", long_value);
    EXPECT_EQ(raw_env("DORVANE_WINDOWS_TEST_VALUE"), std::string(5000, 'v'));
  }
  {
    const ScopedEnvironmentVariable named(L"DORVANE_\u00c9T\u00c9", L"1");
    EXPECT_EQ(raw_env("DORVANE_\xC3\x89T\xC3\x89"), "1");
  }
}

// The arguments a child run reads, as lines of hex, without the program path.
std::vector<std::string> arguments_seen_by_child(const std::wstring& arguments) {
  const windows_tests::ChildResult child =
      windows_tests::run_child(windows_tests::print_arguments_mode, arguments);
  EXPECT_EQ(child.exit_code, 0u) << child.errors;
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < child.output.size()) {
    const std::size_t end = child.output.find('\n', start);
    lines.push_back(child.output.substr(start, end - start));
    start = end == std::string::npos ? child.output.size() : end + 1;
  }
  if (!lines.empty()) {
    lines.erase(lines.begin());
  }
  return lines;
}

TEST(WindowsArguments, CommandLineIsSplitAndConvertedToUtf8) {
  std::wstring command_line;
  std::vector<std::string> expected;
  for (const ConversionCase& c : conversion_cases) {
    command_line += L"\"" + c.wide + L"\" ";
    expected.push_back(hex(c.utf8));
  }
  // The system's quoting rules: a quoted space stays in its argument, \" is a quote.
  command_line += LR"("two words" back\"slash)";
  expected.push_back(hex("two words"));
  expected.push_back(hex("back\"slash"));
  EXPECT_EQ(arguments_seen_by_child(command_line), expected);
}

// The runner refuses an argument that is not valid Unicode before it parses anything: a fatal
// failure on its own thread, status 101. Valid text that is not ASCII is an ordinary filter.
TEST(WindowsArguments, UnpairedSurrogateInAnArgumentIsFatal) {
  const std::wstring lone = std::wstring(1, wchar_t(0xD800));
  const windows_tests::ChildResult refused =
      windows_tests::run_child(windows_tests::run_runner_mode, L"--list \"a" + lone + L"\"");
  EXPECT_EQ(refused.exit_code, 101u);
  EXPECT_EQ(refused.output, "");
  EXPECT_NE(refused.errors.find(") panicked at "), std::string::npos) << refused.errors;
  EXPECT_NE(refused.errors.find("\nargument 2 is not valid Unicode: \"a\\xed\\xa0\\x80\"\n"),
            std::string::npos)
      << refused.errors;

  const windows_tests::ChildResult listed =
      windows_tests::run_child(windows_tests::run_runner_mode, L"--list \u00e9t\u00e9");
  EXPECT_EQ(listed.exit_code, 0u) << listed.errors;
  EXPECT_EQ(listed.output, "0 tests, 0 benchmarks\n");
  EXPECT_EQ(listed.errors, "");
}

// ---- directories ---------------------------------------------------------------------------

TEST(WindowsDirectories, TempDirIsTheSystemsWithoutTrailingSeparator) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(length, 1u);
  std::wstring expected(buffer, length);
  ASSERT_EQ(expected.back(), L'\\');
  expected.pop_back();
  EXPECT_EQ(temp_dir(), windows_tests::utf8(expected));
}

// A temporary directory whose name is not ASCII, as for a user whose name is not: the scratch
// directories of the logging suite go below it and can be written and read there.
TEST(WindowsDirectories, NonAsciiTempDirHoldsTheScratchDirectories) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(length, 1u);
  const std::wstring dir = std::wstring(buffer, length) + L"dorvane t\u00ebst \u4e2d";
  ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS);
  const ScopedEnvironmentVariable tmp(L"TMP", dir);
  const ScopedEnvironmentVariable temp(L"TEMP", dir);

  const std::string dir_utf8 = windows_tests::utf8(dir);
  ASSERT_EQ(temp_dir(), dir_utf8);

  const std::filesystem::path scratch = app::test_support::test_dir("windows_non_ascii");
  EXPECT_EQ(scratch.string(), dir_utf8 + "\\dorvane_logging_tests\\windows_non_ascii");
  ASSERT_TRUE(app::test_support::create_dir_all(scratch).ok());
  ASSERT_TRUE(app::test_support::write_file(scratch / "file.txt", "content").ok());
  const auto text = app::test_support::read_text(scratch / "file.txt");
  ASSERT_TRUE(text.ok()) << error_debug_form(text.error());
  EXPECT_EQ(*text, "content");
  // Where the system itself finds it: the name was not changed on the way.
  const std::wstring file = dir + L"\\dorvane_logging_tests\\windows_non_ascii\\file.txt";
  EXPECT_NE(::GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(WindowsDirectories, HomeIsUserProfileElseTheSystemsProfileDirectory) {
  {
    const ScopedEnvironmentVariable profile(L"USERPROFILE", L"C:\\Users\\d\u00f6rvane");
    EXPECT_EQ(home_dir(), "C:\\Users\\d\xC3\xB6rvane");
  }
  for (const std::optional<std::wstring>& value :
       {std::optional<std::wstring>(L""), std::optional<std::wstring>()}) {
    const ScopedEnvironmentVariable profile(L"USERPROFILE", value);
    const auto home = home_dir();
    ASSERT_TRUE(home.has_value());
    ASSERT_FALSE(home->empty());
    const auto info = path_info_no_follow(*home);
    ASSERT_TRUE(info.ok()) << *home << ": " << error_debug_form(info.error());
    EXPECT_TRUE(info->is_directory);
  }
}

// Terminal descriptions are found in a directory whose name is not ASCII, under a name that is
// not either (its subdirectory is the character's code, "e9").
TEST(WindowsDirectories, TerminalFilesAreFoundBelowNonAsciiDirectories) {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(length, 1u);
  const std::wstring root = std::wstring(buffer, length) + L"dorvane terminfo \u00e9";
  for (const std::wstring& dir : {root, root + L"\\x", root + L"\\e9"}) {
    ASSERT_TRUE(::CreateDirectoryW(dir.c_str(), nullptr) ||
                ::GetLastError() == ERROR_ALREADY_EXISTS);
  }
  for (const std::wstring& file : {root + L"\\x\\xt", root + L"\\e9\\\u00e9t"}) {
    const HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    ::CloseHandle(handle);
  }
  const std::string dir = windows_tests::utf8(root);
  EXPECT_EQ(locate_terminal_file("xt", {dir}), dir + "\\x\\xt");
  EXPECT_EQ(locate_terminal_file("\xC3\xA9t", {dir}), dir + "\\e9\\\xC3\xA9t");
  // Found and opened, then refused for what it holds (nothing), not for a missing path.
  const auto read = read_terminal_description(dir + "\\e9\\\xC3\xA9t");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(error_kind_name(read.error()), "invalid data") << error_debug_form(read.error());
}

// ---- errors and path information -----------------------------------------------------------

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir() + "\\dorvane_windows_platform_test";
    ::CreateDirectoryW(windows_tests::wide(dir_).c_str(), nullptr);
  }
  std::string path(const char* name) const { return dir_ + "\\" + name; }

  std::string dir_;
};

struct ErrorCase {
  const char* label;
  std::string path;
  OpenMode mode;
  DWORD code;
  const char* kind;
};

// Failures carry the system's own error number, the kind the runner names, and the system's
// message as one line of UTF-8.
TEST_F(WindowsFiles, ErrorsCarryTheSystemsCodeKindAndMessage) {
  const std::vector<ErrorCase> cases = {
      {"missing file", path("missing.txt"), OpenMode::read, ERROR_FILE_NOT_FOUND, "not found"},
      {"missing directory", path("missing\\file.txt"), OpenMode::append_create,
       ERROR_PATH_NOT_FOUND, "not found"},
      {"a directory opened as a file", dir_, OpenMode::truncate_create, ERROR_ACCESS_DENIED,
       "permission denied"},
  };
  for (const ErrorCase& c : cases) {
    const auto file = open_file(c.path, c.mode);
    ASSERT_FALSE(file.ok()) << c.label;
    const std::error_code error = file.error();
    EXPECT_EQ(error.value(), static_cast<int>(c.code)) << c.label;
    EXPECT_EQ(error_kind_name(error), c.kind) << c.label;
    const std::string message = error.message();
    EXPECT_FALSE(message.empty()) << c.label;
    EXPECT_TRUE(is_valid_utf8(message)) << c.label;
    EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << c.label << ": " << message;
    EXPECT_NE(message.back(), '.') << c.label;
    EXPECT_EQ(error_debug_form(error), "Os { code: " + std::to_string(c.code) + ", kind: " +
                                           c.kind + ", message: \"" + message + "\" }");
  }
}

TEST_F(WindowsFiles, AppendedWritesGoToTheEndAndReadBack) {
  const std::string log = path("append.log");
  ::DeleteFileW(windows_tests::wide(log).c_str());
  for (const char* line : {"one\n", "two\n"}) {
    auto file = open_file(log, OpenMode::append_create);
    ASSERT_TRUE(file.ok()) << error_debug_form(file.error());
    ASSERT_TRUE((*file)->write_all(line).ok());
  }
  auto file = open_file(log, OpenMode::read);
  ASSERT_TRUE(file.ok());
  char buffer[64];
  const auto got = (*file)->read(buffer, sizeof(buffer));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(std::string(buffer, *got), "one\ntwo\n");
}

TEST_F(WindowsFiles, PathInfoOfDirectoryFileAndMissingPath) {
  const std::string file_path = path("plain.txt");
  {
    auto file = open_file(file_path, OpenMode::truncate_create);
    ASSERT_TRUE(file.ok());
  }
  const auto dir_info = path_info_no_follow(dir_);
  ASSERT_TRUE(dir_info.ok()) << error_debug_form(dir_info.error());
  EXPECT_TRUE(dir_info->is_directory);
  EXPECT_FALSE(dir_info->is_symlink);
  // Made by this process, so owned by its user.
  EXPECT_TRUE(dir_info->owned_by_current_user);

  const auto file_info = path_info_no_follow(file_path);
  ASSERT_TRUE(file_info.ok());
  EXPECT_FALSE(file_info->is_directory);
  EXPECT_FALSE(file_info->is_symlink);
  EXPECT_TRUE(file_info->owned_by_current_user);

  const auto missing = path_info_no_follow(path("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
}

// A link to the directory is a link, not the directory.
TEST_F(WindowsFiles, PathInfoOfALinkIsTheLinksOwn) {
  const std::string link = path("link");
  ::RemoveDirectoryW(windows_tests::wide(link).c_str());
  if (!windows_tests::make_directory_link(link, dir_)) {
    GTEST_SKIP() << "no symbolic link can be made here";
  }
  const auto link_info = path_info_no_follow(link);
  ASSERT_TRUE(link_info.ok()) << error_debug_form(link_info.error());
  EXPECT_TRUE(link_info->is_symlink);
  ::RemoveDirectoryW(windows_tests::wide(link).c_str());
}

// ---- threads -------------------------------------------------------------------------------

TEST(WindowsThreads, NameIdAndStackOfAStartedThread) {
  const std::string name = "a test's full name, longer than any 15-byte limit: \xC3\xA9";
  std::atomic<std::uint64_t> id{0};
  std::atomic<bool> main_thread{true};
  std::atomic<bool> deep_stack_used{false};
  std::wstring description;
  auto thread = start_thread(name, 8 << 20, [&] {
    id = current_thread_id();
    main_thread = is_main_thread();
    description = windows_tests::thread_description();
    // Far beyond the system's default stack of 1 MiB.
    volatile char big[6 << 20];
    big[0] = 1;
    big[sizeof(big) - 1] = 1;
    deep_stack_used = big[0] == 1;
  });
  ASSERT_TRUE(thread.ok()) << error_debug_form(thread.error());
  (*thread)->join();

  EXPECT_NE(id.load(), 0u);
  EXPECT_NE(id.load(), current_thread_id());
  EXPECT_EQ(current_thread_id(), ::GetCurrentThreadId());
  EXPECT_FALSE(main_thread.load());
  EXPECT_TRUE(is_main_thread());
  EXPECT_TRUE(deep_stack_used.load());
  if (!windows_tests::thread_descriptions_available()) {
    GTEST_SKIP() << "this system keeps no thread descriptions";
  }
  EXPECT_EQ(description, windows_tests::wide(name));
}

TEST(WindowsThreads, ProcessorCountIsPositive) {
  EXPECT_GE(processor_count(), 1u);
}

// ---- failure notices -----------------------------------------------------------------------

TEST(WindowsFailureNotice, NamesTheSourceFileWithBackslashes) {
  const auto buffer = std::make_shared<CaptureBuffer>();
  const CaptureHandle previous = install_capture(buffer);
  const SourceLocation here = SourceLocation::current();
  try {
    raise_failure("boom", here);
  } catch (const Failure&) {
  }
  install_capture(previous);
  const std::string expected = ") panicked at runner\\tests\\windows\\windows_platform_test.cpp:" +
                               std::to_string(here.line()) + ":" + std::to_string(here.column()) +
                               ":\nboom\n";
  EXPECT_NE(buffer->contents().find(expected), std::string::npos) << buffer->contents();
}

// ---- standard output as a pipe -------------------------------------------------------------

// Standard output replaced by the client end of a named pipe, for the test's duration.
class PipeAsStdout {
 public:
  explicit PipeAsStdout(const std::wstring& name)
      : server_(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 4096, 4096,
                                   0, nullptr)),
        client_(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr)),
        saved_(::GetStdHandle(STD_OUTPUT_HANDLE)) {
    if (ok()) {
      ::SetStdHandle(STD_OUTPUT_HANDLE, client_);
    }
  }
  ~PipeAsStdout() {
    ::SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    if (client_ != INVALID_HANDLE_VALUE) ::CloseHandle(client_);
    if (server_ != INVALID_HANDLE_VALUE) ::CloseHandle(server_);
  }
  PipeAsStdout(const PipeAsStdout&) = delete;
  PipeAsStdout& operator=(const PipeAsStdout&) = delete;
  bool ok() const { return server_ != INVALID_HANDLE_VALUE && client_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE server_;
  HANDLE client_;
  HANDLE saved_;
};

// The pipes that msys and cygwin terminals present count as terminals; other pipes do not.
TEST(WindowsStdoutPipe, PipeNameDecidesWhetherItIsATerminal) {
  struct Case {
    const wchar_t* name;
    bool terminal;
  };
  const Case cases[] = {
      {L"msys-1888ae32e00d56aa-pty0-to-master", true},
      {L"cygwin-e022582115c10879-pty4-from-master", true},
      {L"dorvane-plain-pipe", false},
      {L"msys-1888ae32e00d56aa-nothing", false},
  };
  for (const Case& c : cases) {
    const std::wstring name = c.name;
    const PipeAsStdout pipe(L"\\\\.\\pipe\\" + name);
    ASSERT_TRUE(pipe.ok()) << windows_tests::utf8(name);
    EXPECT_FALSE(stdout_is_console());
    const auto pipe_name = stdout_pipe_name();
    if (!pipe_name) {
      GTEST_SKIP() << "this system gives no names of pipes";
    }
    // The name as the system gives it, with the pipe's own name as its last component.
    const std::u16string expected_end = u"\\" + std::u16string(name.begin(), name.end());
    ASSERT_GE(pipe_name->size(), expected_end.size());
    EXPECT_EQ(pipe_name->substr(pipe_name->size() - expected_end.size()), expected_end);
    EXPECT_EQ(stdout_is_terminal(), c.terminal) << windows_tests::utf8(name);
  }
}

}  // namespace
}  // namespace runner::platform

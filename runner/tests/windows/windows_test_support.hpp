#pragma once
// Helpers of the Windows tests: environment changes undone at scope end, conversions written
// with the system's own functions (independent of the platform layer under test), a child run of
// this executable, links and thread descriptions.

#include <optional>
#include <string>
#include <string_view>

namespace windows_tests {

// Sets (or, given nothing, removes) a variable of this process's environment until the end of
// the scope, then restores what was there.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::wstring name_;
  std::optional<std::wstring> saved_;
};

// Bytes as space-separated hexadecimal pairs, so that a mismatch shows every byte.
std::string hex(std::string_view bytes);

// UTF-16 to UTF-8 and back through WideCharToMultiByte and MultiByteToWideChar.
std::string utf8(const std::wstring& wide);
std::wstring wide(const std::string& utf8);

// The path of this executable.
std::wstring own_path();

// What a child run of this executable does instead of running its tests, chosen by the
// environment variable child_mode_variable, so that its command line is exactly what the test
// gives: print_arguments prints each argument the platform layer reads as one line of hex (see
// hex), the program path first; run_runner hands its command line to the runner with an empty
// table of tests.
inline constexpr const wchar_t* child_mode_variable = L"DORVANE_WINDOWS_TESTS_CHILD";
inline constexpr const wchar_t* print_arguments_mode = L"print-arguments";
inline constexpr const wchar_t* run_runner_mode = L"run-runner";
// The child's work when this process is one; nothing when it is not.
std::optional<int> run_as_child();

struct ChildResult {
  unsigned long exit_code = 0;
  std::string output;  // its standard output
  std::string errors;  // its standard error
};
// Runs this executable as a child in the mode with the arguments (a command-line text after the
// program path) and collects what it writes; fails the test when it cannot start.
ChildResult run_child(const wchar_t* mode, const std::wstring& arguments);

// Makes a symbolic link to a directory; false when no link results (making one may need a
// privilege).
bool make_directory_link(const std::string& link, const std::string& target);

// Whether the system keeps thread descriptions, and the calling thread's.
bool thread_descriptions_available();
std::wstring thread_description();

}  // namespace windows_tests

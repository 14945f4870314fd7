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

// The flag that makes this executable print its arguments instead of running tests: each
// argument the platform layer gives as one line of hex (see hex), the program path first.
inline constexpr const wchar_t* print_arguments_flag = L"--print-arguments-as-hex";
// What main does with that flag.
int print_arguments_as_hex();

struct ChildResult {
  unsigned long exit_code = 0;
  std::string output;  // its standard output
};
// Runs the command line and collects its standard output; fails the test when it cannot start.
ChildResult run_child(const std::wstring& command_line);

// Makes a symbolic link to a directory; false when no link results (making one may need a
// privilege).
bool make_directory_link(const std::string& link, const std::string& target);

// Whether the system keeps thread descriptions, and the calling thread's.
bool thread_descriptions_available();
std::wstring thread_description();

}  // namespace windows_tests

// The process: arguments, environment, exit; the temporary and home directories.
#include "runner/platform/windows/host.hpp"

#include <shellapi.h>
#include <userenv.h>

#include <cstdlib>
#include <cwchar>

namespace runner::platform {

// ---- process -------------------------------------------------------------------------------

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) {
    return args;
  }
  for (int i = 0; i < count; ++i) {
    args.push_back(narrow(argv[i], std::wcslen(argv[i])));
  }
  ::LocalFree(argv);
  return args;
}

void remove_env(std::string_view name) {
  ::SetEnvironmentVariableW(widen(name).c_str(), nullptr);
}

std::optional<std::string> raw_env(std::string_view name) {
  const std::wstring key = widen(name);
  std::wstring value(64, L'\0');
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length =
        ::GetEnvironmentVariableW(key.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      // Zero is both "unset" and "set and empty"; only the error tells them apart.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::string();
    }
    if (length < value.size()) {
      return narrow(value.data(), length);
    }
    // Too small: length is the size needed, terminator included. Asked again, since the value
    // may change in between.
    value.resize(length);
  }
}

void exit_now(int status) {
  std::_Exit(status);
}

// Windows raises no signal for a write to a closed pipe: the write fails with ERROR_NO_DATA,
// ERROR_BROKEN_PIPE or (Wine) ERROR_PIPE_NOT_CONNECTED, all of the kind "broken pipe".
void ignore_broken_pipe_signal() {}

// ---- file system and directories -----------------------------------------------------------

std::string temp_dir() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) {
      // Never seen in practice: the system falls back to its own directory itself.
      return ".";
    }
    if (length < buffer.size()) {
      std::string dir = narrow(buffer.data(), length);
      // The system gives it with a trailing backslash; paths are composed with one added.
      while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) {
        dir.pop_back();
      }
      return dir;
    }
    buffer.resize(length + 1);
  }
}

std::optional<std::string> home_dir() {
  auto profile = raw_env("USERPROFILE");
  if (profile && !profile->empty()) {
    return profile;
  }
  HANDLE raw_token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
    return std::nullopt;
  }
  const HandleGuard token(raw_token);
  DWORD size = 0;
  ::GetUserProfileDirectoryW(token.get(), nullptr, &size);
  if (size == 0) {
    return std::nullopt;
  }
  std::wstring buffer(size, L'\0');
  if (!::GetUserProfileDirectoryW(token.get(), buffer.data(), &size)) {
    return std::nullopt;
  }
  const std::size_t length = std::wcslen(buffer.c_str());
  if (length == 0) {
    return std::nullopt;
  }
  return narrow(buffer.data(), length);
}

}  // namespace runner::platform

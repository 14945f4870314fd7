#pragma once
// What the Windows platform files share: UTF-16 conversion at the system boundary, the system's
// error numbers with its own messages, handles and the standard output handle. Included only by
// runner/platform/windows/.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "runner/platform/platform.hpp"

namespace runner::platform {

// UTF-16 to UTF-8. An unpaired surrogate is encoded as its own three bytes, which is not valid
// UTF-8: the runner's text checks then see that the value was not valid Unicode (an argument
// that is not is a fatal failure), and a path holding one still converts back to the same units.
std::string narrow(std::wstring_view wide);
std::string narrow(const wchar_t* wide, std::size_t length);

enum class Surrogates {
  keep,     // the three-byte form of a surrogate gives that unit back (paths, names)
  replace,  // it is not text: U+FFFD (console output)
};

// UTF-8 to UTF-16. Each byte that does not start a well-formed sequence (overlong forms and
// values above U+10FFFF included) becomes U+FFFD.
std::wstring widen(std::string_view text, Surrogates surrogates = Surrogates::keep);

// The system's error numbers (GetLastError) with the system's messages, as UTF-8.
const std::error_category& windows_category();
std::error_code windows_error(DWORD code);
std::error_code last_error();

// Closes a handle when it goes out of scope.
class HandleGuard {
 public:
  explicit HandleGuard(HANDLE handle) : handle_(handle) {}
  ~HandleGuard() {
    if (valid()) {
      ::CloseHandle(handle_);
    }
  }
  HandleGuard(const HandleGuard&) = delete;
  HandleGuard& operator=(const HandleGuard&) = delete;
  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// A File over a handle this process owns: closed with the object.
std::unique_ptr<File> handle_file(HANDLE handle);

// Standard output's handle, taken afresh for every query: a program may replace it.
inline HANDLE stdout_handle() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

inline bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, &mode) != 0;
}

// The job of the worker that runs now (null: none), which an interrupt ends.
extern std::atomic<HANDLE> current_job;

// The largest piece handed to one system write.
inline constexpr std::size_t kMaxWriteBytes = 1u << 30;

// A pipe end this process owns: closed with the object.
class PipeFile final : public File {
 public:
  explicit PipeFile(HANDLE handle) : handle_(handle) {}
  ~PipeFile() override { ::CloseHandle(handle_); }
  PipeFile(const PipeFile&) = delete;
  PipeFile& operator=(const PipeFile&) = delete;

  IoResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
        return last_error();
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_, buffer, chunk, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        return std::size_t{0};
      }
      return windows_error(error);
    }
    return static_cast<std::size_t>(got);
  }

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace runner::platform

/*
 * Runs this same executable again as a child process and captures its exit code and both output
 * streams, beside small wrappers over Win32 calls. run_child puts the mode into the environment
 * just around CreateProcessW; in the child, run_as_child reads it back and does that work.
 * Meanwhile two PipeReader threads drain the pipes while the parent waits for the child to end.
 */
#include "windows_test_support.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "dorvane/run.hpp"
#include "runner/platform/platform.hpp"

namespace windows_tests {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name,
                                                     const std::optional<std::wstring>& value)
    : name_(std::move(name)) {
  // Without a buffer the call returns the size with the terminator, or 0 when the variable does
  // not exist. For "abc" that is 4, and the second call then returns 3. An existing but empty
  // variable gives 1, so saved_ holds an empty string, not nothing.
  const DWORD size = ::GetEnvironmentVariableW(name_.c_str(), nullptr, 0);
  if (size > 0) {
    std::wstring saved(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name_.c_str(), saved.data(), size);
    saved.resize(length);
    saved_ = saved;
  }
  ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
  ::SetEnvironmentVariableW(name_.c_str(), saved_ ? saved_->c_str() : nullptr);
}

std::string hex(std::string_view bytes) {
  std::string out;
  char piece[4];
  for (const char c : bytes) {
    // Without the cast a byte such as 0xC3 would be sign-extended where char is signed, and piece
    // has room for just two digits and the terminator.
    std::snprintf(piece, sizeof(piece), "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) {
      out += ' ';
    }
    out += piece;
  }
  return out;
}

std::string utf8(const std::wstring& wide) {
  // The explicit length keeps embedded NULs and leaves the terminator out of size; empty input
  // gives 0 and an empty result.
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

std::wstring wide(const std::string& utf8) {
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
  return out;
}

std::wstring own_path() {
  std::wstring path(32768, L'\0');
  const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  path.resize(length);
  return path;
}

namespace {

// Reads one pipe to its end on a thread of its own, so that a child filling the other pipe
// cannot stall.
class PipeReader {
 public:
  explicit PipeReader(HANDLE pipe)
      : pipe_(pipe), thread_([this] {
          char buffer[4096];
          DWORD got = 0;
          // ReadFile fails once the pipe is drained and its last write handle is closed, which
          // ends the loop.
          while (::ReadFile(pipe_, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
            text_.append(buffer, got);
          }
        }) {}
  // When run_child returns early the thread is still joinable, and destroying it so would
  // terminate the process. The handle closes after the join because the thread reads from it.
  ~PipeReader() {
    if (thread_.joinable()) {
      thread_.join();
    }
    ::CloseHandle(pipe_);
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;

  std::string take() {
    // The join makes text_ complete and free of concurrent use before it is moved out; a second
    // call would throw.
    thread_.join();
    return std::move(text_);
  }

 private:
  HANDLE pipe_;
  std::string text_;
  // Declared last, since members are initialised in this order and the thread uses pipe_ and text_
  // at once.
  std::thread thread_;
};

}  // namespace

std::optional<int> run_as_child() {
  wchar_t mode[64] = {};
  const DWORD length = ::GetEnvironmentVariableW(child_mode_variable, mode, 64);
  // A value too long for the buffer returns the size it needs, at least 64, and leaves mode
  // unusable.
  if (length == 0 || length >= 64) {
    return std::nullopt;
  }
  if (std::wstring(mode) == print_arguments_mode) {
    std::string out;
    for (const std::string& argument : runner::platform::process_arguments()) {
      out += hex(argument) + "\n";
    }
    // Unconverted bytes: the C library's text mode would add carriage returns.
    return runner::platform::write_all(runner::platform::Fd::out, out).ok() ? 0 : 1;
  }
  if (std::wstring(mode) == run_runner_mode) {
    dorvane::run_static_tests({});
    return 0;
  }
  return std::nullopt;
}

ChildResult run_child(const wchar_t* mode, const std::wstring& arguments) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0) ||
      !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return result;
  }
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = out_write;
  startup.hStdError = err_write;
  PROCESS_INFORMATION process{};
  // The quoted path becomes the child's first argument even with spaces in it. CreateProcessW may
  // write to this buffer, so it cannot be a constant.
  std::wstring command_line = L"\"" + own_path() + L"\" " + arguments;
  BOOL started = FALSE;
  {
    // The child copies the environment at creation, so the variable can be restored right after;
    // left set, it would put later children in this mode too.
    const ScopedEnvironmentVariable child_mode(child_mode_variable, std::wstring(mode));
    started = ::CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process);
  }
  ::CloseHandle(out_write);
  ::CloseHandle(err_write);
  // The parent's write ends are closed by now; one left open would keep its reader waiting after
  // the child has ended.
  PipeReader out(out_read);
  PipeReader err(err_read);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    return result;
  }
  if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the child did not end within a minute";
    ::TerminateProcess(process.hProcess, 1);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  result.exit_code = code;
  result.output = out.take();
  result.errors = err.take();
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return result;
}

bool make_directory_link(const std::string& link, const std::string& target) {
  // SYMBOLIC_LINK_FLAG_DIRECTORY | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode).
  constexpr DWORD flags = 0x1 | 0x2;
  const std::wstring link_path = wide(link);
  // Some systems (Wine) answer success without making the link: it has to be there afterwards.
  return ::CreateSymbolicLinkW(link_path.c_str(), wide(target).c_str(), flags) != 0 &&
         ::GetFileAttributesW(link_path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

namespace {

using GetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PWSTR*);

// Looked up at run time because older Windows lacks the function, and a direct import would stop
// the executable from loading there.
GetThreadDescriptionFn get_thread_description() {
  return reinterpret_cast<GetThreadDescriptionFn>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
}

}  // namespace

bool thread_descriptions_available() {
  return get_thread_description() != nullptr;
}

std::wstring thread_description() {
  const auto get = get_thread_description();
  if (get == nullptr) {
    return {};
  }
  PWSTR text = nullptr;
  if (FAILED(get(::GetCurrentThread(), &text)) || text == nullptr) {
    return {};
  }
  // The system allocated text, so it is copied before LocalFree releases it.
  std::wstring description = text;
  ::LocalFree(text);
  return description;
}

}  // namespace windows_tests

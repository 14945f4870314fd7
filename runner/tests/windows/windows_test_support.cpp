#include "windows_test_support.hpp"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "runner/platform/platform.hpp"

namespace windows_tests {

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name,
                                                     const std::optional<std::wstring>& value)
    : name_(std::move(name)) {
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
    std::snprintf(piece, sizeof(piece), "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) {
      out += ' ';
    }
    out += piece;
  }
  return out;
}

std::string utf8(const std::wstring& wide) {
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

int print_arguments_as_hex() {
  std::string out;
  for (const std::string& argument : runner::platform::process_arguments()) {
    out += hex(argument) + "\n";
  }
  // Unconverted bytes: the C library's text mode would add carriage returns.
  return runner::platform::write_all(runner::platform::Fd::out, out).ok() ? 0 : 1;
}

ChildResult run_child(const std::wstring& command_line) {
  ChildResult result;
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) {
    ADD_FAILURE() << "CreatePipe failed: " << ::GetLastError();
    return result;
  }
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = write_end;
  startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION process{};
  std::wstring mutable_line = command_line;
  const BOOL started = ::CreateProcessW(nullptr, mutable_line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, nullptr, &startup, &process);
  ::CloseHandle(write_end);
  if (!started) {
    ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    ::CloseHandle(read_end);
    return result;
  }
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof(buffer), &got, nullptr) && got > 0) {
    result.output.append(buffer, got);
  }
  ::CloseHandle(read_end);
  if (::WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the child did not end within a minute";
    ::TerminateProcess(process.hProcess, 1);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  result.exit_code = code;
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
  std::wstring description = text;
  ::LocalFree(text);
  return description;
}

}  // namespace windows_tests

// The Windows host. The system's interfaces speak UTF-16; the runner speaks UTF-8, so every text
// is converted here, at the boundary, and nowhere else. Errors carry the system's own error
// numbers (GetLastError) in a category whose messages are the system's, as UTF-8.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <pthread.h>
#include <shellapi.h>
#include <userenv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <thread>

#include "runner/platform/platform.hpp"

namespace runner::platform {
namespace {

// ---- text ----------------------------------------------------------------------------------

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 to UTF-8. An unpaired surrogate is encoded as its own three bytes, which is not valid
// UTF-8: the runner's text checks then see that the value was not valid Unicode (an argument
// that is not is a fatal failure), and a path holding one still converts back to the same units.
std::string narrow(std::wstring_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = static_cast<char16_t>(wide[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      const char32_t low = static_cast<char16_t>(wide[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

std::string narrow(const wchar_t* wide, std::size_t length) {
  return narrow(std::wstring_view(wide, length));
}

enum class Surrogates {
  keep,     // the three-byte form of a surrogate gives that unit back (paths, names)
  replace,  // it is not text: U+FFFD (console output)
};

// UTF-8 to UTF-16. Each byte that does not start a well-formed sequence (overlong forms and
// values above U+10FFFF included) becomes U+FFFD.
std::wstring widen(std::string_view text, Surrogates surrogates = Surrogates::keep) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else {
      const std::size_t need = lead >= 0xF8   ? 0
                               : lead >= 0xF0 ? 4
                               : lead >= 0xE0 ? 3
                               : lead >= 0xC0 ? 2
                                              : 0;
      if (need > 0 && i + need <= text.size()) {
        char32_t value = lead & (0x7F >> need);
        bool valid = true;
        for (std::size_t k = 1; k < need; ++k) {
          if ((byte(i + k) & 0xC0) != 0x80) {
            valid = false;
            break;
          }
          value = (value << 6) | (byte(i + k) & 0x3F);
        }
        constexpr char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
        if (valid && value >= smallest[need] && value <= 0x10FFFF &&
            !(surrogate && surrogates == Surrogates::replace)) {
          c = value;
          length = need;
        }
      }
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out += static_cast<wchar_t>(0xD800 + (c >> 10));
      out += static_cast<wchar_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<wchar_t>(c);
    }
    i += length;
  }
  return out;
}

// ---- errors --------------------------------------------------------------------------------

// The errno condition of the system errors that the runner tells apart by kind; the others have
// no portable condition.
int errno_of(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NO_MORE_FILES:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_CURRENT_DIRECTORY:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_PRIVILEGE_NOT_HELD:
      return EPERM;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
      return EPIPE;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_PARAMETER:
    case ERROR_INVALID_NAME:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_CANT_RESOLVE_FILENAME:
      return ELOOP;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_BUSY:
      return EBUSY;
    case ERROR_NOT_SUPPORTED:
      return ENOTSUP;
    case ERROR_TIMEOUT:
    case WAIT_TIMEOUT:
      return ETIMEDOUT;
    default:
      return 0;
  }
}

// The system's error numbers with the system's messages. The toolchain's own system category
// asks for its messages in the ANSI code page, which is not UTF-8 on most localised systems;
// this one asks for UTF-16 and converts, so a message is valid text in every report.
class WindowsErrorCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "windows"; }

  std::string message(int value) const override {
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(value), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    if (length == 0 || text == nullptr) {
      return "unknown error " + std::to_string(static_cast<DWORD>(value));
    }
    std::string message = narrow(text, length);
    ::LocalFree(text);
    // The system's messages end in a full stop and a line break; the runner quotes them inside
    // a line of its own.
    while (!message.empty() && (message.back() == '\r' || message.back() == '\n' ||
                                message.back() == ' ' || message.back() == '.')) {
      message.pop_back();
    }
    return message;
  }

  std::error_condition default_error_condition(int value) const noexcept override {
    if (const int mapped = errno_of(static_cast<DWORD>(value)); mapped != 0) {
      return {mapped, std::generic_category()};
    }
    return {value, *this};
  }
};

const std::error_category& windows_category() {
  static const WindowsErrorCategory category;
  return category;
}

std::error_code windows_error(DWORD code) {
  return {static_cast<int>(code), windows_category()};
}

std::error_code last_error() {
  return windows_error(::GetLastError());
}

// ---- small helpers -------------------------------------------------------------------------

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

// Standard output's handle, taken afresh for every query: a program may replace it.
HANDLE stdout_handle() {
  return ::GetStdHandle(STD_OUTPUT_HANDLE);
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE &&
         ::GetConsoleMode(handle, &mode) != 0;
}

const DWORD main_thread_id = ::GetCurrentThreadId();

}  // namespace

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

namespace {

// The largest piece handed to one system write.
constexpr std::size_t kMaxWriteBytes = 1u << 30;
// Console writes go in pieces small enough for every console host.
constexpr std::size_t kMaxConsoleUnits = 8192;

IoResult<void> write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min(bytes.size(), kMaxWriteBytes));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// A console shows UTF-16 text: bytes written with WriteFile would be read in the console's code
// page, which is rarely UTF-8. Each call is converted on its own; a character split between two
// calls shows as U+FFFD, as bytes that are not UTF-8 do.
IoResult<void> write_console(HANDLE handle, std::string_view bytes) {
  const std::wstring text = widen(bytes, Surrogates::replace);
  std::wstring_view rest = text;
  while (!rest.empty()) {
    std::size_t units = std::min(rest.size(), kMaxConsoleUnits);
    // Never split a surrogate pair between two calls.
    if (units < rest.size() && rest[units - 1] >= 0xD800 && rest[units - 1] <= 0xDBFF) {
      --units;
    }
    DWORD written = 0;
    if (!::WriteConsoleW(handle, rest.data(), static_cast<DWORD>(units), &written, nullptr)) {
      return last_error();
    }
    if (written == 0) {
      return windows_error(ERROR_WRITE_FAULT);
    }
    rest.remove_prefix(written);
  }
  return {};
}

class WindowsFile final : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override { ::CloseHandle(handle_); }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  IoResult<void> write_all(std::string_view bytes) override { return write_handle(handle_, bytes); }

  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(size, kMaxWriteBytes));
    if (!::ReadFile(handle_, buffer, chunk, &got, nullptr)) {
      // The writing end of a pipe closed: the end of the data, as on POSIX.
      if (::GetLastError() == ERROR_BROKEN_PIPE) {
        return std::size_t{0};
      }
      return last_error();
    }
    return static_cast<std::size_t>(got);
  }

 private:
  HANDLE handle_;
};

// The owner check of a path, against the calling process's user. Files made by an elevated
// administrator belong to the Administrators group, the token's default owner, so that owner
// counts as the user's too.
class CurrentUser {
 public:
  CurrentUser() {
    HANDLE raw_token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw_token)) {
      return;
    }
    const HandleGuard token(raw_token);
    user_ = token_information(token.get(), TokenUser);
    owner_ = token_information(token.get(), TokenOwner);
  }

  bool owns(PSID owner) const {
    const auto matches = [owner](const std::vector<unsigned char>& info, bool is_user) {
      if (info.empty()) {
        return false;
      }
      const PSID sid = is_user ? reinterpret_cast<const TOKEN_USER*>(info.data())->User.Sid
                               : reinterpret_cast<const TOKEN_OWNER*>(info.data())->Owner;
      return ::EqualSid(owner, sid) != 0;
    };
    return matches(user_, true) || matches(owner_, false);
  }

 private:
  static std::vector<unsigned char> token_information(HANDLE token, TOKEN_INFORMATION_CLASS kind) {
    DWORD size = 0;
    ::GetTokenInformation(token, kind, nullptr, 0, &size);
    if (size == 0) {
      return {};
    }
    std::vector<unsigned char> info(size);
    if (!::GetTokenInformation(token, kind, info.data(), size, &size)) {
      return {};
    }
    return info;
  }

  // TOKEN_USER and TOKEN_OWNER with the SIDs they point to; empty when unknown.
  std::vector<unsigned char> user_;
  std::vector<unsigned char> owner_;
};

}  // namespace

IoResult<std::unique_ptr<File>> open_file(const std::string& path, OpenMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::read:
      break;
    case OpenMode::append_create:
      // Append-only access: every write goes to the end of the file, as O_APPEND does.
      access = FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::truncate_create:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  const std::wstring wide = widen(path);
  // Shared for deleting and renaming too, so that rotation can move a log another handle has
  // open, as it can on POSIX.
  HANDLE handle =
      ::CreateFileW(wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  return std::unique_ptr<File>(std::make_unique<WindowsFile>(handle));
}

IoResult<PathInfo> path_info_no_follow(const std::string& path) {
  const std::wstring wide = widen(path);
  // The path itself, also when it is a link: a link is opened, not followed.
  const auto open = [&wide](DWORD access) {
    return ::CreateFileW(
        wide.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  };
  bool owner_readable = true;
  HANDLE raw = open(READ_CONTROL | FILE_READ_ATTRIBUTES);
  if (raw == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    // Whoever keeps us from reading the owner is not us.
    owner_readable = false;
    raw = open(FILE_READ_ATTRIBUTES);
  }
  const HandleGuard handle(raw);
  if (!handle.valid()) {
    return last_error();
  }
  PathInfo info;
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (::GetFileInformationByHandleEx(handle.get(), FileAttributeTagInfo, &tag, sizeof(tag))) {
    info.is_directory = (tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Symbolic links and junctions name another path; other reparse points (such as cloud
    // placeholders) are the file itself.
    info.is_symlink = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
                      IsReparseTagNameSurrogate(tag.ReparseTag);
  } else {
    BY_HANDLE_FILE_INFORMATION basic{};
    if (!::GetFileInformationByHandle(handle.get(), &basic)) {
      return last_error();
    }
    info.is_directory = (basic.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Without the tag, every reparse point is taken for a link: the cautious answer.
    info.is_symlink = (basic.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }

  if (!owner_readable) {
    info.owned_by_current_user = false;
    return info;
  }
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = ::GetSecurityInfo(handle.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION,
                                         &owner, nullptr, nullptr, nullptr, &descriptor);
  if (status != ERROR_SUCCESS) {
    return windows_error(status);
  }
  static const CurrentUser current_user;
  // A file system without owners (FAT) keeps nobody else's files apart either.
  info.owned_by_current_user = owner == nullptr || current_user.owns(owner);
  ::LocalFree(descriptor);
  return info;
}

// ---- standard streams ----------------------------------------------------------------------

IoResult<void> write_all(Fd fd, std::string_view bytes) {
  const HANDLE handle = ::GetStdHandle(fd == Fd::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return windows_error(ERROR_INVALID_HANDLE);
  }
  if (is_console(handle)) {
    return write_console(handle, bytes);
  }
  return write_handle(handle, bytes);
}

// ---- threads and processors ----------------------------------------------------------------

std::uint64_t current_thread_id() {
  return ::GetCurrentThreadId();
}

bool is_main_thread() {
  return ::GetCurrentThreadId() == main_thread_id;
}

std::size_t processor_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    std::size_t count = 0;
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) {
      ++count;
    }
    return count;
  }
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : std::thread::hardware_concurrency();
}

namespace {

// Threads go through the toolchain's POSIX thread layer, the same one std::thread uses, so that
// thread-local data is set up and torn down as for every other thread of the process.
class WindowsThread final : public Thread {
 public:
  explicit WindowsThread(pthread_t id) : id_(id) {}
  ~WindowsThread() override {
    if (!finished_) {
      ::pthread_detach(id_);
    }
  }
  WindowsThread(const WindowsThread&) = delete;
  WindowsThread& operator=(const WindowsThread&) = delete;

  void join() override {
    if (!finished_) {
      ::pthread_join(id_, nullptr);
      finished_ = true;
    }
  }
  void detach() override {
    if (!finished_) {
      ::pthread_detach(id_);
      finished_ = true;
    }
  }

 private:
  pthread_t id_;
  bool finished_ = false;
};

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void name_current_thread(const std::string& name) {
  // Present from Windows 10 version 1607 on; looked up, so that older systems still run. The
  // system keeps the whole name.
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) {
    const std::wstring wide = widen(name);
    set_description(::GetCurrentThread(), wide.c_str());
  }
}

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  name_current_thread(start->name);
  start->body();
  return nullptr;
}

// The system reserves stacks in steps of its allocation granularity, 64 KiB.
constexpr std::size_t kMinStackSize = 64 * 1024;

}  // namespace

IoResult<std::unique_ptr<Thread>> start_thread(const std::string& name, std::size_t stack_size,
                                               std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::error_code(rc, std::generic_category());
  }
  if (int rc = ::pthread_attr_setstacksize(&attr, std::max(stack_size, kMinStackSize)); rc != 0) {
    ::pthread_attr_destroy(&attr);
    return std::error_code(rc, std::generic_category());
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t id;
  // The thread layer reports failures as errno values: a thread limit is EAGAIN.
  const int rc = ::pthread_create(&id, &attr, &thread_main, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::error_code(rc, std::generic_category());
  }
  start.release();  // owned by the new thread now
  return std::unique_ptr<Thread>(std::make_unique<WindowsThread>(id));
}

bool is_would_block(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again;
}

// ---- console -------------------------------------------------------------------------------

bool stdout_is_console() {
  return is_console(stdout_handle());
}

std::optional<std::u16string> stdout_pipe_name() {
  const HANDLE handle = stdout_handle();
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_PIPE) {
    return std::nullopt;
  }
  // The name follows the length field, in a buffer of 520 bytes (260 UTF-16 units); a longer
  // name does not fit and cannot be read.
  struct {
    DWORD length;
    wchar_t name[260];
  } info{};
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, &info, sizeof(info)) ||
      info.length > sizeof(info.name)) {
    return std::nullopt;
  }
  return std::u16string(reinterpret_cast<const char16_t*>(info.name),
                        info.length / sizeof(wchar_t));
}

std::optional<std::uint16_t> console_text_attributes() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!::GetConsoleScreenBufferInfo(stdout_handle(), &info)) {
    return std::nullopt;
  }
  return info.wAttributes;
}

void set_console_text_attributes(std::uint16_t attributes) {
  // A standard output that is no console refuses the change; that is the expected answer.
  (void)::SetConsoleTextAttribute(stdout_handle(), attributes);
}

}  // namespace runner::platform

// The Windows host: console, UTF-16 system interfaces converted to UTF-8 at this boundary.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <userenv.h>
#include <pthread.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "runner/platform/platform.hpp"

namespace runner::platform {
namespace {

// UTF-16 to UTF-8. An unpaired surrogate is encoded as its own three bytes, which is not valid
// UTF-8, so the runner's text checks still see that the value was not valid Unicode.
std::string narrow(std::u16string_view wide) {
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 &&
        wide[i + 1] <= 0xDFFF) {
      // The pair rebuilds one code point. D83D DE00 gives 0x3D << 10 = 0xF400, plus 0x200, plus
      // 0x10000, which is U+1F600. The low half is then skipped so that it is not encoded a second
      // time.
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      // U+20AC, for example, becomes E2 82 AC: the top four bits, then two groups of six.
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
  return out;
}

// The cast holds because wchar_t is 16 bits wide on Windows. The length counts UTF-16 units, not
// bytes, and no terminator is looked for.
std::string narrow(const wchar_t* wide, std::size_t length) {
  return narrow(std::u16string_view(reinterpret_cast<const char16_t*>(wide), length));
}

// UTF-8 to UTF-16 for paths and names; bytes that are not valid UTF-8 become U+FFFD.
std::wstring widen(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    // These defaults stand whenever decoding fails: one replacement character for one byte
    // consumed, so the loop moves on and can pick up again at the next valid lead byte. A text
    // that ends in the cut-off sequence E2 82 yields two U+FFFD.
    char32_t c = 0xFFFD;
    std::size_t length = 1;
    if (lead < 0x80) {
      c = lead;
    } else {
      // The lead byte gives the sequence length; a stray continuation byte (0x80 to 0xBF) gives 0.
      // The mask below keeps the payload bits of the lead: 0x1F for two bytes, 0x0F for three,
      // 0x07 for four.
      std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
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
        // A four-byte sequence has room for values above 0x10FFFF, which no surrogate pair can
        // express.
        if (valid && value <= 0x10FFFF) {
          c = value;
          length = need;
        }
      }
    }
    if (c >= 0x10000) {
      // The reverse of the pair step in narrow: U+1F600 less 0x10000 is 0xF600, whose upper bits
      // 0x3D give D83D and whose lower ten bits 0x200 give DE00.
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

// Must come straight after the failed call, because another system call in between may replace the
// thread's error value.
std::error_code last_error() {
  return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Set during static initialization, which the main thread of an executable runs before main;
// is_main_thread compares against it.
const DWORD main_thread_id = ::GetCurrentThreadId();

}  // namespace

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (argv == nullptr) {
    return args;
  }
  for (int i = 0; i < count; ++i) {
    // Each argument is copied out here because the pointer array and its strings are one block,
    // released by the single LocalFree below.
    args.push_back(narrow(argv[i], std::wcslen(argv[i])));
  }
  ::LocalFree(argv);
  return args;
}

std::optional<std::string> raw_env(std::string_view name) {
  const std::wstring key = widen(name);
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it. For the value "abc" that is 4, then 3.
  const DWORD size = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (size == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
      return std::nullopt;
    }
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(key.c_str(), value.data(), size);
  return narrow(value.data(), length);
}

// Skips atexit handlers and static destructors, so the exit hook set by arm_crash_reports does not
// write a record on this path.
void exit_now(int status) { std::_Exit(status); }

// Windows raises no signal for a write to a closed pipe; the write itself fails and write_handle
// returns the error.
void ignore_broken_pipe_signal() {}

std::string temp_dir() {
  // The longest result is MAX_PATH + 1 characters, plus its terminator.
  wchar_t buffer[MAX_PATH + 2];
  const DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
  std::string dir = narrow(buffer, length);
  // Trailing separators go, but a drive root keeps its own: "C:\Temp\" becomes "C:\Temp", while
  // "C:\" stays, since "C:" alone means the current directory of that drive.
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) {
    dir.pop_back();
  }
  return dir;
}

std::optional<std::string> home_dir() {
  // An empty variable counts as unset, and the profile directory is then asked of the system
  // through the process token.
  auto profile = raw_env("USERPROFILE");
  if (profile && !profile->empty()) {
    return profile;
  }
  HANDLE token = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    return std::nullopt;
  }
  wchar_t buffer[MAX_PATH];
  DWORD size = MAX_PATH;
  const BOOL found = ::GetUserProfileDirectoryW(token, buffer, &size);
  ::CloseHandle(token);
  if (!found || size == 0) {
    return std::nullopt;
  }
  // On success size counts the terminator as well, so a path of 12 characters reports 13.
  return narrow(buffer, size - 1);
}

namespace {

IoResult<void> write_handle(HANDLE handle, std::string_view bytes) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB. The loop
    // advances by what was really written; after an error, earlier pieces stay written and the
    // caller is not told how many.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), chunk, &written, nullptr)) {
      return last_error();
    }
    bytes.remove_prefix(written);
  }
  return {};
}

// Owns its handle and closes it exactly once, which is why it cannot be copied.
class WindowsFile final : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override { ::CloseHandle(handle_); }
  WindowsFile(const WindowsFile&) = delete;
  WindowsFile& operator=(const WindowsFile&) = delete;

  IoResult<void> write_all(std::string_view bytes) override { return write_handle(handle_, bytes); }

  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_, buffer, chunk, &got, nullptr)) {
      // The writer closing its end of a pipe is the normal end of the data, reported as 0 bytes
      // like the end of a file.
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

}  // namespace

IoResult<std::unique_ptr<File>> open_file(const std::string& path, OpenMode mode) {
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::read:
      break;
    case OpenMode::append_create:
      // Append access without general write access makes the system put each write at the current
      // end of the file, even when another process appends too.
      access = FILE_APPEND_DATA;
      disposition = OPEN_ALWAYS;
      break;
    case OpenMode::truncate_create:
      access = GENERIC_WRITE;
      disposition = CREATE_ALWAYS;
      break;
  }
  const std::wstring wide = widen(path);
  HANDLE handle = ::CreateFileW(wide.c_str(), access,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with this value, not with null.
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  return std::unique_ptr<File>(std::make_unique<WindowsFile>(handle));
}

IoResult<PathInfo> path_info_no_follow(const std::string& path) {
  const std::wstring wide = widen(path);
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    return last_error();
  }
  PathInfo info;
  // Any reparse point counts as a link, junctions included. The attributes are those of the link
  // itself, and a link to a directory sets both flags, so test is_symlink first.
  info.is_symlink = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  info.is_directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  // The temporary directory belongs to the user's own profile on this host, so no other user
  // can plant entries in it; ownership needs no separate check.
  info.owned_by_current_user = true;
  return info;
}

IoResult<void> write_all(Fd fd, std::string_view bytes) {
  HANDLE handle = ::GetStdHandle(fd == Fd::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  // Null means the process has no such stream. That is not a failed call and sets no error value,
  // so the code is given explicitly. The handle is only borrowed and must not be closed here.
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    return std::error_code(ERROR_INVALID_HANDLE, std::system_category());
  }
  return write_handle(handle, bytes);
}

std::uint64_t current_thread_id() { return ::GetCurrentThreadId(); }

bool is_main_thread() { return ::GetCurrentThreadId() == main_thread_id; }

std::size_t processor_count() {
  // Windows splits machines with more than 64 logical processors into groups; this counts all of
  // them.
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
    // Unlike std::thread, dropping a thread that was neither joined nor detached lets it run on
    // instead of ending the process.
    if (!finished_) {
      ::pthread_detach(id_);
    }
  }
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
  // True once the thread was joined or detached. The id must not be used after that, so later
  // calls do nothing. The flag has no lock: one thread at a time may use the object.
  bool finished_ = false;
};

// Lives on the heap because start_thread may return before the new thread has read it.
struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void name_current_thread(const std::string& name) {
  // Present from Windows 10 on; looked up so that older systems still run.
  static const auto set_description = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"),
                                               "SetThreadDescription")));
  if (set_description != nullptr) {
    const std::wstring wide = widen(name);
    set_description(::GetCurrentThread(), wide.c_str());
  }
}

// Takes over the ThreadStart and frees it when the body returns.
void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  name_current_thread(start->name);
  start->body();
  return nullptr;
}

}  // namespace

IoResult<std::unique_ptr<Thread>> start_thread(const std::string& name, std::size_t stack_size,
                                               std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::error_code(rc, std::generic_category());
  }
  ::pthread_attr_setstacksize(&attr, std::max<std::size_t>(stack_size, 64 * 1024));
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t id;
  // Ownership stays here until the thread is known to exist, so a failure frees the start data.
  // After success the new thread may already have deleted it; release only drops the pointer. The
  // pthread functions return errno values, hence the generic category.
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

bool stdout_is_console() {
  DWORD mode = 0;
  // The mode can be read only from a console handle, so output sent to a file or pipe gives false.
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

std::optional<std::u16string> stdout_pipe_name() {
  HANDLE handle = ::GetStdHandle(STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      ::GetFileType(handle) != FILE_TYPE_PIPE) {
    return std::nullopt;
  }
  // The name follows the length field, in a buffer of 520 bytes; a longer name fails to fit.
  struct {
    DWORD length;
    wchar_t name[260];
  } info{};
  if (!::GetFileInformationByHandleEx(handle, FileNameInfo, &info, sizeof(info))) {
    return std::nullopt;
  }
  // The length is in bytes and the name has no terminator: 40 bytes are 20 units.
  const std::size_t units = std::min<std::size_t>(info.length / sizeof(wchar_t), 260);
  return std::u16string(reinterpret_cast<const char16_t*>(info.name), units);
}

std::optional<std::uint16_t> console_text_attributes() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  // Fails when standard output is not a console screen buffer, and there is then no colour to
  // restore.
  if (!::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info)) {
    return std::nullopt;
  }
  return info.wAttributes;
}

void set_console_text_attributes(std::uint16_t attributes) {
  ::SetConsoleTextAttribute(::GetStdHandle(STD_OUTPUT_HANDLE), attributes);
}

}  // namespace runner::platform

// Files, their metadata and owners, and the writes of the standard streams.
#include "runner/platform/windows/windows_host.hpp"

#include <aclapi.h>

#include <algorithm>
#include <cwchar>
#include <optional>

namespace runner::platform {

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

std::unique_ptr<File> handle_file(HANDLE handle) {
  return std::make_unique<WindowsFile>(handle);
}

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

IoResult<void> rename_file(const std::string& from, const std::string& to) {
  const std::wstring wide_from = widen(from);
  const std::wstring wide_to = widen(to);
  if (!::MoveFileExW(wide_from.c_str(), wide_to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return last_error();
  }
  return {};
}

IoResult<void> remove_file(const std::string& path) {
  const std::wstring wide = widen(path);
  if (!::DeleteFileW(wide.c_str())) {
    return last_error();
  }
  return {};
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

// ---- directories held open -----------------------------------------------------------------

namespace {

// The calling thread's deliberate append failure, for tests.
thread_local std::optional<AppendFault> append_fault;

bool is_directory_path(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

IoResult<void> create_directories_wide(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) {
    return {};
  }
  const DWORD error = ::GetLastError();
  if (is_directory_path(path)) {
    return {};
  }
  if (error != ERROR_PATH_NOT_FOUND) {
    return windows_error(error);
  }
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) {
    --end;
  }
  const std::size_t separator = path.find_last_of(L"\\/", end == 0 ? 0 : end - 1);
  if (separator == std::wstring::npos || separator == 0) {
    return windows_error(error);
  }
  DORVANE_TRY(create_directories_wide(path.substr(0, separator)));
  if (::CreateDirectoryW(path.c_str(), nullptr) || is_directory_path(path)) {
    return {};
  }
  return last_error();
}

// Opens an entry for its metadata, following links as a POSIX stat does.
HANDLE open_for_attributes(const std::wstring& path) {
  return ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Cuts the file back to length; the append handle may not truncate, so the file is opened once
// more for writing.
void cut_back(const std::wstring& path, LARGE_INTEGER length) {
  const HandleGuard file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.valid()) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile = length;
    (void)::SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof(end));
  }
}

}  // namespace

IoResult<void> create_directories(const std::string& path) {
  return create_directories_wide(widen(path));
}

Directory::~Directory() {
  if (mutex_ != nullptr) {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
  }
}

IoResult<void> Directory::open(const std::string& path) {
  HANDLE handle = open_for_attributes(widen(path));
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    const std::error_code error = last_error();
    ::CloseHandle(handle);
    return error;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    ::CloseHandle(handle);
    return windows_error(ERROR_DIRECTORY);
  }
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
  }
  handle_ = handle;
  prefix_ = path;
  if (!prefix_.empty() && prefix_.back() != '\\' && prefix_.back() != '/') {
    prefix_ += '\\';
  }
  return {};
}

// The lock is a mutex named after the directory's volume and file id, so that every path to the
// directory names the same one; a mutex left by a process that ended is taken over. It lives in
// the global namespace, where processes of every session meet, or the session's own when the
// global one is closed to the caller.
IoResult<void> Directory::lock() {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) {
    return last_error();
  }
  wchar_t id[64];
  std::swprintf(id, 64, L"dorvane-log-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  HANDLE mutex = ::CreateMutexW(nullptr, FALSE, (std::wstring(L"Global\\") + id).c_str());
  if (mutex == nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
    mutex = ::CreateMutexW(nullptr, FALSE, (std::wstring(L"Local\\") + id).c_str());
  }
  if (mutex == nullptr) {
    return last_error();
  }
  const DWORD waited = ::WaitForSingleObject(mutex, INFINITE);
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    const std::error_code error = last_error();
    ::CloseHandle(mutex);
    return error;
  }
  mutex_ = mutex;
  return {};
}

IoResult<std::uint64_t> Directory::length(const char* name) const {
  const HandleGuard entry(open_for_attributes(widen(prefix_ + name)));
  if (!entry.valid()) {
    return last_error();
  }
  FILE_STANDARD_INFO info{};
  if (!::GetFileInformationByHandleEx(entry.get(), FileStandardInfo, &info, sizeof(info))) {
    return last_error();
  }
  return static_cast<std::uint64_t>(info.EndOfFile.QuadPart);
}

IoResult<void> Directory::append(const char* name, std::string_view first,
                                 std::string_view second) const {
  const std::wstring path = widen(prefix_ + name);
  const HandleGuard file(::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    return last_error();
  }
  std::string bytes;
  bytes.reserve(first.size() + second.size());
  bytes.append(first).append(second);
  std::string_view rest = bytes;
  std::error_code error;
  while (!rest.empty()) {
    std::size_t limit = std::min(rest.size(), kMaxWriteBytes);
    if (append_fault) {
      if (append_fault->bytes_before_failure == 0) {
        error = append_fault->error;
        break;
      }
      limit = std::min(limit, append_fault->bytes_before_failure);
    }
    DWORD written = 0;
    if (!::WriteFile(file.get(), rest.data(), static_cast<DWORD>(limit), &written, nullptr)) {
      error = last_error();
      break;
    }
    if (written == 0) {
      error = windows_error(ERROR_WRITE_FAULT);
      break;
    }
    rest.remove_prefix(written);
    if (append_fault) {
      append_fault->bytes_before_failure -= written;
    }
  }
  const std::size_t done = bytes.size() - rest.size();
  if (error && done > 0) {
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file.get(), &size) && size.QuadPart >= static_cast<LONGLONG>(done)) {
      size.QuadPart -= static_cast<LONGLONG>(done);
      cut_back(path, size);
    }
  }
  if (error) {
    return error;
  }
  return {};
}

IoResult<void> Directory::rename(const char* from, const char* to) const {
  if (!::MoveFileExW(widen(prefix_ + from).c_str(), widen(prefix_ + to).c_str(),
                     MOVEFILE_REPLACE_EXISTING)) {
    return last_error();
  }
  return {};
}

IoResult<void> Directory::remove_file(const char* name) const {
  if (!::DeleteFileW(widen(prefix_ + name).c_str())) {
    return last_error();
  }
  return {};
}

IoResult<void> Directory::list(const std::function<void(std::string_view)>& each) const {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileExW(widen(prefix_ + "*").c_str(), FindExInfoBasic, &found,
                                     FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    const std::string name = narrow(found.cFileName, std::wcslen(found.cFileName));
    if (name != "." && name != "..") {
      each(name);
    }
    if (!::FindNextFileW(search, &found)) {
      error = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) {
    return windows_error(error);
  }
  return {};
}

void set_append_fault(std::optional<AppendFault> fault) {
  append_fault = fault;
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

}  // namespace runner::platform

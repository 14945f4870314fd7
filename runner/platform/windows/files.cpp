// Files, their metadata and owners, and the writes of the standard streams.
#include "runner/platform/windows/host.hpp"

#include <aclapi.h>

#include <algorithm>
#include <cwchar>
#include <optional>

namespace runner::platform {

namespace {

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

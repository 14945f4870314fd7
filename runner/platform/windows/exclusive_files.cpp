// Files created new and exclusively (CREATE_NEW, reparse points not followed) and their
// identities (volume serial and file index).
#include "runner/platform/exclusive_files.hpp"

#include "runner/platform/windows/host.hpp"

namespace runner::platform {
namespace {

// Creates files that must not exist yet, records which file each one is, and later deletes a path
// only if it still leads to that same file. The identity returned with a new file is what the
// removal compares, so a file put at the path in between is left alone. Path helpers make a name
// absolute and split it into directory and file name. Paths are UTF-8 outside and are widened for
// each system call, whose failures come back as error codes.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool is_not_found(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

std::size_t last_separator(const std::string& path) {
  return path.find_last_of("\\/");
}

FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info) {
  // The high half is widened to 64 bits before the shift, which would be undefined on a 32-bit
  // value. High 1 and low 5 give 4294967301.
  return FileIdentity{info.dwVolumeSerialNumber,
                      (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

IoResult<FileKind> file_kind(const std::string& path) {
  const std::wstring wide = widen(path);
  // Backup semantics are needed to open a directory at all. Links are followed here, so the kind
  // is that of the target, and a dangling link counts as missing.
  const HandleGuard handle(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (is_not_found(error)) {
      return FileKind::missing;
    }
    return windows_error(error);
  }
  // Devices such as NUL open successfully but are not disk files.
  if (::GetFileType(handle.get()) != FILE_TYPE_DISK) {
    return FileKind::other;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return last_error();
  }
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::directory
                                                                 : FileKind::regular;
}

IoResult<std::string> resolve_path(const std::string& path) {
  const std::wstring wide = widen(path);
  // With no buffer the call returns the size including the terminator; the second call returns the
  // length without it, so success means length < size.
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) {
    return last_error();
  }
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) {
    return last_error();
  }
  full.resize(length);
  std::string resolved = narrow(full);
  // The directory must be there, as on POSIX.
  const std::size_t separator = last_separator(resolved);
  // A path ending in a separator, such as "C:\", has no last component to split off and skips the
  // check.
  if (separator != std::string::npos && separator + 1 < resolved.size()) {
    // The separator stays: "C:" alone would mean the current directory of that drive, not its
    // root.
    const std::wstring directory = widen(resolved.substr(0, separator + 1));
    const DWORD attributes = ::GetFileAttributesW(directory.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      // A missing directory is reported as creating the file in it would be: path not found.
      const DWORD error = ::GetLastError();
      return windows_error(error == ERROR_FILE_NOT_FOUND ? ERROR_PATH_NOT_FOUND : error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return windows_error(ERROR_DIRECTORY);
    }
  }
  return resolved;
}

// Expects the output of resolve_path: "C:\a.log" has its separator at 2 and gives "C:\", while
// "C:\logs\a.log" gives "C:\logs".
std::string directory_of(const std::string& resolved) {
  const std::size_t separator = last_separator(resolved);
  if (separator == std::string::npos) {
    return ".";
  }
  // A drive's root keeps its separator.
  return separator <= 2 ? resolved.substr(0, separator + 1) : resolved.substr(0, separator);
}

std::string file_name_of(const std::string& resolved) {
  const std::size_t separator = last_separator(resolved);
  return separator == std::string::npos ? resolved : resolved.substr(separator + 1);
}

IoResult<NewFile> create_new_file(const std::string& path) {
  const std::wstring wide = widen(path);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  // The File owns the handle from here; the raw value stays usable only while it lives.
  std::unique_ptr<File> file = handle_file(handle);
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    // Taken first, since closing and deleting can overwrite the thread's last error.
    const std::error_code error = last_error();
    file.reset();
    (void)::DeleteFileW(wide.c_str());
    return error;
  }
  return NewFile{std::move(file), identity_of(info)};
}

// Links are followed and the old contents are kept. Without delete sharing, nobody can delete or
// rename the file while it is open.
IoResult<std::unique_ptr<File>> open_existing_for_writing(const std::string& path) {
  const std::wstring wide = widen(path);
  HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  return handle_file(handle);
}

IoResult<bool> remove_file_if_identical(const std::string& path, const FileIdentity& identity) {
  const std::wstring wide = widen(path);
  // Opened itself (a link is not followed) with the right to delete it: the check and the
  // deletion are of one file.
  const HandleGuard handle(::CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll,
                                         nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr));
  if (!handle.valid()) {
    const DWORD error = ::GetLastError();
    if (is_not_found(error)) {
      return false;
    }
    return windows_error(error);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle.get(), &info)) {
    return last_error();
  }
  constexpr DWORD kNotRegular = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
  // False means nothing was deleted: the path now holds a directory, a link or another file.
  if ((info.dwFileAttributes & kNotRegular) != 0 || identity_of(info) != identity) {
    return false;
  }
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  // This only marks the file; it goes once its handles are closed, this one on return.
  if (!::SetFileInformationByHandle(handle.get(), FileDispositionInfo, &disposition,
                                    sizeof(disposition))) {
    return last_error();
  }
  return true;
}

// The code CreateFileW gives when a directory is opened for writing as a file.
std::error_code is_a_directory_error() {
  return windows_error(ERROR_ACCESS_DENIED);
}

// The code CREATE_NEW fails with when the name is taken.
std::error_code file_exists_error() {
  return windows_error(ERROR_FILE_EXISTS);
}

}  // namespace runner::platform

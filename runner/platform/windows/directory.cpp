// Directories held open and the entries in them: created, locked, appended to, renamed and listed
// through the held handle.
#include "runner/platform/windows/host.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace runner::platform {

namespace {

// The calling thread's deliberate append failure, for tests.
thread_local std::optional<AppendFault> append_fault;

// A failed query yields INVALID_FILE_ATTRIBUTES, which has every bit set, so it is ruled out
// before the directory bit is tested.
bool is_directory_path(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Tries the whole path first and climbs to the parents only when one is missing, so the usual case
// costs one call. A directory that exists already counts as success.
IoResult<void> create_directories_wide(const std::wstring& path) {
  if (::CreateDirectoryW(path.c_str(), nullptr)) {
    return {};
  }
  // Taken before is_directory_path(), whose own system call can overwrite the thread's last error.
  const DWORD error = ::GetLastError();
  if (is_directory_path(path)) {
    return {};
  }
  if (error != ERROR_PATH_NOT_FOUND) {
    return windows_error(error);
  }
  // Trailing separators are skipped so that the search below finds the parent and not the same
  // directory again: for "a\b\" end drops from 4 to 3, the search starts at index 2, finds the
  // separator at 1, and the parent is "a".
  std::size_t end = path.size();
  while (end > 0 && (path[end - 1] == L'\\' || path[end - 1] == L'/')) {
    --end;
  }
  const std::size_t separator = path.find_last_of(L"\\/", end == 0 ? 0 : end - 1);
  if (separator == std::wstring::npos || separator == 0) {
    return windows_error(error);
  }
  DORVANE_TRY(create_directories_wide(path.substr(0, separator)));
  // Another process may have created the directory since the first attempt, so finding it there is
  // success too.
  if (::CreateDirectoryW(path.c_str(), nullptr) || is_directory_path(path)) {
    return {};
  }
  return last_error();
}

// Opens an entry for its metadata, following links as a POSIX stat does.
HANDLE open_for_attributes(const std::wstring& path) {
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory. Sharing everything,
  // deletion included, keeps this handle from blocking others' work on the entry.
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
  // Best effort: if the file cannot be reopened or cut, append() still returns the error that
  // stopped its write.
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
  // Windows lets only the owning thread release a mutex, so a locked Directory has to be destroyed
  // on the thread that called lock().
  if (mutex_ != nullptr) {
    ::ReleaseMutex(mutex_);
    ::CloseHandle(mutex_);
  }
  if (handle_ != nullptr) {
    ::CloseHandle(handle_);
  }
}

// The new handle is checked completely before the old one is closed, so a failed open() leaves the
// object as it was.
IoResult<void> Directory::open(const std::string& path) {
  HANDLE handle = open_for_attributes(widen(path));
  if (handle == INVALID_HANDLE_VALUE) {
    return last_error();
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    // Saved before CloseHandle(), which may change the last error.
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
  // The other methods put an entry's name straight after the prefix: "logs" becomes "logs\", while
  // "C:\" stays as it is.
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
  // The name takes 37 characters: volume 0x1a2b with file index 1 and 0x2c gives
  // "dorvane-log-00001a2b-000000010000002c".
  wchar_t id[64];
  std::swprintf(id, 64, L"dorvane-log-%08lx-%08lx%08lx",
                static_cast<unsigned long>(info.dwVolumeSerialNumber),
                static_cast<unsigned long>(info.nFileIndexHigh),
                static_cast<unsigned long>(info.nFileIndexLow));
  // Creates the mutex or opens the existing one, without owning it yet; the wait below takes
  // ownership, for as long as that needs.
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
  // Held from here until the destructor releases it.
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

// Appends both pieces as one run of bytes, creating the file if needed. After a failure part way,
// it tries to take back what this call wrote, so that no torn entry stays at the end.
IoResult<void> Directory::append(const char* name, std::string_view first,
                                 std::string_view second) const {
  const std::wstring path = widen(prefix_ + name);
  // With FILE_APPEND_DATA and no general write access, each write lands at the file's current end.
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
    // The fault's budget counts down across writes and calls: with 5 bytes left and 12 to append,
    // the first round writes 5 and the second stops with the fault's error.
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
    // A write that succeeds without taking a byte would otherwise keep this loop going forever.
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
  // If 5 bytes went into a file that is now 105 long, it is cut back to 100. This takes the last
  // bytes to be this call's own, so writers have to take turns, as lock() arranges.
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

// An existing file under the new name is replaced.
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

// Subdirectories are reported as well as files, in whatever order the system returns them.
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
      // The view points into a string of this round; a callback that keeps the name must copy it.
      each(name);
    }
    if (!::FindNextFileW(search, &found)) {
      error = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  // Running out of entries is the normal end; any other code means the listing was cut short,
  // after some names were already passed on.
  if (error != ERROR_NO_MORE_FILES) {
    return windows_error(error);
  }
  return {};
}

// Affects appends on the calling thread only, and stays set until replaced; nullopt clears it.
void set_append_fault(std::optional<AppendFault> fault) {
  append_fault = fault;
}

}  // namespace runner::platform

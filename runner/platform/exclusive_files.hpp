#pragma once
// Files a run creates beside what a user or a build system named: created new and exclusively
// (never through a link), told apart by their identity, so that the run never writes into, nor
// removes, anything that was there before it.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "runner/base/result.hpp"
#include "runner/platform/platform.hpp"

namespace runner::platform {

// A file's identity on its machine: POSIX device and inode, Windows volume serial and file index.
struct FileIdentity {
  std::uint64_t volume = 0;
  std::uint64_t file = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// What a path names, symbolic links followed. A link whose target is missing is missing.
enum class FileKind { missing, regular, directory, other };
IoResult<FileKind> file_kind(const std::string& path);

// The path made absolute against the current directory, with the links of the part that exists
// resolved: the whole path when it exists, else its directory (and the last component kept as
// it is). Errors: the operating system's, of its directory (missing, not a directory, ...).
// Windows: the full path name, links kept; a missing directory shows when a file is made there.
IoResult<std::string> resolve_path(const std::string& path);

// The directory part of a resolved path and its last component.
std::string directory_of(const std::string& resolved);
std::string file_name_of(const std::string& resolved);

// A file created new for writing, with its identity.
struct NewFile {
  std::unique_ptr<File> file;
  FileIdentity identity;
};
// Creates the file, which must not exist: anything at the path, a dangling link included, is
// the operating system's "exists" error (POSIX O_CREAT | O_EXCL | O_NOFOLLOW, Windows CREATE_NEW
// without following a reparse point).
IoResult<NewFile> create_new_file(const std::string& path);

// Opens something that exists and is no regular file (a device, a FIFO) for writing, without
// creating or truncating it. A FIFO waits for its reader.
IoResult<std::unique_ptr<File>> open_existing_for_writing(const std::string& path);

// Removes the file at the path when it is still the one with the identity; returns whether it
// did. Anything else at the path (another file, a link, nothing) is left alone.
IoResult<bool> remove_file_if_identical(const std::string& path, const FileIdentity& identity);

// The operating system's own errors for "is a directory" and "exists" (Windows: access denied,
// as CreateFile gives for a directory, and file exists), for its callers' refusals.
std::error_code is_a_directory_error();
std::error_code file_exists_error();

}  // namespace runner::platform

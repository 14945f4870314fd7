#pragma once
// The files a run writes where a user or a build system asks for them: a report document
// (ReportFile) and a mark that only has to exist (MarkFile). Both resolve their path when they are
// made, before any test runs, so a test that changes the current directory changes nothing, and
// neither ever writes through a link it did not expect, truncates a device, replaces something
// that is no regular file, or removes a file it did not create itself.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "runner/base/result.hpp"
#include "runner/platform/exclusive_files.hpp"

namespace runner {

class ReportFile {
 public:
  // Resolves the path against the current directory and prepares the file for writing:
  // - nothing at the path, or a regular file (links followed): a temporary file is created new
  //   and exclusively under a unique name in the path's directory, and takes the path's name in
  //   one rename at finish(), so a reader of the path never sees half a document;
  // - something that exists and is no regular file (a device, a FIFO): it is written directly,
  //   never created, truncated or replaced (a FIFO waits here for its reader);
  // - a directory: the error "is a directory".
  // Errors are the operating system's, unchanged: a missing directory, no permission, ...
  static IoResult<ReportFile> claim(const std::string& path);
  // The same, on the heap.
  static IoResult<std::unique_ptr<ReportFile>> open(const std::string& path);

  // A file that was not finished is closed and its temporary file removed, if it is still the
  // one this created (it is held open until then, so no other file can take its identity).
  ~ReportFile();
  ReportFile(ReportFile&& other) noexcept;
  ReportFile& operator=(ReportFile&& other) noexcept;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;

  IoResult<void> write(std::string_view bytes);
  // Closes the file and gives the temporary file the path's name. On an error the temporary file
  // is removed and the error returned; nothing more is written after finish().
  IoResult<void> finish();
  // Writes the content and finishes: for a report written whole at the end. Once only.
  IoResult<void> write_whole(std::string_view content);

  // The path as resolved by open().
  const std::string& path() const { return path_; }
  // The temporary file's path; empty when the file is written directly.
  const std::string& temporary_path() const { return temporary_; }

  // Unique names for the temporary file in the path's directory: tries this many before giving
  // up with the last "exists" error.
  static constexpr std::size_t kNameAttempts = 64;

 private:
  ReportFile(std::string path, std::string temporary, std::unique_ptr<platform::File> file,
             std::optional<platform::FileIdentity> identity);
  void discard();

  std::string path_;
  std::string temporary_;
  std::unique_ptr<platform::File> file_;
  std::optional<platform::FileIdentity> identity_;  // of the temporary file
  bool finished_ = false;
};

class MarkFile {
 public:
  // Resolves the path and makes sure a regular file is there: when nothing is, an empty one is
  // created new and exclusively (never through a link); a regular file that is there already is
  // left as it is, never truncated. A directory is the error "is a directory"; anything else (a
  // device, a FIFO, a link whose target is missing) the error "file exists". Other errors are
  // the operating system's, unchanged.
  static IoResult<MarkFile> create(const std::string& path);

  // Removes the file when this created it and it is still that file; otherwise, and on any
  // error, leaves the path alone. Returns whether it removed the file. The file created is held
  // open until then, so no other file can take its identity in the meantime.
  bool remove();

  bool created() const { return identity_.has_value(); }
  const std::string& path() const { return path_; }

 private:
  MarkFile(std::string path, std::unique_ptr<platform::File> file,
           std::optional<platform::FileIdentity> identity)
      : path_(std::move(path)), file_(std::move(file)), identity_(identity) {}

  std::string path_;
  std::unique_ptr<platform::File> file_;
  std::optional<platform::FileIdentity> identity_;
};

}  // namespace runner

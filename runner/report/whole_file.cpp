/*
 * Builds a report under a temporary name and moves it into place once it is complete. A non-null
 * file_ means that the temporary file is open and still has to be finished or discarded; after
 * finish or a failed write it is null, and further calls to write and finish return
 * bad_file_descriptor.
 */
#include "runner/report/whole_file.hpp"

#include <system_error>
#include <utility>

namespace runner {
namespace {

std::string temporary_path(const std::string& path) {
  return path + ".tmp";
}

}  // namespace

IoResult<std::unique_ptr<WholeFile>> WholeFile::open(const std::string& path) {
  auto file = platform::open_file(temporary_path(path), platform::OpenMode::truncate_create);
  if (!file) {
    return file.error();
  }
  return std::unique_ptr<WholeFile>(new WholeFile(path, std::move(file).value()));
}

WholeFile::WholeFile(std::string path, std::unique_ptr<platform::File> file)
    : path_(std::move(path)), file_(std::move(file)) {}

WholeFile::~WholeFile() {
  discard();
}

void WholeFile::discard() {
  if (file_) {
    // Closed before the removal, since some platforms refuse to remove an open file.
    file_.reset();
    (void)platform::remove_file(temporary_path(path_));
  }
}

IoResult<void> WholeFile::write(std::string_view bytes) {
  if (!file_) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  const IoResult<void> written = file_->write_all(bytes);
  if (!written) {
    discard();
  }
  return written;
}

IoResult<void> WholeFile::finish() {
  if (!file_) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  // Closes the file before the rename and leaves the destructor nothing to discard, whether or not
  // the rename works.
  file_.reset();
  const IoResult<void> renamed = platform::rename_file(temporary_path(path_), path_);
  if (!renamed) {
    (void)platform::remove_file(temporary_path(path_));
  }
  return renamed;
}

}  // namespace runner

/*
 * Holds a temporary file open from the claim until the content is written, then renames it to the
 * wanted path. The open handle marks ownership: while it is set, destruction or assignment removes
 * the temporary file.
 */
#include "runner/report/report_file.hpp"

#include <system_error>
#include <utility>

#include "runner/platform/platform.hpp"

namespace runner {
namespace {

// "out.xml" becomes "out.xml.tmp", in the same directory, so the later rename does not cross file
// systems.
std::string temporary_path(const std::string& path) {
  return path + ".tmp";
}

}  // namespace

IoResult<ReportFile> ReportFile::claim(std::string path) {
  auto file = platform::open_file(temporary_path(path), platform::OpenMode::truncate_create);
  if (!file) {
    return file.error();
  }
  return ReportFile(std::move(path), std::move(file).value());
}

ReportFile::ReportFile(std::string path, std::unique_ptr<platform::File> file)
    : path_(std::move(path)), file_(std::move(file)) {}

// Moving empties other's handle, so its destructor removes nothing.
ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)) {}

ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    file_ = std::move(other.file_);
  }
  return *this;
}

ReportFile::~ReportFile() {
  discard();
}

void ReportFile::discard() {
  if (file_) {
    file_.reset();
    (void)platform::remove_file(temporary_path(path_));
  }
}

IoResult<void> ReportFile::write_whole(std::string_view content) {
  if (!file_) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  const IoResult<void> written = file_->write_all(content);
  if (!written) {
    discard();
    return written;
  }
  // Closes the file before the rename. With the handle gone, a second call fails with
  // bad_file_descriptor, and discard() does nothing, so a failed rename needs its own removal
  // below.
  file_.reset();
  const IoResult<void> renamed = platform::rename_file(temporary_path(path_), path_);
  if (!renamed) {
    (void)platform::remove_file(temporary_path(path_));
  }
  return renamed;
}

}  // namespace runner

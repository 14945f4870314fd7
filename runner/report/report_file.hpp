#pragma once
// ReportFile: a report file that a run names at its start and writes whole at its end. Claiming
// it checks at once that the file can be made, so that an unusable path stops the run before
// any test; the content goes to a temporary file beside the path that then takes the path's name
// in one rename, so a reader never sees half a report.

#include <memory>
#include <string>
#include <string_view>

#include "runner/base/result.hpp"

namespace runner {

namespace platform {
class File;
}

class ReportFile {
 public:
  // Creates the temporary file for path; its error is returned unchanged.
  static IoResult<ReportFile> claim(std::string path);

  ReportFile(ReportFile&& other) noexcept;
  ReportFile& operator=(ReportFile&& other) noexcept;
  ReportFile(const ReportFile&) = delete;
  ReportFile& operator=(const ReportFile&) = delete;
  // A file never written is removed.
  ~ReportFile();

  // Writes the content and gives it the path's name; once only.
  IoResult<void> write_whole(std::string_view content);

  const std::string& path() const { return path_; }

 private:
  ReportFile(std::string path, std::unique_ptr<platform::File> file);
  void discard();

  std::string path_;
  std::unique_ptr<platform::File> file_;
};

}  // namespace runner

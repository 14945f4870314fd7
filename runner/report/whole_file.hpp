#pragma once
// WholeFile: a report file that a run names at its start and writes whole at its end. Opening it
// checks at once that the file can be made, so that an unusable path stops the run before any
// test; the content goes to a temporary file beside the path that then takes the path's name in
// one rename, so a reader never sees half a report.

#include <memory>
#include <string>
#include <string_view>

#include "runner/base/result.hpp"
#include "runner/platform/platform.hpp"

namespace runner {

class WholeFile {
 public:
  // Creates the temporary file for path; its error is returned unchanged.
  static IoResult<std::unique_ptr<WholeFile>> open(const std::string& path);

  // A file never finished is closed and its temporary file removed.
  ~WholeFile();
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;

  IoResult<void> write(std::string_view bytes);
  // Closes the file and gives it the path's name; on an error the temporary file is removed.
  IoResult<void> finish();

  const std::string& path() const { return path_; }

 private:
  WholeFile(std::string path, std::unique_ptr<platform::File> file);
  void discard();

  std::string path_;
  std::unique_ptr<platform::File> file_;
};

}  // namespace runner

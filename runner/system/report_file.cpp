/*
 * A report is written under a temporary name beside its target and takes the target's name by a
 * rename in finish(), while a device or FIFO is opened and written in place. The order is claim()
 * or open(), then write() as often as needed and finish(), or write_whole() alone. In both classes
 * a set identity_ marks a file created here, and removal is tried only with it. finished_ tells
 * the destructor that nothing is left to clean up, as after a successful finish() or a move.
 */
#include "runner/system/report_file.hpp"

#include <atomic>
#include <cstdint>
#include <random>
#include <utility>

#include "runner/platform/platform.hpp"

namespace runner {
namespace {

// A name no other run is likely to pick at the same time: a random number from the system's
// source, mixed with a count of this process's tries.
std::string temporary_name(const std::string& file_name) {
  static std::atomic<std::uint64_t> count{0};
  std::random_device source;
  const std::uint64_t random =
      (std::uint64_t{source()} << 32) ^ source() ^ (count.fetch_add(1) * 0x9E3779B97F4A7C15ull);
  static constexpr char digits[] = "0123456789abcdef";
  std::string suffix;
  // Gives sixteen hexadecimal digits, highest first, as shift goes from 60 down to 0. For
  // report.xml the name is ".report.xml.", the digits and ".tmp".
  for (int shift = 60; shift >= 0; shift -= 4) {
    suffix += digits[(random >> shift) & 0xF];
  }
  return "." + file_name + "." + suffix + ".tmp";
}

std::string joined(const std::string& directory, const std::string& name) {
  const std::string_view separator = platform::path_separator();
  if (directory.ends_with(separator) || directory.ends_with('/')) {
    return directory + name;
  }
  return directory + std::string(separator) + name;
}

// A path made absolute, and what is there now.
struct ResolvedPath {
  std::string path;
  platform::FileKind kind;
};

// The kind is asked of the resolved path, so it describes the same path that the callers go on to
// use.
IoResult<ResolvedPath> resolve_with_kind(const std::string& path) {
  auto resolved = platform::resolve_path(path);
  if (!resolved) {
    return resolved.error();
  }
  auto kind = platform::file_kind(*resolved);
  if (!kind) {
    return kind.error();
  }
  return ResolvedPath{std::move(resolved).value(), *kind};
}

}  // namespace

IoResult<std::unique_ptr<ReportFile>> ReportFile::open(const std::string& path) {
  auto claimed = claim(path);
  if (!claimed) {
    return claimed.error();
  }
  return std::make_unique<ReportFile>(std::move(claimed).value());
}

IoResult<ReportFile> ReportFile::claim(const std::string& path) {
  auto resolved = resolve_with_kind(path);
  if (!resolved) {
    return resolved.error();
  }
  if (resolved->kind == platform::FileKind::directory) {
    return platform::is_a_directory_error();
  }
  if (resolved->kind == platform::FileKind::other) {
    auto file = platform::open_existing_for_writing(resolved->path);
    if (!file) {
      return file.error();
    }
    // With no temporary name and no identity, finish() skips the rename and discard() only closes
    // the file.
    return ReportFile(std::move(resolved->path), {}, std::move(file).value(), std::nullopt);
  }
  // Only a missing path or a regular file gets here. The temporary file goes into the target's own
  // directory because a rename may not work across file systems.
  const std::string directory = platform::directory_of(resolved->path);
  const std::string name = platform::file_name_of(resolved->path);
  std::error_code last;
  for (std::size_t attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temporary = joined(directory, temporary_name(name));
    auto created = platform::create_new_file(temporary);
    if (created) {
      return ReportFile(std::move(resolved->path), std::move(temporary), std::move(created->file),
                        created->identity);
    }
    last = created.error();
    // Only a name already taken is worth another try; other errors would not go away with a new
    // name.
    if (last != platform::file_exists_error()) {
      break;
    }
  }
  return last;
}

ReportFile::ReportFile(std::string path, std::string temporary,
                       std::unique_ptr<platform::File> file,
                       std::optional<platform::FileIdentity> identity)
    : path_(std::move(path)),
      temporary_(std::move(temporary)),
      file_(std::move(file)),
      identity_(identity) {}

ReportFile::~ReportFile() {
  if (!finished_) {
    discard();
  }
}

// The source becomes finished, so its destructor does not remove the temporary file that now
// belongs to this object. A moved-from optional would stay engaged, hence the exchange for
// identity_.
ReportFile::ReportFile(ReportFile&& other) noexcept
    : path_(std::move(other.path_)),
      temporary_(std::move(other.temporary_)),
      file_(std::move(other.file_)),
      identity_(std::exchange(other.identity_, std::nullopt)),
      finished_(std::exchange(other.finished_, true)) {}

ReportFile& ReportFile::operator=(ReportFile&& other) noexcept {
  if (this != &other) {
    // This object's own unfinished file is dropped first, while temporary_ and identity_ still
    // describe it.
    if (!finished_) {
      discard();
    }
    path_ = std::move(other.path_);
    temporary_ = std::move(other.temporary_);
    file_ = std::move(other.file_);
    identity_ = std::exchange(other.identity_, std::nullopt);
    finished_ = std::exchange(other.finished_, true);
  }
  return *this;
}

IoResult<void> ReportFile::write_whole(std::string_view content) {
  auto written = write(content);
  // After a failed write the document may be incomplete, so it is dropped instead of being renamed
  // over the target.
  if (!written) {
    discard();
    finished_ = true;
    return written;
  }
  return finish();
}

void ReportFile::discard() {
  // The removal comes before the file is closed, since the open file keeps its identity from being
  // reused. Clearing identity_ stops a second call from trying again.
  if (identity_) {
    (void)platform::remove_file_if_identical(temporary_, *identity_);
    identity_.reset();
  }
  file_.reset();
}

IoResult<void> ReportFile::write(std::string_view bytes) {
  if (!file_) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  return file_->write_all(bytes);
}

IoResult<void> ReportFile::finish() {
  if (finished_ || !file_) {
    return std::make_error_code(std::errc::bad_file_descriptor);
  }
  if (identity_) {
    auto renamed = platform::rename_file(temporary_, path_);
    // discard() also clears file_, so later calls of write() and finish() return
    // bad_file_descriptor.
    if (!renamed) {
      discard();
      return renamed;
    }
  }
  file_.reset();
  finished_ = true;
  return {};
}

IoResult<MarkFile> MarkFile::create(const std::string& path) {
  auto resolved = resolve_with_kind(path);
  if (!resolved) {
    return resolved.error();
  }
  switch (resolved->kind) {
    case platform::FileKind::regular:
      // A file that was there before gets no identity, so created() is false and remove() leaves
      // it alone.
      return MarkFile(std::move(resolved->path), nullptr, std::nullopt);
    case platform::FileKind::directory:
      return platform::is_a_directory_error();
    case platform::FileKind::other:
      return platform::file_exists_error();
    case platform::FileKind::missing:
      break;
  }
  auto created = platform::create_new_file(resolved->path);
  if (!created) {
    return created.error();
  }
  return MarkFile(std::move(resolved->path), std::move(created->file), created->identity);
}

bool MarkFile::remove() {
  if (!identity_) {
    return false;
  }
  auto removed = platform::remove_file_if_identical(path_, *identity_);
  // The identity is dropped even if the removal failed: remove() tries once, and later calls
  // return false.
  identity_.reset();
  file_.reset();
  return removed && *removed;
}

}  // namespace runner

// Placeholder until the failure notice is complete.
#include "runner/failure.hpp"

#include "runner/std_streams.hpp"

namespace runner {

void write_failure_notice(std::string_view message, std::string_view file, std::uint32_t line,
                          std::uint32_t column) {
  // Built as one string so that the whole notice goes out in a single write.
  std::string notice = "\nthread '" + current_thread_name() + "' panicked at " +
                       std::string(file) + ":" + std::to_string(line) + ":" +
                       std::to_string(column) + ":\n" + std::string(message) + "\n";
  (void)stream_write(StdStream::err, notice);
}

void raise_failure(std::string message, std::source_location location) {
  // The notice only views the message, so it must be written before the throw moves the string
  // into the exception.
  write_failure_notice(message, location.file_name(), location.line(), location.column());
  throw Failure(std::move(message));
}

namespace {
// One name per thread, empty until set; naming a test's thread leaves the others' names alone.
thread_local std::string thread_name;
}

std::string current_thread_name() { return thread_name.empty() ? "main" : thread_name; }
void set_current_thread_name(std::string name) { thread_name = std::move(name); }

}  // namespace runner

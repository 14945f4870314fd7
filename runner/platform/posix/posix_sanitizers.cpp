// The sanitizers' runtime on POSIX, through weak references to its interface: each resolves to
// the runtime's function when the program was linked with one, and to null otherwise. The runner
// defines the summary hook the runtime calls at the end of every report.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>

#include "runner/platform/sanitizers.hpp"

extern "C" {
// NOLINTBEGIN(readability-identifier-naming, bugprone-reserved-identifier): the runtime's names.
[[gnu::weak]] void __sanitizer_set_report_fd(void* fd);
[[gnu::weak]] int __lsan_do_recoverable_leak_check();
[[gnu::visibility("default")]] void __sanitizer_report_error_summary(const char* summary);
// NOLINTEND(readability-identifier-naming, bugprone-reserved-identifier)
}

namespace runner::platform {
namespace {

// Plain data only: read by the hook on any thread, never destroyed.
constinit std::atomic<SanitizerReportHandler> report_handler{nullptr};
constinit std::atomic<int> report_read_end{-1};
std::mutex report_mutex;  // one report at a time is taken from the pipe
// LeakSanitizer reports every leak again at each check: the groups of leaks (one per allocation
// stack and count) reported before are left out, and a report with none left is dropped.
std::set<std::string>* seen_leaks = nullptr;  // under report_mutex; never destroyed
bool new_leaks = false;                       // under report_mutex

void write_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(2, text.data(), text.size());
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// What the runtime has written to the pipe so far: the report this summary ends.
std::string drain_reports(int descriptor) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(descriptor, buffer, sizeof(buffer));
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got <= 0) {
      return text;
    }
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

// The report without the groups of leaks reported before; empty when it has no new one.
std::string without_seen_leaks(const std::string& report) {
  if (seen_leaks == nullptr) {
    seen_leaks = new std::set<std::string>;
  }
  std::string kept;
  bool any_new = false;
  std::size_t at = 0;
  while (at < report.size()) {
    std::size_t end = report.find("\n\n", at);
    end = end == std::string::npos ? report.size() : end + 2;
    const std::string block = report.substr(at, end - at);
    const bool leak = block.starts_with("Direct leak") || block.starts_with("Indirect leak");
    if (!leak || seen_leaks->insert(block).second) {
      kept += block;
      any_new = any_new || leak;
    }
    at = end;
  }
  return any_new ? kept : std::string();
}

}  // namespace

bool sanitizer_runtime_present() {
  return &__sanitizer_set_report_fd != nullptr;
}

void route_sanitizer_reports(SanitizerReportHandler handler) {
  if (!sanitizer_runtime_present()) {
    return;
  }
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  // Room for a long report: the runtime writes it whole before the summary, and a write to a
  // full pipe loses the rest instead of waiting.
  (void)::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
  report_read_end.store(ends[0]);
  report_handler.store(handler);
  // The runtime takes the descriptor in a pointer.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(ends[1])));
}

bool check_for_leaks() {
  if (&__lsan_do_recoverable_leak_check == nullptr) {
    return false;
  }
  {
    const std::lock_guard lock(report_mutex);
    new_leaks = false;
  }
  const bool found = __lsan_do_recoverable_leak_check() != 0;
  if (report_handler.load() == nullptr) {
    return found;
  }
  const std::lock_guard lock(report_mutex);
  return new_leaks;
}

}  // namespace runner::platform

extern "C" void __sanitizer_report_error_summary(const char* summary) {
  using namespace runner::platform;
  const std::string_view line = summary == nullptr ? std::string_view() : summary;
  const SanitizerReportHandler handler = report_handler.load();
  if (handler == nullptr) {
    // As the runtime's own hook does.
    write_stderr(std::string(line) + "\n");
    return;
  }
  const std::lock_guard lock(report_mutex);
  std::string report = drain_reports(report_read_end.load());
  if (report.find("ERROR: LeakSanitizer") != std::string::npos) {
    report = without_seen_leaks(report);
    if (report.empty()) {
      return;
    }
    new_leaks = true;
  }
  handler(line, report);
}

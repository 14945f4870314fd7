/*
 * Turns each sanitizer report into one message under the reporting thread's crash tag, labelled
 * with a short error kind. Setup stores the send function and registers a callback; the callback
 * reads that function back, joins report and summary into one text and sends it.
 */
#include "runner/supervise/sanitizer_reports.hpp"

#include <atomic>
#include <cstdint>

#include "runner/platform/sanitizers.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/supervise/worker_protocol.hpp"

namespace runner {
namespace {

// The callback is a plain function with no context argument, so it finds its target here; atomic
// because reports can come from any thread.
constinit std::atomic<void (*)(std::string_view)> sender{nullptr};

// The rest of the line after the first marker found, cut before " on " or " (" (an address, a
// process id).
std::string_view after_marker(std::string_view report, std::string_view marker) {
  const std::size_t at = report.find(marker);
  if (at == std::string_view::npos) {
    return {};
  }
  std::string_view line = report.substr(at + marker.size());
  line = line.substr(0, line.find('\n'));
  // A cut that is absent keeps the whole line. "AddressSanitizer: heap-use-after-free on address
  // ..." becomes "AddressSanitizer: heap-use-after-free".
  for (const std::string_view cut : {std::string_view(" on "), std::string_view(" (")}) {
    line = line.substr(0, line.find(cut));
  }
  return line;
}

void on_report(std::string_view summary, std::string_view report) {
  std::string text(report);
  text.append(summary).append("\n");
  if (auto* send = sender.load()) {
    send(encode_sanitizer(platform::thread_crash_tag(), sanitizer_error_kind(summary, report),
                          text));
  }
}

}  // namespace

std::string sanitizer_error_kind(std::string_view summary, std::string_view report) {
  constexpr std::string_view undefined = "UndefinedBehaviorSanitizer";
  std::string_view kind = after_marker(report, "ERROR: ");
  if (kind.empty()) {
    kind = after_marker(report, "WARNING: ");
  }
  if (kind.empty()) {
    // "SUMMARY: Name: kind location": the name and the kind.
    std::string_view rest = summary.substr(summary.starts_with("SUMMARY: ") ? 9 : 0);
    const std::size_t name_end = rest.find(": ");
    if (name_end != std::string_view::npos) {
      // The search starts past the ": ", whose own space would otherwise end the kind at the name.
      const std::size_t kind_end = rest.find(' ', name_end + 2);
      kind = rest.substr(0, kind_end);
    } else {
      kind = rest;
    }
  }
  if (kind.starts_with(undefined)) {
    // "runtime error: signed integer overflow: 1 + ..." yields "signed integer overflow"; without
    // such a line the kind found above stands.
    std::string_view error = after_marker(report, "runtime error: ");
    error = error.substr(0, error.find(':'));
    if (!error.empty()) {
      return std::string(undefined) + ": " + std::string(error);
    }
  }
  return std::string(kind);
}

void send_sanitizer_reports(void (*send)(std::string_view message)) {
  if (!platform::sanitizer_runtime_present()) {
    return;
  }
  // Stored before routing starts, so the first routed report already finds it.
  sender.store(send);
  platform::route_sanitizer_reports(&on_report);
}

}  // namespace runner

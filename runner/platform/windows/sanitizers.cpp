// The sanitizers' runtime on Windows: not reached (the Windows form is built without one).

#include "runner/platform/sanitizers.hpp"

namespace runner::platform {

bool sanitizer_runtime_present() {
  return false;
}

void route_sanitizer_reports(SanitizerReportHandler) {}

bool check_for_leaks() {
  return false;
}

}  // namespace runner::platform

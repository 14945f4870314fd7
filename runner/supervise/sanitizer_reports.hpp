#pragma once
// A worker's sanitizer reports: each goes to the parent as a message under the test of the
// thread that reports it, with the error's kind, instead of loose on standard error.

#include <string>
#include <string_view>

namespace runner {

// The sanitizer and the kind of error a report is about, as its first error line says
// ("AddressSanitizer: heap-buffer-overflow", "ThreadSanitizer: data race", "LeakSanitizer:
// detected memory leaks"; UndefinedBehaviorSanitizer's by its runtime error: "signed integer
// overflow"), else from the summary line.
std::string sanitizer_error_kind(std::string_view summary, std::string_view report);

// From here on, in a program with a sanitizer runtime, each report goes through send as one
// sanitizer message. send may be called from any thread.
void send_sanitizer_reports(void (*send)(std::string_view message));

}  // namespace runner

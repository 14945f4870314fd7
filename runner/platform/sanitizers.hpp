#pragma once
// The sanitizers' runtime, when the program was built with one (AddressSanitizer,
// UndefinedBehaviorSanitizer, ThreadSanitizer, LeakSanitizer), reached through its public
// interface by weak symbols: the runner itself need not be built with it. Each report of the
// runtime ends with its summary line; from route_sanitizer_reports() on, the report's text and
// summary go to a handler on the thread that reports, instead of to standard error.

#include <string_view>

namespace runner::platform {

// Whether a sanitizer runtime is in the program.
bool sanitizer_runtime_present();

// Called on the reporting thread with the summary line ("SUMMARY: AddressSanitizer:
// heap-buffer-overflow file.cpp:12 in f") and the whole report before it; the runtime may end the
// process once it returns (an error it does not recover from).
using SanitizerReportHandler = void (*)(std::string_view summary, std::string_view report);

// From here on, the reports go to the handler (once per report, from the thread that reports).
// Does nothing without a runtime.
void route_sanitizer_reports(SanitizerReportHandler handler);

// LeakSanitizer: checks for leaks now, reporting them as any other error; true when it found
// some. False without LeakSanitizer.
bool check_for_leaks();

}  // namespace runner::platform

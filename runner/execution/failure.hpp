#pragma once
// Failure notices, behind raise_failure (dorvane/failure.hpp): the notice of a raised failure
// or of an exception, written into the thread's capture buffer when one is installed, else to
// standard error, under one process-wide lock; the notice of a termination, and the terminate
// handler that writes out the dying thread's capture first.
//
// The first notice of the process is followed by a note on how to get a backtrace; when
// DORVANE_BACKTRACE is set to anything but "0", every notice is followed by a backtrace instead.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dorvane/failure.hpp"
#include "runner/base/public_api.hpp"
#include "runner/platform/platform.hpp"
#include "runner/system/environment.hpp"

namespace runner {

// Writes the failure notice for the calling thread without throwing: the line feed, "thread '{}'
// ({}) panicked at {}:{}:{}:", the message, then the backtrace note after the process's first
// failure (or a backtrace when DORVANE_BACKTRACE enables them). Errors writing standard error
// are dropped: there is nowhere left to report them.
void write_failure_notice(std::string_view message, std::string_view file, std::uint32_t line,
                          std::uint32_t column);

// Writes the notice of a failure that ends the process, whose location is not known, to
// standard error: "\nthread '{}' ({}) terminated:\n{}\n", then the note or backtrace as above.
// The caller holds the stream lock (lock_streams()) when nothing may come in between.
void write_termination_notice(std::string_view description);

// The name failure notices give the calling thread: the name set for it, "main" for the process's
// main thread, "<unnamed>" otherwise.
std::string current_thread_name();
void set_current_thread_name(std::string name);
// The same without a copy: the text must outlive the name's use (a test's name in its table).
void set_current_thread_name_view(std::string_view name);
// Forgets the name set for the calling thread; a thread that set one clears it before it ends.
void clear_current_thread_name();

// The readable form of a name the compiler mangled (a type's, a function's), or the name itself
// when it cannot be demangled.
std::string demangle(const char* name);

// Thrown by a test that skips itself (DORVANE_SKIP): it ends the test, which is reported as
// ignored with the message. Like Failure, it is no std::exception.
class SkipRequest {
 public:
  explicit SkipRequest(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }

 private:
  std::string message_;
};

// What an exception that ended a test carried. text is set for a Failure (its message), a
// std::exception (what()), a std::string and a C string; type_name always names the type.
struct RaisedValue {
  bool is_failure = false;  // a Failure, whose notice raise_failure has already written
  bool is_skip = false;     // a SkipRequest, whose message is the text
  std::optional<std::string> text;
  std::string type_name;
};

// Inspects the exception being handled. Call it only inside a catch block.
RaisedValue current_raised_value();

// The message of a notice for a raised value: "exception of type {type}", then ": {text}"
// when the value is a text.
std::string describe_raised_value(const RaisedValue& value);

// Makes std::terminate write out the terminating thread's captured output first (see
// write_out_capture_before_termination), then abort the process.
void install_terminate_handler();

// In a worker whose parent reports crashes: the terminate handler then writes the termination
// notice where the thread's other notices go (its capture buffer when it has one) and leaves the
// buffer's bytes to the parent.
void set_crash_contained();
// Whether set_crash_contained was called: the process is a worker whose parent reports crashes.
bool crash_is_contained();

// The lines of a backtrace's frames, as a notice's backtrace shows them below "stack
// backtrace:".
std::string stack_frames_text(const std::vector<platform::StackFrame>& frames);

// The note line that follows the process's first notice when backtraces are off.
std::string_view backtrace_note();
// Makes the next notice go without the backtrace note, as after an earlier one (a worker that
// follows one whose notice had it).
void set_failure_notice_written();
// Whether this process has written a failure notice (and with it the note, when backtraces are
// off), or was told so.
bool failure_notice_written();

// What the terminate handler does before it aborts, while holding both streams: uninstalls the
// calling thread's capture buffer, writes its bytes to standard output and flushes it, then writes
// the termination notice with the description to standard error. Write errors are dropped.
void write_out_capture_before_termination(std::string_view description);

// For the runner's own tests: forgets that a failure was raised, so that the next notice is the
// process's first again, and decides from DORVANE_BACKTRACE in env whether backtraces follow.
void reset_failure_notices_for_testing(const EnvLookup& env = process_env);

}  // namespace runner

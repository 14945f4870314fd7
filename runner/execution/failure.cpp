#include "runner/execution/failure.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <memory>
#include <typeinfo>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/platform/platform.hpp"
#include "runner/system/std_streams.hpp"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#define DORVANE_HAVE_CXXABI 1
#endif

namespace runner {

std::string demangle(const char* name) {
#ifdef DORVANE_HAVE_CXXABI
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  if (status == 0 && demangled) {
    return demangled.get();
  }
#endif
  return name;
}

namespace {

constexpr std::string_view kBacktraceNote =
    "note: set the environment variable DORVANE_BACKTRACE=1 to display a backtrace\n";

// A notice up to this size is assembled and written in one piece, so that nothing written to the
// same capture buffer by another thread of the test lands inside it.
constexpr std::size_t kAssembledNoticeSize = 512;

// What the notices of the process have done so far. Read and written only under the stream
// lock, which is the process-wide notice lock; trivially destructible, so test threads that
// outlive the end of the run never see it destroyed.
struct NoticeState {
  bool failure_seen = false;
  bool backtraces_decided = false;
  bool backtraces = false;
};
constinit NoticeState notice_state;

// Set in a worker whose parent reports a crash: the terminate handler leaves the capture buffer
// in place, so the notice joins the output the parent already has.
constinit std::atomic<bool> crash_contained{false};

bool backtraces_enabled(const EnvLookup& env) {
  const auto value = env("DORVANE_BACKTRACE");
  return value.has_value() && *value != "0";
}

// A plain pointer for the same reason as the capture buffer's: a thread-local object with a
// destructor is unsafe under MinGW-w64's emulated thread-local storage. Test threads clear
// their name before they end.
thread_local std::string* thread_name = nullptr;
// A name set as a view of text that outlives its use; allocates nothing.
thread_local const char* thread_name_data = nullptr;
thread_local std::size_t thread_name_size = 0;

std::string hex(std::uintptr_t value) {
  static constexpr std::string_view digits = "0123456789abcdef";
  std::string text;
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return "0x" + text;
}

}  // namespace

// One line per frame, innermost first: "  N: function" and "        at file:line" below it when
// the source is known; a frame without a known function shows its module and offset instead.
std::string stack_frames_text(const std::vector<platform::StackFrame>& frames) {
  if (frames.empty()) {
    return "  <not available on this platform>\n";
  }
  std::string text;
  std::size_t number = 0;
  for (const platform::StackFrame& frame : frames) {
    text += "  " + std::to_string(number++) + ": ";
    if (!frame.function.empty()) {
      text += demangle(frame.function.c_str());
    } else if (!frame.module.empty()) {
      text += frame.module + "(+" + hex(frame.offset) + ")";
    } else {
      text += hex(frame.address);
    }
    text += '\n';
    if (!frame.file.empty()) {
      text += "        at " + frame.file + ":" + std::to_string(frame.line) + "\n";
    }
  }
  return text;
}

namespace {

std::string backtrace_text() {
  // This function's own frame is left out.
  return "stack backtrace:\n" + stack_frames_text(platform::stack_backtrace(1, 64));
}

// Writes a notice made of pieces, then the backtrace note or the backtrace, into the calling
// thread's capture buffer or to standard error. The caller holds the stream lock.
void emit_notice(std::initializer_list<std::string_view> pieces) {
  NoticeState& state = notice_state;
  if (!state.backtraces_decided) {
    state.backtraces = backtraces_enabled(process_env);
    state.backtraces_decided = true;
  }
  const bool with_note = !state.backtraces && !state.failure_seen;
  state.failure_seen = true;

  const CaptureHandle buffer = current_capture();
  const auto write = [&buffer](std::string_view bytes) {
    if (buffer) {
      buffer->append(bytes);
    } else {
      (void)stream_write(StdStream::err, bytes);
    }
  };

  std::size_t total = with_note ? kBacktraceNote.size() : 0;
  for (const std::string_view piece : pieces) {
    total += piece.size();
  }
  if (total <= kAssembledNoticeSize) {
    std::array<char, kAssembledNoticeSize> assembled;
    char* end = assembled.data();
    for (const std::string_view piece : pieces) {
      end = std::copy(piece.begin(), piece.end(), end);
    }
    if (with_note) {
      end = std::copy(kBacktraceNote.begin(), kBacktraceNote.end(), end);
    }
    write(std::string_view(assembled.data(), static_cast<std::size_t>(end - assembled.data())));
  } else {
    for (const std::string_view piece : pieces) {
      write(piece);
    }
    if (with_note) {
      write(kBacktraceNote);
    }
  }
  if (state.backtraces) {
    write(backtrace_text());
  }
}

// The compiler names source files with forward slashes; a notice shows the host's own path
// syntax, as the descriptors' source files do.
std::string host_path(std::string_view file) {
  std::string path;
  for (const char c : file) {
    if (c == '/') {
      path += platform::path_separator();
    } else {
      path += c;
    }
  }
  return path;
}

[[noreturn]] void terminate_after_writing_capture() noexcept {
  const std::string description = std::current_exception()
                                      ? describe_raised_value(current_raised_value())
                                      : std::string("terminate called without an active exception");
  if (crash_contained.load()) {
    write_termination_notice(description);
  } else {
    write_out_capture_before_termination(description);
  }
  std::abort();
}

}  // namespace

void write_failure_notice(std::string_view message, std::string_view file, std::uint32_t line,
                          std::uint32_t column) {
  const std::string name = current_thread_name();
  const std::string path = host_path(file);
  const std::string id = std::to_string(platform::current_thread_id());
  const std::string line_text = std::to_string(line);
  const std::string column_text = std::to_string(column);
  const auto lock = lock_streams();
  emit_notice({"\nthread '", name, "' (", id, ") panicked at ", path, ":", line_text, ":",
               column_text, ":\n", message, "\n"});
}

void write_termination_notice(std::string_view description) {
  const std::string name = current_thread_name();
  const std::string id = std::to_string(platform::current_thread_id());
  const auto lock = lock_streams();
  emit_notice({"\nthread '", name, "' (", id, ") terminated:\n", description, "\n"});
}

}  // namespace runner

void dorvane::raise_failure(std::string message, SourceLocation location) {
  using namespace runner;
  write_failure_notice(message, location.file_name(), location.line(), location.column());
  throw Failure(std::move(message));
}

namespace runner {

std::string current_thread_name() {
  if (thread_name != nullptr) {
    return *thread_name;
  }
  if (thread_name_data != nullptr) {
    return std::string(thread_name_data, thread_name_size);
  }
  return platform::is_main_thread() ? "main" : "<unnamed>";
}

void set_current_thread_name(std::string name) {
  delete thread_name;
  thread_name_data = nullptr;
  thread_name = new std::string(std::move(name));
}

void set_current_thread_name_view(std::string_view name) {
  delete thread_name;
  thread_name = nullptr;
  thread_name_data = name.data();
  thread_name_size = name.size();
}

void clear_current_thread_name() {
  delete thread_name;
  thread_name = nullptr;
  thread_name_data = nullptr;
  thread_name_size = 0;
}

RaisedValue current_raised_value() {
  RaisedValue value;
  const std::exception_ptr current = std::current_exception();
  if (!current) {
    return value;
  }
#ifdef DORVANE_HAVE_CXXABI
  if (const std::type_info* type = abi::__cxa_current_exception_type()) {
    value.type_name = demangle(type->name());
  }
#endif
  try {
    std::rethrow_exception(current);
  } catch (const Failure& failure) {
    value.is_failure = true;
    value.text = failure.message();
  } catch (const SkipRequest& skip) {
    value.is_skip = true;
    value.text = skip.message();
  } catch (const std::exception& exception) {
    // what() may return null; the value then carries no text.
    if (const char* what = exception.what()) {
      value.text = what;
    }
  } catch (const std::string& text) {
    value.text = text;
    value.type_name = "std::string";
  } catch (const char* text) {
    if (text != nullptr) {
      value.text = text;
    }
    value.type_name = "const char*";
  } catch (...) {
  }
  if (value.type_name.empty()) {
    value.type_name = "<unknown type>";
  }
  return value;
}

std::string describe_raised_value(const RaisedValue& value) {
  std::string description = "exception of type " + value.type_name;
  if (value.text) {
    description += ": " + *value.text;
  }
  return description;
}

void reset_failure_notices_for_testing(const EnvLookup& env) {
  const auto lock = lock_streams();
  notice_state.failure_seen = false;
  notice_state.backtraces = backtraces_enabled(env);
  notice_state.backtraces_decided = true;
}

void install_terminate_handler() {
  std::set_terminate(&terminate_after_writing_capture);
}

void set_crash_contained() {
  crash_contained.store(true);
}

bool crash_is_contained() {
  return crash_contained.load();
}

std::string_view backtrace_note() {
  return kBacktraceNote;
}

void set_failure_notice_written() {
  const auto lock = lock_streams();
  notice_state.failure_seen = true;
}

bool failure_notice_written() {
  const auto lock = lock_streams();
  return notice_state.failure_seen;
}

void write_out_capture_before_termination(std::string_view description) {
  const auto streams = lock_streams();
  if (const CaptureHandle buffer = install_capture(nullptr)) {
    (void)stream_write(StdStream::out, buffer->contents());
  }
  (void)stream_flush(StdStream::out);
  write_termination_notice(description);
}

}  // namespace runner

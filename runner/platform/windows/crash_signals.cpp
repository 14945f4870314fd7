// Crash reports on Windows: a vectored handler (stack overflow) and an unhandled-exception filter
// (every other exception that ends the worker) that write the crash record, the threads' crash
// tags, and the names of signals and exception codes.
#include "runner/platform/windows/host.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "runner/platform/thread_stacks.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/platform/worker_record.hpp"

namespace runner::platform {
namespace {

std::atomic<HANDLE> crash_handle{nullptr};
std::atomic<bool> crash_reported{false};
// The tag lives in a native thread-local slot: MinGW-w64's emulated thread-local storage may
// allocate on first use, which a handler of a stack overflow cannot afford.
DWORD tag_slot = TLS_OUT_OF_INDEXES;

std::uint64_t current_tag() {
  if (tag_slot == TLS_OUT_OF_INDEXES) {
    return 0;
  }
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(::TlsGetValue(tag_slot)));
}

// Writes the record of the process's first crash; false when one was written already.
bool write_record(CrashRecord::Kind kind, std::uint32_t code, bool overflow) {
  if (crash_reported.exchange(true)) {
    return false;
  }
  const HANDLE handle = crash_handle.load();
  if (handle == nullptr) {
    return true;
  }
  CrashRecord crash;
  crash.kind = kind;
  crash.tag = current_tag();
  crash.thread_id = ::GetCurrentThreadId();
  crash.code = code;
  crash.stack_overflow = overflow;
  unsigned char record[crash_record_size] = {};
  encode_crash_record(crash, record);
  DWORD written = 0;
  ::WriteFile(handle, record, sizeof(record), &written, nullptr);
  return true;
}

[[noreturn]] void end_with(DWORD code) {
  ::TerminateProcess(::GetCurrentProcess(), code);
  for (;;) {
    ::Sleep(INFINITE);
  }
}

// A stack overflow is seen first here: no frame can handle it, and the filter below might not
// get the stack it needs.
LONG WINAPI on_first_chance(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (code != EXCEPTION_STACK_OVERFLOW) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  if (!write_record(CrashRecord::Kind::exception, code, true)) {
    for (;;) {
      ::Sleep(INFINITE);
    }
  }
  end_with(code);
}

// Every exception that reaches this filter would end the process, whatever its code: it is
// recorded and the process ends here, so neither an error dialog nor a debugger (Wine's writes a
// register dump to standard output) ever gets it.
LONG WINAPI on_unhandled(EXCEPTION_POINTERS* info) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (!write_record(CrashRecord::Kind::exception, code, code == EXCEPTION_STACK_OVERFLOW)) {
    for (;;) {
      ::Sleep(INFINITE);
    }
  }
  end_with(code);
}

void on_abort(int signal) {
  // abort() goes on to end the process with status 3 once the handler returns.
  if (!write_record(CrashRecord::Kind::signal, static_cast<std::uint32_t>(signal), false)) {
    for (;;) {
      ::Sleep(INFINITE);
    }
  }
}

void on_exit() {
  (void)write_record(CrashRecord::Kind::exit, 0, false);
}

}  // namespace

void arm_crash_reports(const File& crashes) {
  const auto* pipe = dynamic_cast<const PipeFile*>(&crashes);
  if (pipe == nullptr) {
    return;
  }
  tag_slot = ::TlsAlloc();
  crash_handle.store(pipe->handle());
  ULONG guarantee = 64 * 1024;
  ::SetThreadStackGuarantee(&guarantee);
  // No dialog boxes: a crash ends the worker at once.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  ::AddVectoredExceptionHandler(1, &on_first_chance);
  ::SetUnhandledExceptionFilter(&on_unhandled);
  std::signal(SIGABRT, &on_abort);
  std::atexit(&on_exit);
#ifdef _GLIBCXX_HAVE_AT_QUICK_EXIT
  std::at_quick_exit(&on_exit);
#endif
}

void disarm_crash_reports() {
  crash_handle.store(nullptr);
}
void set_thread_crash_tag(std::uint64_t tag) {
  if (tag_slot != TLS_OUT_OF_INDEXES) {
    ::TlsSetValue(tag_slot, reinterpret_cast<void*>(static_cast<std::uintptr_t>(tag)));
  }
}

std::uint64_t thread_crash_tag() {
  return current_tag();
}

ThreadCrashScope::ThreadCrashScope() {
  if (crash_handle.load(std::memory_order_relaxed) == nullptr) {
    return;
  }
  // Room for the handler of a stack overflow on the thread's own stack.
  ULONG guarantee = 64 * 1024;
  ::SetThreadStackGuarantee(&guarantee);
}

ThreadCrashScope::~ThreadCrashScope() = default;

std::optional<std::string_view> signal_name(std::uint32_t signal) {
  switch (signal) {
    case SIGABRT:
      return "SIGABRT";
    case SIGSEGV:
      return "SIGSEGV";
    case SIGFPE:
      return "SIGFPE";
    case SIGILL:
      return "SIGILL";
    default:
      return std::nullopt;
  }
}

bool is_exception_code(std::uint32_t code) {
  return code >= 0xC0000000u;
}

std::optional<std::string_view> exception_name(std::uint32_t code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
      return "access violation";
    case EXCEPTION_STACK_OVERFLOW:
      return "stack overflow";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return "integer division by zero";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
      return "illegal instruction";
    case EXCEPTION_PRIV_INSTRUCTION:
      return "privileged instruction";
    case EXCEPTION_IN_PAGE_ERROR:
      return "in-page error";
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "array bounds exceeded";
    case EXCEPTION_DATATYPE_MISALIGNMENT:
      return "datatype misalignment";
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
      return "floating-point division by zero";
    case EXCEPTION_FLT_INVALID_OPERATION:
      return "floating-point invalid operation";
    case EXCEPTION_INT_OVERFLOW:
      return "integer overflow";
    case 0xC0000409:
      return "stack buffer overrun";
    default:
      return std::nullopt;
  }
}
}  // namespace runner::platform

// Worker processes and crash reports on Windows: CreateProcessW of this executable with inherited
// pipe handles, the exit code of the process, and a vectored handler (stack overflow) and an
// unhandled-exception filter (every other exception that ends it) that write the crash record.
#include "runner/platform/windows/windows_host.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "runner/platform/thread_stacks.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/platform/worker_record.hpp"

namespace runner::platform {
namespace {

class PipeFile final : public File {
 public:
  explicit PipeFile(HANDLE handle) : handle_(handle) {}
  ~PipeFile() override { ::CloseHandle(handle_); }
  PipeFile(const PipeFile&) = delete;
  PipeFile& operator=(const PipeFile&) = delete;

  IoResult<void> write_all(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      if (!::WriteFile(handle_, bytes.data(), chunk, &written, nullptr)) {
        return last_error();
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

  IoResult<std::size_t> read(char* buffer, std::size_t size) override {
    DWORD got = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle_, buffer, chunk, &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) {
        return std::size_t{0};
      }
      return windows_error(error);
    }
    return static_cast<std::size_t>(got);
  }

  HANDLE handle() const { return handle_; }

 private:
  HANDLE handle_;
};

// The job of the worker that runs now, which an interrupt ends.
std::atomic<HANDLE> current_job{nullptr};
std::atomic<int> interrupt_signal{0};

class WindowsChild final : public ChildProcess {
 public:
  // The job (may be null) holds the worker and every process it starts; closing its last handle
  // ends them all, also when this process dies.
  WindowsChild(HANDLE process, HANDLE job) : process_(process), job_(job) {
    if (job_ != nullptr) {
      current_job.store(job_);
    }
  }
  ~WindowsChild() override {
    if (!reaped_) {
      end();
      ::WaitForSingleObject(process_, INFINITE);
    }
    if (job_ != nullptr) {
      HANDLE expected = job_;
      current_job.compare_exchange_strong(expected, nullptr);
      ::CloseHandle(job_);
    }
    ::CloseHandle(process_);
  }
  WindowsChild(const WindowsChild&) = delete;
  WindowsChild& operator=(const WindowsChild&) = delete;

  IoResult<ProcessEnd> wait() override {
    if (::WaitForSingleObject(process_, INFINITE) == WAIT_FAILED) {
      return last_error();
    }
    DWORD code = 0;
    if (!::GetExitCodeProcess(process_, &code)) {
      return last_error();
    }
    reaped_ = true;
    if (job_ != nullptr) {
      ::TerminateJobObject(job_, 1);  // what its tests left running
    }
    return ProcessEnd{ProcessEnd::Kind::exited, code};
  }

  void kill() override {
    if (!reaped_) {
      end();
    }
  }

  void forget() override { reaped_ = true; }

 private:
  void end() {
    if (job_ != nullptr) {
      ::TerminateJobObject(job_, 1);
    }
    ::TerminateProcess(process_, 1);
  }

  HANDLE process_;
  HANDLE job_;
  bool reaped_ = false;
};

// A job that ends its processes when its last handle closes, or null where none can be made.
HANDLE make_kill_on_close_job() {
  HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) {
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits))) {
    ::CloseHandle(job);
    return nullptr;
  }
  return job;
}

BOOL WINAPI on_console_event(DWORD event) {
  int signal = 0;
  switch (event) {
    case CTRL_C_EVENT:
      signal = SIGINT;
      break;
    case CTRL_BREAK_EVENT:
      signal = SIGBREAK;
      break;
    case CTRL_CLOSE_EVENT:
      signal = SIGTERM;
      break;
    default:
      return FALSE;
  }
  if (const HANDLE job = current_job.load()) {
    ::TerminateJobObject(job, 1);
  }
  int expected = 0;
  if (!interrupt_signal.compare_exchange_strong(expected, signal)) {
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(128 + signal));
  }
  return TRUE;
}

// One argument as CommandLineToArgvW reads it back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// ---- crash reports -----------------------------------------------------------------------------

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

std::optional<HANDLE> parse_handle(std::string_view text) {
  if (text.empty() || text.size() > 20) {
    return std::nullopt;
  }
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') {
      return std::nullopt;
    }
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}

}  // namespace

IoResult<StartedWorker> start_worker(const std::vector<std::string>& arguments,
                                     std::string_view variable, bool) {
  SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE ends[3][2] = {};  // [pipe][0 read, 1 write]
  for (auto& pipe : ends) {
    if (!::CreatePipe(&pipe[0], &pipe[1], &inherited, 0)) {
      const std::error_code error = last_error();
      for (auto& made : ends) {
        for (HANDLE handle : made) {
          if (handle != nullptr) {
            ::CloseHandle(handle);
          }
        }
      }
      return error;
    }
  }
  // The parent's ends stay here; the worker's ends are inherited.
  const HANDLE parent_ends[3] = {ends[0][1], ends[1][0], ends[2][0]};
  const HANDLE child_ends[3] = {ends[0][0], ends[1][1], ends[2][1]};
  for (const HANDLE handle : parent_ends) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, 0);
  }

  std::wstring module(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
    if (length < module.size()) {
      module.resize(length);
      break;
    }
    module.resize(module.size() * 2);
  }
  std::wstring line;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) {
      line += L' ';
    }
    append_quoted(line, widen(arguments[i]));
  }
  if (arguments.empty()) {
    append_quoted(line, module);
  }

  std::string value;
  for (std::size_t i = 0; i < 3; ++i) {
    value +=
        (i > 0 ? "," : "") +
        std::to_string(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(child_ends[i])));
  }
  const std::wstring name = widen(variable);
  ::SetEnvironmentVariableW(name.c_str(), widen(value).c_str());

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  // Started suspended, so that it is in its job before it can start anything; in a process
  // group of its own, so that Ctrl-C reaches only the parent, which decides.
  const BOOL created = ::CreateProcessW(module.c_str(), line.data(), nullptr, nullptr, TRUE,
                                        CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr,
                                        nullptr, &startup, &info);
  const std::error_code error = created ? std::error_code() : last_error();
  ::SetEnvironmentVariableW(name.c_str(), nullptr);
  for (const HANDLE handle : child_ends) {
    ::CloseHandle(handle);
  }
  if (!created) {
    for (const HANDLE handle : parent_ends) {
      ::CloseHandle(handle);
    }
    return error;
  }
  HANDLE job = make_kill_on_close_job();
  if (job != nullptr && !::AssignProcessToJobObject(job, info.hProcess)) {
    ::CloseHandle(job);
    job = nullptr;
  }
  ::ResumeThread(info.hThread);
  ::CloseHandle(info.hThread);
  StartedWorker started;
  started.process = std::make_unique<WindowsChild>(info.hProcess, job);
  started.pipes.control = std::make_unique<PipeFile>(parent_ends[0]);
  started.pipes.events = std::make_unique<PipeFile>(parent_ends[1]);
  started.pipes.crashes = std::make_unique<PipeFile>(parent_ends[2]);
  return started;
}

bool can_fork_workers() {
  return false;
}

IoResult<StartedWorker> fork_worker(const std::function<void(WorkerPipes)>&) {
  return std::make_error_code(std::errc::function_not_supported);
}

std::optional<WorkerPipes> worker_pipes(std::string_view value) {
  const auto fields = split_worker_pipes(value);
  if (!fields) {
    return std::nullopt;
  }
  HANDLE handles[3];
  for (std::size_t i = 0; i < 3; ++i) {
    const auto handle = parse_handle((*fields)[i]);
    DWORD flags = 0;
    if (!handle || !::GetHandleInformation(*handle, &flags)) {
      return std::nullopt;
    }
    ::SetHandleInformation(*handle, HANDLE_FLAG_INHERIT, 0);
    handles[i] = *handle;
  }
  WorkerPipes pipes;
  pipes.control = std::make_unique<PipeFile>(handles[0]);
  pipes.events = std::make_unique<PipeFile>(handles[1]);
  pipes.crashes = std::make_unique<PipeFile>(handles[2]);
  return pipes;
}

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

void end_with_parent(const WorkerPipes&) {
  // The parent's job ends this process with it; a test cannot fork it.
}

void restore_standard_streams() {
  // A worker's streams are the parent's here.
}

bool in_forked_child() {
  return false;
}

WorkerWait wait_for_worker(const WorkerPipes& pipes, const ChildProcess&,
                           std::optional<Nanos> limit) {
  // An anonymous pipe cannot be waited on beside a process: the parent reads until its end.
  if (!limit) {
    return WorkerWait{true, false, false};
  }
  return WorkerWait{wait_readable(*pipes.events, *limit), false, false};
}

IoResult<std::size_t> read_ready(File& pipe, char* buffer, std::size_t size) {
  const auto* file = dynamic_cast<const PipeFile*>(&pipe);
  DWORD available = 0;
  if (file == nullptr) {
    // Another kind of file (the runner's own tests) is read as it is.
    auto got = pipe.read(buffer, size);
    if (got && *got == 0) {
      return std::make_error_code(std::errc::broken_pipe);
    }
    return got;
  }
  if (!::PeekNamedPipe(file->handle(), nullptr, 0, nullptr, &available, nullptr)) {
    return std::make_error_code(std::errc::broken_pipe);  // its end
  }
  if (available == 0) {
    return std::size_t{0};
  }
  return pipe.read(buffer, std::min<std::size_t>(size, available));
}

void arm_run_interrupts() {
  ::SetConsoleCtrlHandler(&on_console_event, TRUE);
}

std::optional<int> run_interrupt() {
  const int signal = interrupt_signal.load();
  if (signal == 0) {
    return std::nullopt;
  }
  return signal;
}

bool pause_while_quiet(const File&, Nanos) {
  // An anonymous pipe cannot be waited on alone: the parent reads the events at once.
  return false;
}

bool spin_until_readable(const File& file, Nanos limit) {
  const auto* pipe = dynamic_cast<const PipeFile*>(&file);
  if (pipe == nullptr) {
    return false;
  }
  const auto end = std::chrono::steady_clock::now() + limit;
  do {
    DWORD available = 0;
    if (!::PeekNamedPipe(pipe->handle(), nullptr, 0, nullptr, &available, nullptr) ||
        available != 0) {
      return true;  // bytes, or a closed pipe: a read returns at once
    }
    ::SwitchToThread();  // the worker may be waiting for this processor
  } while (std::chrono::steady_clock::now() < end);
  return false;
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

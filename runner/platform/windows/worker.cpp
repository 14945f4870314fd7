// Worker processes on Windows: CreateProcessW of this executable with inherited pipe handles, the
// job that ends it with the parent, the exit code of the process, and the waits for its events.
// The console events that interrupt a run are in signals.cpp, the crash reports in
// crash_signals.cpp.
#include "runner/platform/windows/host.hpp"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "runner/platform/thread_stacks.hpp"
#include "runner/platform/worker_process.hpp"
#include "runner/platform/worker_record.hpp"

namespace runner::platform {

std::atomic<HANDLE> current_job{nullptr};

namespace {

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
  std::shared_ptr<SharedMemory> region = make_output_region();
  if (region != nullptr) {
    value += ";" + region->handle_text();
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
  if (region != nullptr) {
    // The next worker has a region of its own.
    ::SetHandleInformation(reinterpret_cast<HANDLE>(region->handle()), HANDLE_FLAG_INHERIT, 0);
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
  started.pipes.region = std::move(region);
  return started;
}

bool can_fork_workers() {
  return false;
}

// A worker started anew has its parent's processors from the start.
void take_parent_processors() {}

IoResult<StartedWorker> fork_worker(const std::function<void(WorkerPipes)>&) {
  return std::make_error_code(std::errc::function_not_supported);
}

std::optional<WorkerPipes> worker_pipes(std::string_view value) {
  const std::string_view region = take_region_field(value);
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
  pipes.region = open_output_region(region);
  return pipes;
}

void restore_standard_streams() {
  // A worker's streams are the parent's here.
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

}  // namespace runner::platform

// Threads with a name and a stack size, thread ids and the processor count.
#include "runner/platform/windows/host.hpp"

#include <pthread.h>

#include <algorithm>
#include <thread>

namespace runner::platform {

namespace {

const DWORD main_thread_id = ::GetCurrentThreadId();

}  // namespace

// ---- threads and processors ----------------------------------------------------------------

std::uint64_t current_thread_id() {
  return ::GetCurrentThreadId();
}

bool is_main_thread() {
  return ::GetCurrentThreadId() == main_thread_id;
}

std::size_t processor_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) &&
      process_mask != 0) {
    std::size_t count = 0;
    for (DWORD_PTR mask = process_mask; mask != 0; mask &= mask - 1) {
      ++count;
    }
    return count;
  }
  const DWORD count = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
  return count > 0 ? count : std::thread::hardware_concurrency();
}

namespace {

// Threads go through the toolchain's POSIX thread layer, the same one std::thread uses, so that
// thread-local data is set up and torn down as for every other thread of the process.
class WindowsThread final : public Thread {
 public:
  explicit WindowsThread(pthread_t id) : id_(id) {}
  ~WindowsThread() override {
    if (!finished_) {
      ::pthread_detach(id_);
    }
  }
  WindowsThread(const WindowsThread&) = delete;
  WindowsThread& operator=(const WindowsThread&) = delete;

  void join() override {
    if (!finished_) {
      ::pthread_join(id_, nullptr);
      finished_ = true;
    }
  }
  void detach() override {
    if (!finished_) {
      ::pthread_detach(id_);
      finished_ = true;
    }
  }

 private:
  pthread_t id_;
  bool finished_ = false;
};

struct ThreadStart {
  std::string name;
  std::function<void()> body;
};

using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);

void name_current_thread(const std::string& name) {
  // Present from Windows 10 version 1607 on; looked up, so that older systems still run. The
  // system keeps the whole name.
  static const auto set_description =
      reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void*>(
          ::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) {
    const std::wstring wide = widen(name);
    set_description(::GetCurrentThread(), wide.c_str());
  }
}

void* thread_main(void* raw) {
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  name_current_thread(start->name);
  start->body();
  return nullptr;
}

// The system reserves stacks in steps of its allocation granularity, 64 KiB.
constexpr std::size_t kMinStackSize = 64 * 1024;

}  // namespace

IoResult<std::unique_ptr<Thread>> start_thread(const std::string& name, std::size_t stack_size,
                                               std::function<void()> body) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return std::error_code(rc, std::generic_category());
  }
  if (int rc = ::pthread_attr_setstacksize(&attr, std::max(stack_size, kMinStackSize)); rc != 0) {
    ::pthread_attr_destroy(&attr);
    return std::error_code(rc, std::generic_category());
  }
  auto start = std::make_unique<ThreadStart>(ThreadStart{name, std::move(body)});
  pthread_t id;
  // The thread layer reports failures as errno values: a thread limit is EAGAIN.
  const int rc = ::pthread_create(&id, &attr, &thread_main, start.get());
  ::pthread_attr_destroy(&attr);
  if (rc != 0) {
    return std::error_code(rc, std::generic_category());
  }
  start.release();  // owned by the new thread now
  return std::unique_ptr<Thread>(std::make_unique<WindowsThread>(id));
}

bool is_would_block(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again;
}

}  // namespace runner::platform

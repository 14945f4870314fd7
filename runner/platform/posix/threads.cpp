// Threads on the POSIX host: named threads with a stack size, thread ids, the processor count.
//
// Starting a thread is most of what a trivial test costs, so start_thread does two things beyond
// pthread_create. It runs threads on stacks it maps itself and keeps after a join, so that the
// next thread of the same size starts on memory that is already there. And on Linux, when no other
// thread it started is running (one test at a time), it starts the thread on the starting
// thread's own processor, where the scheduler wakes it without moving it, and has the thread widen
// its affinity to its starter's before it runs its body, so that it ends up with exactly the
// processors a plain pthread_create would have given it.

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "runner/platform/platform.hpp"
#include "runner/platform/posix/host.hpp"
#include "runner/platform/posix/system.hpp"

namespace runner::platform {

std::uint64_t current_thread_id() {
  return static_cast<std::uint64_t>(system_thread_id());
}

bool is_main_thread() {
  return system_thread_id() == ::getpid();
}

std::size_t processor_count() {
#ifdef __linux__
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) {
      return static_cast<std::size_t>(count);
    }
  }
#endif
  return std::thread::hardware_concurrency();
}

namespace {

std::size_t page_size() {
  static const std::size_t size = [] {
    const long page = ::sysconf(_SC_PAGESIZE);
    return page > 0 ? static_cast<std::size_t>(page) : std::size_t{4096};
  }();
  return size;
}

// A stack mapped by the runner: size usable bytes above a guard page at base.
struct Stack {
  char* base = nullptr;
  std::size_t size = 0;

  char* usable() const { return base + page_size(); }
  std::size_t mapped() const { return size + page_size(); }
};

// Stacks of joined threads, ready for the next thread of the same size. A thread that is detached
// keeps its stack to the end of the process: nobody can tell when it has left it.
class StackPool {
 public:
  // A stack of size usable bytes, from the pool or newly mapped; nothing when no memory could be
  // mapped (the caller then lets the system allocate one).
  std::optional<Stack> take(std::size_t size) {
    {
      std::lock_guard lock(mutex_);
      for (auto it = free_.begin(); it != free_.end(); ++it) {
        if (it->size == size) {
          const Stack found = *it;
          free_.erase(it);
          return found;
        }
      }
    }
    Stack stack;
    stack.size = size;
    void* mapped = ::mmap(nullptr, stack.mapped(), PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (mapped == MAP_FAILED) {
      return std::nullopt;
    }
    stack.base = static_cast<char*>(mapped);
    if (::mprotect(stack.base, page_size(), PROT_NONE) != 0) {
      ::munmap(mapped, stack.mapped());
      return std::nullopt;
    }
    return stack;
  }

  // Keeps the stack of a thread that has ended for reuse, or unmaps it when enough are kept.
  void give_back(const Stack& stack) {
    {
      std::lock_guard lock(mutex_);
      if (free_.size() < kept_stacks) {
        free_.push_back(stack);
        return;
      }
    }
    ::munmap(stack.base, stack.mapped());
  }

 private:
  static constexpr std::size_t kept_stacks = 64;
  std::mutex mutex_;
  std::vector<Stack> free_;
};

StackPool& stack_pool() {
  // Never destroyed: threads may still be started or joined while the process ends.
  static auto* pool = new StackPool;
  return *pool;
}

// What a thread shares with its handle. It is freed by whichever of the two lets go last; for a
// joined thread that is the joining thread, so the new thread itself allocates and frees nothing
// on the way in or out.
struct ThreadRecord {
  std::function<void()> body;
  char name[16] = {};  // the kernel keeps at most 15 bytes of a thread's name
  std::optional<Stack> stack;
#ifdef __linux__
  bool widen = false;
  cpu_set_t affinity{};  // the starting thread's processors, for the thread to widen to
#endif
  std::atomic<int> owners{2};
  ThreadEndRelease after_end;  // set by the thread itself, read after its end
};

// Threads started here that have not ended yet.
std::atomic<int> live_threads{0};

// The record of the thread start_thread started on the calling thread, while its body runs.
constinit thread_local ThreadRecord* current_record = nullptr;

// Who lets go of a record: the thread itself on its way out, its joiner after the join, or its
// owner detaching it.
enum class Owner { thread, joiner, detacher };

void let_go(ThreadRecord* record, Owner owner) {
  if (record->owners.fetch_sub(1, std::memory_order_acq_rel) != 1) {
    return;
  }
  // The thread has ended (joined), or is ending on this very thread. A detacher that lets go
  // last may run while the thread is still on its way out: what it handed over stays.
  if (record->after_end.release != nullptr && owner != Owner::detacher) {
    record->after_end.release(record->after_end.memory, owner == Owner::thread);
  }
  delete record;
}

class PosixThread final : public Thread {
 public:
  PosixThread(pthread_t id, ThreadRecord* record) : id_(id), record_(record) {}
  ~PosixThread() override { detach(); }
  PosixThread(const PosixThread&) = delete;
  PosixThread& operator=(const PosixThread&) = delete;

  void join() override {
    if (record_ == nullptr) {
      return;
    }
    ::pthread_join(id_, nullptr);
    // The thread has ended, so its stack is free.
    if (record_->stack) {
      stack_pool().give_back(*record_->stack);
    }
    let_go(record_, Owner::joiner);
    record_ = nullptr;
  }

  void detach() override {
    if (record_ == nullptr) {
      return;
    }
    ::pthread_detach(id_);
    let_go(record_, Owner::detacher);
    record_ = nullptr;
  }

 private:
  pthread_t id_;
  ThreadRecord* record_;
};

void* thread_main(void* raw) {
  ThreadRecord* record = static_cast<ThreadRecord*>(raw);
#ifdef __linux__
  if (record->widen) {
    // Failing leaves the thread on its starter's processor: slower, never wrong.
    (void)::pthread_setaffinity_np(::pthread_self(), sizeof(record->affinity), &record->affinity);
  }
#endif
  ::pthread_setname_np(::pthread_self(), record->name);
  current_record = record;
  record->body();
  current_record = nullptr;
  live_threads.fetch_sub(1, std::memory_order_relaxed);
  let_go(record, Owner::thread);
  return nullptr;
}

// Starts the thread on the calling thread's processor when the caller may run on several: the
// thread then widens its affinity to the caller's before its body runs. Only while no other thread
// started here runs: a starter that has one thread at a time waits for it, and the thread has the
// processor to itself; threads started side by side would pile up on the one processor until the
// kernel spreads them out, which for busy threads comes late.
void place_on_current_processor(pthread_attr_t& attr, ThreadRecord& record) {
#ifdef __linux__
  if (::pthread_getaffinity_np(::pthread_self(), sizeof(record.affinity), &record.affinity) != 0 ||
      CPU_COUNT(&record.affinity) < 2) {
    return;
  }
  const int cpu = ::sched_getcpu();
  if (cpu < 0 || cpu >= CPU_SETSIZE) {
    return;
  }
  const auto index = static_cast<std::size_t>(cpu);
  if (!CPU_ISSET(index, &record.affinity)) {
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(index, &one);
  record.widen = ::pthread_attr_setaffinity_np(&attr, sizeof(one), &one) == 0;
#else
  (void)attr;
  (void)record;
#endif
}

int create(pthread_t& id, std::size_t size, ThreadRecord& record, bool own_stack) {
  pthread_attr_t attr;
  if (int rc = ::pthread_attr_init(&attr); rc != 0) {
    return rc;
  }
  int rc = 0;
#ifdef __linux__
  record.widen = false;
#endif
  if (own_stack) {
    record.stack = stack_pool().take(size);
  }
  if (record.stack) {
    rc = ::pthread_attr_setstack(&attr, record.stack->usable(), size);
  } else {
    rc = ::pthread_attr_setstacksize(&attr, size);
  }
  if (rc == 0) {
    if (live_threads.fetch_add(1, std::memory_order_relaxed) == 0) {
      place_on_current_processor(attr, record);
    }
    rc = ::pthread_create(&id, &attr, &thread_main, &record);
    if (rc != 0) {
      live_threads.fetch_sub(1, std::memory_order_relaxed);
    }
  }
  ::pthread_attr_destroy(&attr);
  if (rc != 0 && record.stack) {
    stack_pool().give_back(*record.stack);
    record.stack.reset();
  }
  return rc;
}

}  // namespace

IoResult<std::unique_ptr<Thread>> start_thread(const std::string& name, std::size_t stack_size,
                                               std::function<void()> body) {
  std::size_t size = std::max(stack_size, static_cast<std::size_t>(PTHREAD_STACK_MIN));
  if (size % page_size() != 0) {
    // Rounded up to whole pages; a size too close to the top of the range is rounded down
    // instead of wrapping around to a tiny one.
    const std::size_t down = size - size % page_size();
    size = down > SIZE_MAX - page_size() ? down : down + page_size();
  }
  auto record = std::make_unique<ThreadRecord>();
  record->body = std::move(body);
  name.copy(record->name, sizeof(record->name) - 1);
  pthread_t id;
  int rc = create(id, size, *record, true);
  if (rc == EINVAL) {
    // A stack of the runner's own the system finds too small for the thread's data: let the
    // system size one.
    rc = create(id, size, *record, false);
  }
  if (rc != 0) {
    return last_os_error(rc);
  }
  return std::unique_ptr<Thread>(std::make_unique<PosixThread>(id, record.release()));
}

bool release_after_thread_end(ThreadEndRelease release) {
  ThreadRecord* record = current_record;
  if (record == nullptr || record->after_end.release != nullptr || release.release == nullptr) {
    return false;
  }
  record->after_end = release;
  return true;
}

bool is_would_block(const std::error_code& error) {
  return error == std::errc::resource_unavailable_try_again;
}

}  // namespace runner::platform

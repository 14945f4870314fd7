#pragma once
// What the POSIX platform files share. Included only by runner/platform/posix/.

#include <signal.h>
#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <string_view>
#include <vector>

#include "runner/platform/platform.hpp"

namespace runner::platform {

// Writes all of bytes to the descriptor, again after an interruption. Errors: the operating
// system's.
IoResult<void> write_descriptor(int descriptor, std::string_view bytes);

// A file, pipe end or other descriptor this process owns: closed with the object.
class DescriptorFile final : public File {
 public:
  explicit DescriptorFile(int descriptor) : descriptor_(descriptor) {}
  ~DescriptorFile() override;
  DescriptorFile(const DescriptorFile&) = delete;
  DescriptorFile& operator=(const DescriptorFile&) = delete;

  IoResult<void> write_all(std::string_view bytes) override;
  IoResult<std::size_t> read(char* buffer, std::size_t size) override;

  int descriptor() const { return descriptor_; }

 private:
  int descriptor_;
};

// A descriptor just opened, moved above the standard streams' 0 to 2 when it took one of them
// (they were closed), so that nothing printed to a standard stream lands in the file. Returns the
// descriptor, or -1 with errno set (the original is closed then).
int keep_off_standard_streams(int descriptor);

// Names the frames of raw addresses from backtrace(), innermost first, as stack_backtrace() does.
// Each is a return address, except the first when first_is_exact: the address of an interrupted
// instruction.
std::vector<StackFrame> describe_addresses(const std::vector<void*>& raw,
                                           bool first_is_exact = false);

// The signal that asks a thread for its stack, and a worker process for the stacks of its tests.
int stack_request_signal();

// In a process a test forked from its worker (async-signal-safe): no crash record is written
// from here on, and the fatal signals have their default actions again.
void forget_crash_reports();

// The process group of the worker that runs now (0: none), which the interrupt handlers end.
extern std::atomic<pid_t> worker_group;

// Ends a worker's process group, and the worker itself should it have left the group.
void end_group(pid_t pid);

// The signals that interrupt a run.
inline constexpr int kInterruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What a thread hands over for after its end: memory it goes on using until it has ended.
// release is called once, with on_own_thread true when the thread itself lets the memory go on its
// way out (it was detached), false when its joiner does after the join. A thread that was
// detached after its end keeps the memory for the rest of the process.
struct ThreadEndRelease {
  void (*release)(void* memory, bool on_own_thread) = nullptr;
  void* memory = nullptr;
};

// Hands memory over to be released after the calling thread has ended. Only a thread that
// start_thread started can, once: false for any other thread, which keeps the memory.
bool release_after_thread_end(ThreadEndRelease release);

}  // namespace runner::platform

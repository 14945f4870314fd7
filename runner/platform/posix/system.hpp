#pragma once
// The calls each POSIX system makes its own way. The files of runner/platform/posix/ use these;
// each system's folder defines them (runner/platform/linux/ for Linux), so that a port to another
// POSIX system adds its folder and leaves these files as they are. Included only by
// runner/platform/posix/ and the system folders.

#include <poll.h>
#include <sys/types.h>
#include <time.h>

namespace runner::platform {

// The calling thread's id as the system numbers it, the id a signal to one thread is sent to
// (async-signal-safe).
pid_t system_thread_id();

// Sends the signal to one thread of the process. Returns 0, or -1 with errno set.
int signal_thread(pid_t process, pid_t thread, int signal);

// Makes a pipe whose ends have the descriptor and status flags (O_CLOEXEC, O_NONBLOCK) from the
// start. Returns 0, or -1 with errno set.
int open_pipe(int ends[2], int flags);

// Asks for room for that many bytes in the pipe (best effort).
void widen_pipe(int descriptor, int bytes);

// As poll(), with a timeout finer than a millisecond.
int poll_for(pollfd* watched, nfds_t count, const timespec& timeout);

// A descriptor that becomes readable once the child process has ended (close-on-exec, above the
// standard streams), or -1 where the system has none.
int open_process_descriptor(pid_t pid);

// The path this executable is started again from, for a worker.
const char* own_executable_path();

// Before a copy is made: keeps the processors the caller may run on, for the copy to take again
// (take_parent_processors); whether there is more than one, so that the copy can be moved.
bool note_parent_processors();
// Moves a new copy off the processor the caller runs on, onto the caller's others.
void move_child_off_this_processor(pid_t pid);

// Whether the calling thread is the only one the process runs (false when that is not known).
bool only_thread_running();

// Asks for the signal to this process when its parent ends (best effort).
void signal_on_parent_end(int signal);

// A new file of the size that lives in memory only and has no name (close-on-exec), for a region
// shared with a worker. Returns it, or -1 with errno set.
int open_memory_file(off_t size);

// Frees the memory behind the pages of a shared mapping, in every process that maps them (best
// effort); they read as zeros afterwards.
void remove_pages(void* address, size_t length);
// Makes the pages of a shared mapping that another process wrote present in this one's (best
// effort).
void populate_pages(void* address, size_t length);
// Gives the range of a file that lives in memory its pages now (best effort), where
// allocates_file_ranges(); elsewhere does nothing.
void allocate_file_range(int descriptor, off_t offset, off_t length);
bool allocates_file_ranges();

}  // namespace runner::platform

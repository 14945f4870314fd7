#pragma once
// The host platform: the only place that calls the operating system directly. The POSIX
// implementation is in posix/, the Windows one in windows/; a port to another
// system replaces that one file.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/base/result.hpp"

namespace runner::platform {

// ---- process -------------------------------------------------------------------------------

// The process arguments as the operating system delivered them, program path first. The bytes
// are not checked: the caller decides what to do with arguments that are not valid text.
std::vector<std::string> process_arguments();

// The raw value of an environment variable, or nothing when it is unset.
std::optional<std::string> raw_env(std::string_view name);

// Ends the process at once with the status, without running static destructors or waiting for
// other threads. The caller flushes what must reach the streams first.
[[noreturn]] void exit_now(int status);

// Ignores the signal a write to a closed pipe would raise, so that the write fails with an error.
void ignore_broken_pipe_signal();

// ---- file system and directories -----------------------------------------------------------

// The system temporary directory: TMPDIR when set and not empty, else /tmp (Windows: GetTempPathW
// without its trailing backslash).
std::string temp_dir();
// The user's home directory: HOME when set and not empty, else the password database entry
// (Windows: USERPROFILE when set and not empty, else the profile directory of the user's token).
std::optional<std::string> home_dir();
// The environment variable that names the user's home directory on this host.
constexpr std::string_view home_variable() {
#ifdef _WIN32
  return "USERPROFILE";
#else
  return "HOME";
#endif
}
// The platform's path separator as text.
constexpr std::string_view path_separator() {
#ifdef _WIN32
  return "\\";
#else
  return "/";
#endif
}

// Files, read or written with the operating system's errors unchanged.
class File {
 public:
  virtual ~File() = default;
  // Writes every byte, or returns the error of the failed write.
  virtual IoResult<void> write_all(std::string_view bytes) = 0;
  // Reads up to size bytes into buffer; 0 at the end of the file.
  virtual IoResult<std::size_t> read(char* buffer, std::size_t size) = 0;
};

enum class OpenMode {
  read,             // read only
  append_create,    // write access for appending only, created when missing, never truncated
  truncate_create,  // write access, created when missing, emptied when present
};
IoResult<std::unique_ptr<File>> open_file(const std::string& path, OpenMode mode);

// What a path itself is, without following a symbolic link at it.
struct PathInfo {
  bool is_symlink = false;
  bool is_directory = false;
  bool owned_by_current_user = false;
};
IoResult<PathInfo> path_info_no_follow(const std::string& path);

// ---- standard streams ----------------------------------------------------------------------

enum class Fd { out, err };
// Writes every byte to the descriptor, or returns the error of the failed write.
IoResult<void> write_all(Fd fd, std::string_view bytes);

// ---- threads and processors ----------------------------------------------------------------

// The operating system's numeric id of the calling thread (the kernel thread id on Linux,
// GetCurrentThreadId on Windows).
std::uint64_t current_thread_id();
// Whether the calling thread is the process's main thread.
bool is_main_thread();
// The number of logical processors available to the process; 0 when it cannot tell.
std::size_t processor_count();

// A started operating-system thread.
class Thread {
 public:
  virtual ~Thread() = default;
  // Waits until the thread has ended. Called at most once.
  virtual void join() = 0;
  // Lets the thread run on without anyone waiting for it.
  virtual void detach() = 0;
};

// Starts a thread running body, with the name (the operating system may keep only a prefix) and
// the stack size in bytes (raised to the system minimum). Returns the operating system's error
// when the thread cannot be started; a thread limit shows as
// std::errc::resource_unavailable_try_again.
IoResult<std::unique_ptr<Thread>> start_thread(const std::string& name, std::size_t stack_size,
                                               std::function<void()> body);

// Whether an error says that a resource limit refused the request for now (would block).
bool is_would_block(const std::error_code& error);

// ---- console -------------------------------------------------------------------------------

// Whether standard output is a console (the console mode can be read / isatty on POSIX).
bool stdout_is_console();
// Whether standard output is a file, a pipe or a socket, where writing in blocks pays, rather
// than a terminal or another device (or unknown).
bool stdout_takes_blocks();
// The name of the pipe standard output refers to, as UTF-16 code units, or nothing when standard
// output is no pipe or its name cannot be read. POSIX reads no pipe names and gives nothing.
std::optional<std::u16string> stdout_pipe_name();
// The console text attribute word of standard output, or nothing when it cannot be read.
std::optional<std::uint16_t> console_text_attributes();
// Sets the console text attribute word of standard output; failures are ignored.
void set_console_text_attributes(std::uint16_t attributes);

}  // namespace runner::platform

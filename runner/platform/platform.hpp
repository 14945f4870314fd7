#pragma once
// The host platform: the only place that calls the operating system directly. What any POSIX
// system has is in posix/, what Linux does its own way in linux/ (the calls of posix/system.hpp
// and the process's arguments), the Windows implementation in windows/. Each folder has one file
// per topic, named alike in all of them; a port to another POSIX system adds its own folder.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "runner/base/result.hpp"

namespace runner::platform {

// ---- process -------------------------------------------------------------------------------

// The process arguments as the operating system delivered them, program path first. The bytes
// are not checked: the caller decides what to do with arguments that are not valid text.
std::vector<std::string> process_arguments();

// The raw value of an environment variable, or nothing when it is unset.
std::optional<std::string> raw_env(std::string_view name);
// Removes the variable from this process's environment (call while no other thread runs).
void remove_env(std::string_view name);

// Ends the process at once with the status, without running static destructors or waiting for
// other threads. The caller flushes what must reach the streams first.
[[noreturn]] void exit_now(int status);

// Keeps the signal a write to a closed pipe would raise from ending the process, so that the write
// fails with an error. Programs the process starts get the signal's default behaviour back.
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
// Every descriptor the platform opens lies above those of the standard streams: with standard
// output closed at start, a file opened later never receives what is printed.
IoResult<std::unique_ptr<File>> open_file(const std::string& path, OpenMode mode);

// Gives the file at from the name to, in one step: a file already at to is replaced, and a reader
// of to sees the old file or the new one, never a part. Both names are on the same file system.
IoResult<void> rename_file(const std::string& from, const std::string& to);
// Removes the file (not a directory) at the path.
IoResult<void> remove_file(const std::string& path);

// What a path itself is, without following a symbolic link at it.
struct PathInfo {
  bool is_symlink = false;
  bool is_directory = false;
  bool owned_by_current_user = false;
};
IoResult<PathInfo> path_info_no_follow(const std::string& path);

// Creates the directory and every missing parent; succeeds when a directory is there already.
// Otherwise the operating system's error of the step that failed, unchanged: EEXIST of mkdir when
// a file holds the name, ENOENT for an empty path (Windows: its own numbers).
IoResult<void> create_directories(const std::string& path);

// A directory held open while a few operations on its entries run. Entries are named by their
// file names alone (no separator) and are found from the held directory, so the directory's path
// is looked up once, however many operations follow.
class Directory {
 public:
  Directory() = default;
  ~Directory();  // closes the directory, which releases its lock
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;

  // Opens an existing directory, or returns the error that kept it from being opened. A
  // directory that may be searched but not read (POSIX mode 0300) still opens; it cannot be
  // listed then.
  IoResult<void> open(const std::string& path);

  // Waits for and takes the directory's cross-process advisory lock, held until the Directory is
  // closed. It stops only others that take it too, and leaves no file behind: POSIX flock on the
  // directory itself (on its parent when the directory may not be read), Windows a named mutex
  // for the directory's file id.
  IoResult<void> lock();

  // The length of the entry from its metadata (symbolic links followed), in one call: the
  // entry exists exactly when this succeeds.
  IoResult<std::uint64_t> length(const char* name) const;

  // Opens the entry for appending (created when missing, never truncated), writes first and
  // then second with a single system write where the bytes fit one, and closes it. When a write
  // fails after some of the bytes went in, the file is cut back to its length before them and
  // the write's error is returned, so no fragment stays for the next line to join.
  IoResult<void> append(const char* name, std::string_view first, std::string_view second) const;

  // Renames an entry, replacing a file at the new name.
  IoResult<void> rename(const char* from, const char* to) const;
  // Deletes a file (never a directory: that is the operating system's error).
  IoResult<void> remove_file(const char* name) const;
  // Calls each with the name of every entry but "." and "..", or returns the error that kept the
  // directory from being listed.
  IoResult<void> list(const std::function<void(std::string_view)>& each) const;

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // the directory, opened for its attributes
  void* mutex_ = nullptr;   // the lock, while held
  std::string prefix_;      // the path and a separator: an entry's path is prefix_ + name
#else
  int descriptor_ = -1;
  int parent_lock_ = -1;  // the parent's descriptor, when the lock is taken there
#endif
};

// A failure that the calling thread's Directory::append meets on purpose, as on a full disk:
// bytes_before_failure more bytes go in, then the write fails with error. For tests of partial
// writes; the fault stays until it is cleared with nothing.
struct AppendFault {
  std::size_t bytes_before_failure = 0;
  std::error_code error;
};
void set_append_fault(std::optional<AppendFault> fault);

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
// The name of the pipe standard output refers to, as UTF-16 code units, or nothing when standard
// output is no pipe or its name cannot be read. POSIX reads no pipe names and gives nothing.
std::optional<std::u16string> stdout_pipe_name();
// The console text attribute word of standard output, or nothing when it cannot be read.
std::optional<std::uint16_t> console_text_attributes();
// Sets the console text attribute word of standard output; failures are ignored.
void set_console_text_attributes(std::uint16_t attributes);

// ---- stack backtrace -----------------------------------------------------------------------

// One frame of a stack backtrace, described as far as the host can: the function's name as the
// symbol table has it (possibly mangled), the source file and line, and the module with the
// frame's offset in it. Empty or 0 where not known.
struct StackFrame {
  std::uintptr_t address = 0;
  std::string function;
  std::string file;
  std::uint32_t line = 0;
  std::string module;
  std::uintptr_t offset = 0;
};

// The calling thread's stack, innermost frame first, leaving out this function's own frame and
// the skip frames above it; at most max_frames frames. Never fails: a frame it cannot describe
// carries only its address. Linux names functions, files and lines with libdw (elfutils), loaded
// at the first call when the system has it, and with the dynamic symbol table otherwise;
// Windows with DbgHelp.
std::vector<StackFrame> stack_backtrace(std::size_t skip, std::size_t max_frames);

}  // namespace runner::platform

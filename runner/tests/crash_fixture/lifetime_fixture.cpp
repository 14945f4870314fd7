// The lifetime fixture of the end-to-end tests (POSIX): tests that hang, that start processes
// which outlive them, fork children that crash, exit or hang, and start runner programs of their
// own. A test that hangs or starts a process writes "NAME.pid" (its worker's process id and the
// child's, one a line) into LIFETIME_DIR first, so that the test script knows whom to watch.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "dorvane/run.hpp"
#include "dorvane/test_descriptor.hpp"
#include "fixture_entry.hpp"
#include "null_write.hpp"
#include "runner/execution/failure.hpp"

extern char** environ;  // NOLINT(readability-redundant-declaration)

namespace {

using dorvane::raise_failure;
using dorvane::TestDescriptor;
using dorvane::TestFunction;
using dorvane::TestResult;

using fixture::write_through_null;

// Writes NAME.pid with the worker's id and the others given, the file complete once it has its
// name.
void write_pids(std::string_view name, std::initializer_list<pid_t> others = {}) {
  const char* dir = std::getenv("LIFETIME_DIR");
  if (dir == nullptr) {
    return;
  }
  const std::string path = std::string(dir) + "/" + std::string(name) + ".pid";
  const std::string partial = path + ".partial";
  std::string text = std::to_string(::getpid()) + "\n";
  for (const pid_t pid : others) {
    text += std::to_string(pid) + "\n";
  }
  const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    raise_failure("cannot write " + partial);
  }
  ::close(fd);
  ::rename(partial.c_str(), path.c_str());
}

[[noreturn]] void sleep_for_ever() {
  for (;;) {
    ::pause();
  }
}

// A forked child that does what it is told; the test waits for it and passes whatever it did.
TestResult run_child(void (*child)()) {
  const pid_t pid = ::fork();
  if (pid < 0) {
    raise_failure("cannot fork");
  }
  if (pid == 0) {
    child();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return TestResult::success();
}

TestResult child_crashes() {
  return run_child([] { write_through_null(); });
}

TestResult child_exits() {
  return run_child([] { std::exit(3); });
}

// The child hangs; the test returns while it runs.
TestResult child_hangs() {
  const pid_t pid = ::fork();
  if (pid < 0) {
    raise_failure("cannot fork");
  }
  if (pid == 0) {
    sleep_for_ever();
  }
  write_pids("child_hangs", {pid});
  return TestResult::success();
}

// A child made behind the C library's back keeps every descriptor of the worker open, its pipes
// too; then the test crashes.
TestResult child_holds_pipes() {
  const auto pid = static_cast<pid_t>(::syscall(SYS_fork));
  if (pid < 0) {
    raise_failure("cannot fork");
  }
  if (pid == 0) {
    ::sleep(60);
    ::_exit(0);
  }
  write_pids("child_holds_pipes", {pid});
  write_through_null();
  return TestResult::success();
}

TestResult crash_segv() {
  write_through_null();
  return TestResult::success();
}

TestResult hang() {
  std::cout << "hang started\n";
  write_pids("hang");
  sleep_for_ever();
}

// Prints more than a pipe holds, then hangs.
TestResult hang_after_output() {
  const std::string line(1023, 'x');
  for (int i = 0; i < 512; ++i) {
    std::cout << line << '\n';
  }
  write_pids("hang_after_output");
  sleep_for_ever();
}

// Starts a process that writes a file after a while, then hangs.
TestResult hang_with_child() {
  const pid_t pid = ::fork();
  if (pid < 0) {
    raise_failure("cannot fork");
  }
  if (pid == 0) {
    ::sleep(2);
    const std::string path = std::string(std::getenv("LIFETIME_DIR")) + "/child_wrote";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ::close(fd);
    ::_exit(0);
  }
  write_pids("hang_with_child", {pid});
  sleep_for_ever();
}

// This executable again with the arguments, its output dropped; the test fails unless it
// succeeds.
TestResult run_self(std::vector<std::string> args, bool fresh_start) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("lifetime_fixture"));
  for (std::string& arg : args) {
    argv.push_back(arg.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    envp.push_back(*entry);
  }
  std::string helper = "LIFETIME_HELPER_THREAD=1";
  if (fresh_start) {
    envp.push_back(helper.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    raise_failure("cannot start the nested program");
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    raise_failure("the nested program ended with status " + std::to_string(status));
  }
  return TestResult::success();
}

TestResult nested_list() {
  return run_self({"--list"}, false);
}

TestResult nested_run_copied() {
  return run_self({"--exact", "pass_quick"}, false);
}

TestResult nested_run_fresh() {
  return run_self({"--exact", "pass_quick"}, true);
}

// Writes to the worker's own streams, past capture: C stdio (a line, then a partial one) and raw
// writes.
TestResult prints_past_capture() {
  std::printf("printf line\n");
  std::printf("partial ");
  std::fflush(stdout);
  const std::string_view raw = "raw line\n";
  const std::string_view error = "raw error line\n";
  if (::write(1, raw.data(), raw.size()) < 0 || ::write(2, error.data(), error.size()) < 0) {
    raise_failure("cannot write");
  }
  std::printf("line end\n");
  std::fflush(stdout);
  return TestResult::success();
}

// Runs a second after writing its pids.
TestResult slow_pass(std::string_view name) {
  write_pids(name);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  return TestResult::success();
}

TestResult slow_a() {
  return slow_pass("slow_a");
}

TestResult slow_b() {
  return slow_pass("slow_b");
}

TestResult pass_quick() {
  return TestResult::success();
}

constexpr TestDescriptor entry(std::string_view name, dorvane::TestFn function) {
  return fixture::entry("runner/tests/crash_fixture/lifetime_fixture.cpp", name, function);
}

constexpr std::array tests{
    entry("child_crashes", child_crashes),
    entry("child_exits", child_exits),
    entry("child_hangs", child_hangs),
    entry("child_holds_pipes", child_holds_pipes),
    entry("crash_segv", crash_segv),
    entry("hang", hang),
    entry("hang_after_output", hang_after_output),
    entry("hang_with_child", hang_with_child),
    entry("nested_list", nested_list),
    entry("nested_run_copied", nested_run_copied),
    entry("nested_run_fresh", nested_run_fresh),
    entry("pass_quick", pass_quick),
    entry("prints_past_capture", prints_past_capture),
    entry("slow_a", slow_a),
    entry("slow_b", slow_b),
};

}  // namespace

int main() {
  // With a thread of its own running, the runner starts its worker anew instead of copying.
  if (std::getenv("LIFETIME_HELPER_THREAD") != nullptr) {
    std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
  }
  dorvane::run_static_tests(tests);
  return 0;
}

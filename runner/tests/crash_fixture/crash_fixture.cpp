// The crash fixture of the end-to-end tests: tests that end the process in each way a C++ test
// can (fatal signals, a stack overflow, exit, quick_exit and _exit, terminate), also from threads
// they start, beside tests that pass, fail or run a while. Kept apart from the main fixture so
// that its reports stay as they are. Every group shares a name prefix ("crash_", "fail_",
// "pass_", "slow_", "thread_", "together_").

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "dorvane/run.hpp"
#include "dorvane/test_descriptor.hpp"
#include "fixture_entry.hpp"
#include "null_write.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/system/environment.hpp"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

using dorvane::raise_failure;
using dorvane::TestDescriptor;
using dorvane::TestFunction;
using dorvane::TestResult;

#ifdef _WIN32
constexpr std::string_view source_file = "runner\\tests\\crash_fixture\\crash_fixture.cpp";
#else
constexpr std::string_view source_file = "runner/tests/crash_fixture/crash_fixture.cpp";
#endif

// Keeps the compiler from proving the crashes away.
#ifdef _WIN32
volatile int zero = 0;
volatile int dividend = 7;
#endif
volatile int never = -1;

using fixture::write_through_null;

// Deep enough to overflow any stack; the volatile frame keeps it from becoming a loop.
[[gnu::noinline]] int recurse(int depth) {
  std::array<volatile char, 1024> frame{};
  frame[0] = static_cast<char>(depth);
  if (depth == never) {
    return 0;
  }
  return recurse(depth + 1) + frame[0];
}

[[noreturn, gnu::noinline]] void throw_runtime_error(const char* text) {
  throw std::runtime_error(text);
}

// An exception whose what() gives no text at all.
class NullWhat : public std::exception {
 public:
  const char* what() const noexcept override { return nullptr; }
};

// The two together_ tests crash at the same moment when they run side by side; alone (when
// one of them runs again) each waits a moment for the other and then crashes anyway.
std::atomic<int> together_arrived{0};
void crash_together() {
  together_arrived.fetch_add(1);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (together_arrived.load() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  write_through_null();
}

// Set when pass_second starts: in a run of one test at a time, the tests before it are done.
std::atomic<bool> pass_second_started{false};

TestResult crash_abort() {
  std::cout << "before abort\n";
  std::abort();
}

TestResult crash_exit_nonzero() {
  std::cout << "before exit\n";
  std::exit(3);
}

TestResult crash_exit_zero() {
  std::exit(0);
}

TestResult crash_fpe() {
  std::cout << "before the division\n";
#ifdef _WIN32
  return TestResult::from_status(dividend / zero);
#else
  // Integer division by zero traps on x86; raising the signal does on every host.
  std::raise(SIGFPE);
  return TestResult::success();
#endif
}

TestResult crash_ill() {
  __builtin_trap();
}

TestResult crash_immediate_exit() {
  std::cout << "before _exit\n";
  std::cout.flush();
  ::_exit(5);
}

TestResult crash_quick_exit() {
#ifdef _GLIBCXX_HAVE_QUICK_EXIT
  std::quick_exit(4);
#else
  // The C library of the Windows form has no quick_exit.
  std::_Exit(4);
#endif
}

// Windows: an exception with a code of the program's own, which no handler names; POSIX: SIGBUS.
TestResult crash_raise_exception() {
#ifdef _WIN32
  ::RaiseException(0xE0000001u, 0, 0, nullptr);
#else
  std::raise(SIGBUS);
#endif
  return TestResult::success();
}

// About 4 MiB before the crash: the notice follows all of it.
TestResult crash_large_output() {
  char line[64];
  for (int i = 0; i < 130000; ++i) {
    std::snprintf(line, sizeof(line), "line %07d of the large output\n", i);
    std::cout << line;
  }
  write_through_null();
  return TestResult::success();
}

TestResult crash_segv() {
  std::cout << "before the null write\n";
  write_through_null();
  return TestResult::success();
}

TestResult crash_stack_overflow() {
  std::cout << "before the recursion\n";
  return TestResult::from_status(recurse(0));
}

TestResult crash_terminate() {
  std::cout << "before terminate\n";
  []() noexcept { throw_runtime_error("thrown where nothing may throw"); }();
  return TestResult::success();
}

TestResult crash_thread_exit() {
  std::thread([] { std::exit(6); }).join();
  return TestResult::success();
}

TestResult crash_thread_segv() {
  std::cout << "before the thread\n";
  dorvane::spawn_inheriting_capture([] {
    std::cout << "in the thread\n";
    write_through_null();
  }).join();
  return TestResult::success();
}

TestResult fail_plain() {
  raise_failure("an ordinary failure");
}

// A write to a pipe that nobody reads fails with EPIPE, in a worker as in one process, whether
// the worker is a copy of the parent or the executable started again.
TestResult pass_closed_pipe() {
#ifndef _WIN32
  int ends[2];
  if (::pipe(ends) != 0) {
    raise_failure("cannot make a pipe");
  }
  ::close(ends[0]);
  const ssize_t written = ::write(ends[1], "x", 1);
  const int error = errno;
  ::close(ends[1]);
  if (written != -1 || error != EPIPE) {
    raise_failure("the write to a closed pipe did not fail with EPIPE");
  }
#endif
  return TestResult::success();
}

// Five lines, through std::cout, the descriptor itself and C stdio in turn: they reach standard
// output in the order written, whatever it is.
TestResult pass_mixed_writes() {
  std::cout << "A\n";
#ifdef _WIN32
  (void)::_write(1, "B\n", 2);
#else
  (void)!::write(1, "B\n", 2);
#endif
  std::cout << "C\n";
  std::printf("D\n");
  std::fflush(stdout);
  std::cout << "E\n";
  return TestResult::success();
}

TestResult pass_first() {
  std::cout << "first passes\n";
  return TestResult::success();
}

TestResult pass_second() {
  pass_second_started.store(true);
  return TestResult::success();
}

TestResult slow_pass() {
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::cout << "slow passes\n";
  return TestResult::success();
}

TestResult thread_exception() {
  dorvane::spawn_inheriting_capture([] {
    throw std::runtime_error("thrown on the thread");
  }).join();
  return TestResult::success();
}

// A thread the test started raises its failure after the test has returned ok: once the next
// test, pass_second, has started (or after 5 s).
TestResult late_thread_failure() {
  dorvane::spawn_inheriting_capture([] {
    for (int waited = 0; waited < 500 && !pass_second_started.load(); ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    raise_failure("raised after the test returned");
  }).detach();
  return TestResult::success();
}

TestResult thread_failure() {
  std::cout << "before the thread\n";
  dorvane::spawn_inheriting_capture([] { raise_failure("raised on the thread"); }).join();
  std::cout << "after the thread\n";
  return TestResult::success();
}

TestResult fail_null_what() {
  throw NullWhat();
}

TestResult together_a() {
  crash_together();
  return TestResult::success();
}

TestResult together_b() {
  crash_together();
  return TestResult::success();
}

constexpr TestDescriptor entry(std::string_view name, dorvane::TestFn function) {
  return fixture::entry(source_file, name, function);
}

constexpr std::array tests{
    entry("crash_abort", crash_abort),
    entry("crash_exit_nonzero", crash_exit_nonzero),
    entry("crash_exit_zero", crash_exit_zero),
    entry("crash_fpe", crash_fpe),
    entry("crash_ill", crash_ill),
    entry("crash_immediate_exit", crash_immediate_exit),
    entry("crash_large_output", crash_large_output),
    entry("crash_quick_exit", crash_quick_exit),
    entry("crash_raise_exception", crash_raise_exception),
    entry("crash_segv", crash_segv),
    entry("crash_stack_overflow", crash_stack_overflow),
    entry("crash_terminate", crash_terminate),
    entry("crash_thread_exit", crash_thread_exit),
    entry("crash_thread_segv", crash_thread_segv),
    entry("fail_null_what", fail_null_what),
    entry("fail_plain", fail_plain),
    entry("late_thread_failure", late_thread_failure),
    entry("pass_closed_pipe", pass_closed_pipe),
    entry("pass_first", pass_first),
    entry("pass_mixed_writes", pass_mixed_writes),
    entry("pass_second", pass_second),
    entry("slow_pass", slow_pass),
    entry("thread_exception", thread_exception),
    entry("thread_failure", thread_failure),
    entry("together_a", together_a),
    entry("together_b", together_b),
};

}  // namespace

#if defined(__SANITIZE_THREAD__)
#define CRASH_FIXTURE_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CRASH_FIXTURE_TSAN 1
#endif
#endif
#ifdef CRASH_FIXTURE_TSAN
// These tests end the process while other test threads may have ended without being joined yet:
// under ThreadSanitizer that is no leak to report (the report would become the crash's output).
extern "C" const char* __tsan_default_options() {
  return "report_thread_leaks=0";
}
#endif

int main() {
  // With a thread of its own running, the runner cannot copy the process for its worker and
  // starts the executable again instead.
  if (runner::process_env("CRASH_FIXTURE_HELPER_THREAD")) {
    std::thread([] { std::this_thread::sleep_for(std::chrono::hours(1)); }).detach();
  }
  dorvane::run_static_tests(tests);
  return 0;
}

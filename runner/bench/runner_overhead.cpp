// What the runner costs per trivial test, beside the floors it is held to, measured in the same
// process in interleaved rounds (medians):
//
//   runner_overhead pinned     (run it under taskset -c N) the one-thread run and each report
//                              format against a bare thread with a 2 MiB stack and a name;
//   runner_overhead unpinned   the one-thread run against a plain std::thread create+join, and
//                              the run on the default thread count against bare threads kept in
//                              flight up to that count, with trivial tests and with 1,000 tests
//                              of 1 ms on the processor each.
//
// The floors call pthreads directly: they are what the operating system gives. The reports go to
// standard output; the figures ("figure NAME MICROSECONDS") to standard error. Nothing here fails
// on time. BENCH_TESTS sets the tests per sample (default 2,000), BENCH_ROUNDS the rounds (7).

#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <thread>

#include "bench_support.hpp"
#include "runner/platform/platform.hpp"

namespace {

constexpr std::size_t stack_size = std::size_t{2} * 1024 * 1024;

// About 1 ms of work on the processor.
void burn_a_millisecond() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
  volatile std::uint64_t sink = 0;
  while (std::chrono::steady_clock::now() < until) {
    for (int i = 0; i < 100; ++i) {
      sink = sink + static_cast<std::uint64_t>(i);
    }
  }
}

dorvane::TestResult busy_test() {
  burn_a_millisecond();
  return dorvane::TestResult::success();
}

void* named_body(void*) {
  ::pthread_setname_np(::pthread_self(), "trivial_000000");
  return nullptr;
}

void* busy_body(void*) {
  ::pthread_setname_np(::pthread_self(), "trivial_000000");
  burn_a_millisecond();
  return nullptr;
}

pthread_t start_named_thread(void* (*body)(void*) = &named_body) {
  pthread_attr_t attr;
  ::pthread_attr_init(&attr);
  ::pthread_attr_setstacksize(&attr, stack_size);
  pthread_t id;
  if (::pthread_create(&id, &attr, body, nullptr) != 0) {
    std::perror("pthread_create");
    std::exit(1);
  }
  ::pthread_attr_destroy(&attr);
  return id;
}

// Microseconds per thread: create a named thread with a 2 MiB stack, join it.
double named_thread_floor(std::size_t count) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    ::pthread_join(start_named_thread(), nullptr);
  }
  return bench::seconds_since(start) * 1e6 / static_cast<double>(count);
}

// Microseconds per thread with up to in_flight threads running; the oldest is joined first.
double threads_in_flight_floor(std::size_t count, std::size_t in_flight,
                               void* (*body)(void*) = &named_body) {
  const auto start = std::chrono::steady_clock::now();
  std::deque<pthread_t> running;
  for (std::size_t i = 0; i < count; ++i) {
    if (running.size() == in_flight) {
      ::pthread_join(running.front(), nullptr);
      running.pop_front();
    }
    running.push_back(start_named_thread(body));
  }
  for (pthread_t id : running) {
    ::pthread_join(id, nullptr);
  }
  return bench::seconds_since(start) * 1e6 / static_cast<double>(count);
}

double std_thread_floor(std::size_t count) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    std::thread([] {}).join();
  }
  return bench::seconds_since(start) * 1e6 / static_cast<double>(count);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "unpinned";
  const std::size_t count = bench::env_count("BENCH_TESTS", 2000);
  const std::size_t rounds = bench::env_count("BENCH_ROUNDS", 7);
  const bench::TestTable table(count);
  const double per_test = 1e6 / static_cast<double>(count);
  const auto run_us = [&table, per_test](const std::vector<std::string>& arguments) {
    return [&table, per_test, arguments] {
      return bench::time_run(table.tests(), arguments) * per_test;
    };
  };

  const bench::TestTable busy(1000, &busy_test);
  bench::Rounds measured;
  if (mode == "pinned") {
    measured.add("named_thread_pinned_us", [count] { return named_thread_floor(count); });
    measured.add("serial_pinned_us", run_us({"bench", "-q", "--test-threads=1"}));
    measured.add("serial_pretty_pinned_us", run_us({"bench", "--test-threads=1"}));
    measured.add("serial_json_pinned_us",
                 run_us({"bench", "--test-threads=1", "-Z", "unstable-options", "--format=json"}));
    measured.add("serial_junit_pinned_us",
                 run_us({"bench", "--test-threads=1", "-Z", "unstable-options", "--format=junit"}));
  } else {
    const std::size_t threads = runner::platform::processor_count();
    measured.add("std_thread_us", [count] { return std_thread_floor(count); });
    measured.add("serial_us", run_us({"bench", "-q", "--test-threads=1"}));
    measured.add("threads_in_flight_us",
                 [count, threads] { return threads_in_flight_floor(count, threads); });
    measured.add("default_threads_us", run_us({"bench", "-q"}));
    // 1,000 tests of 1 ms on the processor each, in seconds.
    measured.add("busy_threads_in_flight_s", [threads] {
      return threads_in_flight_floor(1000, threads, &busy_body) * 1000 / 1e6;
    });
    measured.add("busy_default_threads_s", [&busy] {
      return bench::time_run(busy.tests(), {"bench", "-q"});
    });
    std::fprintf(stderr, "figure processors %zu\n", threads);
  }
  measured.run(rounds);
  measured.print_medians();
  return 0;
}

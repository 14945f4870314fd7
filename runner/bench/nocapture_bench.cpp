// One test printing 1,000,000 short lines through std::cout with --no-capture, beside C stdio
// writing the same lines line-buffered, as the runner's standard output is (each line reaches a
// reader at its line feed, also in a file), in the same process and interleaved rounds.
// Run it with standard output redirected to a file; the figures ("figure NAME SECONDS") go to
// standard error. BENCH_ROUNDS sets the rounds (default 5).

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "bench_support.hpp"

namespace {

constexpr int line_count = 1'000'000;

// "line N\n" into the buffer; its length.
std::size_t format_line(char* buffer, int number) {
  std::copy_n("line ", 5, buffer);
  char* end = std::to_chars(buffer + 5, buffer + 32, number).ptr;
  *end++ = '\n';
  return static_cast<std::size_t>(end - buffer);
}

dorvane::TestResult prints_lines() {
  char line[32];
  for (int i = 0; i < line_count; ++i) {
    std::cout.write(line, static_cast<std::streamsize>(format_line(line, i)));
  }
  return dorvane::TestResult::success();
}

double stdio_floor() {
  std::FILE* out = fdopen(dup(STDOUT_FILENO), "w");
  if (out == nullptr || std::setvbuf(out, nullptr, _IOLBF, BUFSIZ) != 0) {
    std::perror("nocapture_bench: standard output");
    std::exit(1);
  }
  char line[32];
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < line_count; ++i) {
    std::fwrite(line, 1, format_line(line, i), out);
  }
  std::fflush(out);
  const double seconds = bench::seconds_since(start);
  std::fclose(out);
  return seconds;
}

}  // namespace

int main() {
  const bench::TestTable table(1, &prints_lines);
  bench::Rounds measured;
  measured.add("stdio_lines_seconds", &stdio_floor);
  measured.add("nocapture_lines_seconds", [&table] {
    return bench::time_run(table.tests(), {"nocapture_bench", "--test-threads=1", "--no-capture"});
  });
  measured.run(bench::env_count("BENCH_ROUNDS", 5));
  measured.print_medians();
  return 0;
}

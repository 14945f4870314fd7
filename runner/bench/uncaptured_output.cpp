// What uncaptured output without line feeds costs: writes single bytes through the runner's
// standard output at two sizes, four times apart, and prints the cost per byte of each beside
// the cost of appending the same bytes to a string, measured in the same process. With linear
// cost the two per-byte figures stay close (ratio near 1); a search of everything held for a
// line feed makes the larger size four times as dear per byte.
//
// The bytes go to standard output; run `uncaptured_output > /dev/null`. Nothing fails on time.

#include <chrono>
#include <cstdio>
#include <string>

#include "runner/system/std_streams.hpp"

namespace {

constexpr std::size_t small_count = 50'000;
constexpr std::size_t large_count = 4 * small_count;

double nanoseconds_per_byte(std::chrono::steady_clock::time_point start, std::size_t count) {
  const std::chrono::duration<double, std::nano> elapsed = std::chrono::steady_clock::now() - start;
  return elapsed.count() / static_cast<double>(count);
}

double single_bytes_to_stdout(std::size_t count) {
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    (void)runner::stream_write(runner::StdStream::out, "x");
  }
  (void)runner::stream_flush(runner::StdStream::out);
  return nanoseconds_per_byte(start, count);
}

double single_bytes_to_string(std::size_t count) {
  std::string sink;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    sink.append("x");
  }
  const double cost = nanoseconds_per_byte(start, count);
  std::fprintf(stderr, "%s", sink.empty() ? "?" : "");
  return cost;
}

}  // namespace

int main() {
  const double floor = single_bytes_to_string(large_count);
  const double small = single_bytes_to_stdout(small_count);
  const double large = single_bytes_to_stdout(large_count);
  std::fprintf(stderr, "string append (floor): %8.2f ns/byte\n", floor);
  std::fprintf(stderr, "stdout, %7zu bytes: %8.2f ns/byte (%.1fx floor)\n", small_count, small,
               small / floor);
  std::fprintf(stderr, "stdout, %7zu bytes: %8.2f ns/byte (%.1fx floor)\n", large_count, large,
               large / floor);
  std::fprintf(stderr, "per-byte cost, larger / smaller: %.2f (1 is linear, 4 quadratic)\n",
               large / small);
  return 0;
}

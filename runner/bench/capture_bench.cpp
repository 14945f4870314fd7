// Capture of a test that prints 100 MiB in 1 MiB pieces, beside copying 100 MiB into memory once
// in 1 MiB chunks. One measurement per process, so that run_benchmarks.py can take each one's
// peak resident size from the operating system:
//
//   capture_bench copy          the floor: 100 chunks of 1 MiB allocated and filled by a copy;
//   capture_bench run [ARGS]    one captured test through run_static_tests with ARGS (for
//                               example --show-output; reports to standard output).
//
// Prints "figure capture_seconds S" on standard error.

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.hpp"
#include "runner/execution/capture.hpp"

namespace {

constexpr std::size_t chunk_size = std::size_t{1024} * 1024;
constexpr std::size_t chunk_count = 100;

const std::string& source_chunk() {
  static const std::string chunk = [] {
    std::string bytes;
    bytes.reserve(chunk_size);
    while (bytes.size() < chunk_size) {
      bytes += "captured output of a test that prints a lot, line after line\n";
    }
    bytes.resize(chunk_size);
    bytes.back() = '\n';
    return bytes;
  }();
  return chunk;
}

dorvane::TestResult prints_100_mib() {
  const std::string& chunk = source_chunk();
  for (std::size_t i = 0; i < chunk_count; ++i) {
    (void)runner::print(chunk);
  }
  return dorvane::TestResult::success();
}

double copy_floor() {
  const std::string& chunk = source_chunk();
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<char[]>> chunks;
  for (std::size_t i = 0; i < chunk_count; ++i) {
    chunks.emplace_back(new char[chunk_size]);
    std::memcpy(chunks.back().get(), chunk.data(), chunk_size);
  }
  const double seconds = bench::seconds_since(start);
  // Read something back, so the copies are not optimised away.
  std::fprintf(stderr, "checked %d\n", chunks[chunk_count / 2][7]);
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "copy";
  (void)source_chunk();
  double seconds = 0;
  if (mode == "copy") {
    seconds = copy_floor();
  } else {
    const bench::TestTable table(1, &prints_100_mib);
    std::vector<std::string> arguments{"capture_bench", "--test-threads=1"};
    for (int i = 2; i < argc; ++i) {
      arguments.emplace_back(argv[i]);
    }
    seconds = bench::time_run(table.tests(), arguments);
  }
  std::fprintf(stderr, "figure capture_seconds %.4f\n", seconds);
  return 0;
}

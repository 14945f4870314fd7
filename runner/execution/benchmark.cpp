// The measuring procedure of benchmarks; runner/execution/benchmark.hpp describes its steps.
#include "runner/execution/benchmark.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace runner {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr Nanos warm_up_time = 50ms;
constexpr Nanos sample_time = 1ms;
constexpr std::size_t sample_count = 50;
constexpr Nanos time_budget = 1s;
// Keeps the doubling of the warm-up from overflowing for a body the compiler removed entirely.
constexpr std::uint64_t max_iterations = std::uint64_t{1} << 40;

// Where kept values' addresses escape to; an atomic so benchmarks on several threads do not race.
std::atomic<const volatile void*> kept_address{nullptr};

// The iteration count that makes one batch last about sample_time, judged by a batch of
// iterations that took elapsed.
std::uint64_t iterations_per_sample(std::uint64_t iterations, Nanos elapsed) {
  if (elapsed.count() <= 0) {
    return iterations;
  }
  const double wanted =
      std::ceil(static_cast<double>(sample_time.count()) * static_cast<double>(iterations) /
                static_cast<double>(elapsed.count()));
  return static_cast<std::uint64_t>(std::clamp(wanted, 1.0, static_cast<double>(max_iterations)));
}

}  // namespace

void Bencher::keep(const volatile void* value) {
  kept_address.store(value, std::memory_order_relaxed);
}

void Bencher::measure(Batch batch, void* context) {
  samples_.clear();
  const auto begin = Clock::now();

  std::uint64_t iterations = 1;
  Nanos last = batch(context, iterations);
  while (Clock::now() - begin < warm_up_time) {
    if (last < sample_time && iterations < max_iterations) {
      iterations *= 2;
    }
    last = batch(context, iterations);
  }

  const std::uint64_t per_sample = iterations_per_sample(iterations, last);
  // The expected length of the next sample, from the latest batch.
  auto expected = Nanos(
      static_cast<Nanos::rep>(static_cast<double>(last.count()) * static_cast<double>(per_sample) /
                              static_cast<double>(iterations)));
  while (samples_.size() < sample_count) {
    if (!samples_.empty() && Clock::now() - begin + expected > time_budget) {
      break;
    }
    expected = batch(context, per_sample);
    samples_.push_back(static_cast<double>(expected.count()) / static_cast<double>(per_sample));
  }
}

BenchSamples Bencher::figures() const {
  BenchSamples figures;
  if (samples_.empty()) {
    return figures;
  }
  std::vector<double> sorted = samples_;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t middle = sorted.size() / 2;
  figures.median =
      sorted.size() % 2 == 1 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
  figures.deviation = sorted.back() - sorted.front();
  figures.sum = std::accumulate(sorted.begin(), sorted.end(), 0.0);
  if (bytes_ != 0 && figures.median > 0) {
    const double mb_per_second = static_cast<double>(bytes_) * 1e9 / figures.median / 1e6;
    // Converting a double beyond the integer range is undefined; saturate instead.
    constexpr double limit = 18446744073709549568.0;  // the largest double below 2^64
    figures.mb_per_second = mb_per_second >= limit ? std::numeric_limits<std::uint64_t>::max()
                                                   : static_cast<std::uint64_t>(mb_per_second);
  }
  return figures;
}

BenchRun measure_benchmark(BenchFn fn) {
  Bencher bencher(Bencher::Mode::measure);
  TestResult result = fn(bencher);
  return {std::move(result), bencher.figures()};
}

TestResult run_benchmark_once(BenchFn fn) {
  Bencher bencher(Bencher::Mode::once);
  return fn(bencher);
}

}  // namespace runner

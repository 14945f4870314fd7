#pragma once
// Choosing the tests of a run or a listing from the table, and ordering them by a shuffle seed.
// Nothing here sorts: the order of the table is the order of the run unless it is shuffled.

#include <cstdint>
#include <optional>
#include <vector>

#include "dorvane/test_descriptor.hpp"
#include "runner/cli/run_options.hpp"

namespace runner {

// One of total processes that share the tests between them: it keeps the tests at the positions
// that are index modulo total. index is below total.
struct Shard {
  std::uint64_t index = 0;
  std::uint64_t total = 1;
};

// The filters, skip filters, exclusion of tests expecting a failure and the ignored selection,
// applied to copies in order; then, with a shard, the shard's part of what they keep (positions
// in table order, before any shuffle). A listing stops here.
std::vector<TestDescriptor> filter_tests(const std::vector<TestDescriptor>& all,
                                         const RunOptions& options,
                                         const std::optional<Shard>& shard = std::nullopt);

struct RunSelection {
  std::vector<TestDescriptor> tests;       // names never filled
  std::vector<TestDescriptor> benchmarks;  // names filled to the name width
};

// filter_tests, then: without --bench every benchmark becomes a test that runs its body once;
// then split into tests and benchmarks, keeping the order within each.
RunSelection select_for_run(const std::vector<TestDescriptor>& all, const RunOptions& options,
                            const std::optional<Shard>& shard = std::nullopt);

// The length in bytes of the longest benchmark name of the table; 0 when there is none.
std::size_t benchmark_name_width(const std::vector<TestDescriptor>& all);

// Reorders tests by the seed: SipHash-1-3 (zero key) over the names gives the names hash; the
// generator state starts at the seed and each position i swaps with i + state mod (n - i).
void shuffle_tests(std::vector<TestDescriptor>& tests, std::uint64_t seed);

}  // namespace runner

#pragma once
// Choosing the tests of a run or a listing from the table, and ordering them by a shuffle seed.
// Nothing here sorts: the order of the table is the order of the run unless it is shuffled.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <span>
#include <vector>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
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
std::vector<TestDescriptor> filter_tests(std::span<const TestDescriptor> all,
                                         const RunOptions& options,
                                         const std::optional<Shard>& shard = std::nullopt);

// The tests a selection keeps, in order, read like a sequence of descriptors. Each refers to its
// entry of the table when selection left it as it is, and to a copy held here when selection
// changed it (an ignore flag cleared, a benchmark run once as a test, the name's padding mark), so
// that selecting from a large table copies almost nothing. The table must outlive the selection.
class SelectedTests {
 public:
  class const_iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = TestDescriptor;
    using difference_type = std::ptrdiff_t;
    using pointer = const TestDescriptor*;
    using reference = const TestDescriptor&;

    const_iterator() = default;
    explicit const_iterator(std::vector<const TestDescriptor*>::const_iterator at) : at_(at) {}
    reference operator*() const { return **at_; }
    pointer operator->() const { return *at_; }
    const_iterator& operator++() {
      ++at_;
      return *this;
    }
    const_iterator operator++(int) { return const_iterator(at_++); }
    difference_type operator-(const const_iterator& other) const { return at_ - other.at_; }
    bool operator==(const const_iterator&) const = default;

   private:
    std::vector<const TestDescriptor*>::const_iterator at_;
  };

  SelectedTests() = default;
  SelectedTests(SelectedTests&&) = default;
  SelectedTests& operator=(SelectedTests&&) = default;
  // A copy would refer to the other's copies.
  SelectedTests(const SelectedTests&) = delete;
  SelectedTests& operator=(const SelectedTests&) = delete;

  // Keeps the table's entry itself.
  void keep(const TestDescriptor& entry) { order_.push_back(&entry); }
  // Keeps a changed copy.
  void keep_copy(const TestDescriptor& changed) {
    order_.push_back(&copies_.emplace_back(changed));
  }

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const TestDescriptor& operator[](std::size_t i) const { return *order_[i]; }
  const_iterator begin() const { return const_iterator(order_.begin()); }
  const_iterator end() const { return const_iterator(order_.end()); }
  void swap_positions(std::size_t a, std::size_t b) { std::swap(order_[a], order_[b]); }

 private:
  std::vector<const TestDescriptor*> order_;
  std::deque<TestDescriptor> copies_;  // a deque: its elements stay where they are as it grows
};

struct RunSelection {
  SelectedTests tests;       // names never filled
  SelectedTests benchmarks;  // names filled to the name width
};

// filter_tests, then: without --bench every benchmark becomes a test that runs its body once;
// then split into tests and benchmarks, keeping the order within each.
RunSelection select_for_run(std::span<const TestDescriptor> all, const RunOptions& options,
                            const std::optional<Shard>& shard = std::nullopt);

// The length in bytes of the longest benchmark name of the table; 0 when there is none.
std::size_t benchmark_name_width(std::span<const TestDescriptor> all);

// Reorders tests by the seed: SipHash-1-3 (zero key) over the names gives the names hash; the
// generator state starts at the seed and each position i swaps with i + state mod (n - i).
void shuffle_tests(std::vector<TestDescriptor>& tests, std::uint64_t seed);
void shuffle_tests(SelectedTests& tests, std::uint64_t seed);
// The order shuffle_tests gives: the index in tests of each test, in the shuffled order.
std::vector<std::uint64_t> shuffle_order(const SelectedTests& tests, std::uint64_t seed);

}  // namespace runner

#pragma once
// Choosing the tests of a run or a listing from the table, and ordering them by a shuffle seed.
// Nothing here sorts: the order of the table is the order of the run unless it is shuffled.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <optional>
#include <span>
#include <unordered_map>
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

// What selection changed in an entry of the table to make a test of the run. An entry and its
// change give the same descriptor in every process that holds the same table: a worker rebuilds
// its parent's selection from the indices and changes alone.
struct SelectionChange {
  bool clear_ignore = false;   // an ignored test that runs (--ignored, --include-ignored)
  bool bench_as_test = false;  // a benchmark run once as a test (no --bench)
  bool pad_name = false;       // a measured benchmark: its name filled to the name width
  bool operator==(const SelectionChange&) const = default;
};

// The descriptor a selection makes of the entry: the entry with the change applied.
TestDescriptor selected_descriptor(const TestDescriptor& entry, SelectionChange change);

// Where a selected test comes from: its entry of the table and what selection changed in it.
struct TableRef {
  std::uint64_t index = 0;
  SelectionChange change;
};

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
  // A selection from the table, which select() takes its entries from.
  explicit SelectedTests(std::span<const TestDescriptor> table) : table_(table) {}
  SelectedTests(SelectedTests&&) = default;
  SelectedTests& operator=(SelectedTests&&) = default;
  // A copy would refer to the other's copies.
  SelectedTests(const SelectedTests&) = delete;
  SelectedTests& operator=(const SelectedTests&) = delete;

  // Keeps the entry of the table at the index with the change (selected_descriptor): the entry
  // itself when the change leaves it as it is, else a changed copy. The index is below the
  // table's size.
  void select(std::uint64_t index, SelectionChange change);
  // Keeps a descriptor as it is, one that outlives the selection; it has no source.
  void keep(const TestDescriptor& desc) { order_.push_back(&desc); }

  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  const TestDescriptor& operator[](std::size_t i) const { return *order_[i]; }
  const_iterator begin() const { return const_iterator(order_.begin()); }
  const_iterator end() const { return const_iterator(order_.end()); }
  void swap_positions(std::size_t a, std::size_t b) { std::swap(order_[a], order_[b]); }

  // The table the entries come from, and where a descriptor that select() kept comes from.
  std::span<const TestDescriptor> table() const { return table_; }
  TableRef source(const TestDescriptor& desc) const;

 private:
  std::span<const TestDescriptor> table_;
  std::vector<const TestDescriptor*> order_;
  std::deque<TestDescriptor> copies_;  // a deque: its elements stay where they are as it grows
  // Where each copy comes from (a lookup only for the few that selection changes, so that a
  // test left as it is costs no more than its place in the order).
  std::unordered_map<const TestDescriptor*, TableRef> copy_sources_;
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

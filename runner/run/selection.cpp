/*
 * Filters a table of test descriptors, splits what is left into the tests and benchmarks of a run,
 * and reorders them by a seed. The copying filter and the pointer-keeping selection both go
 * through filter_each, so they keep the same entries for the same options and shard.
 * select_for_run hands each kept entry to SelectedTests::select, which stores a pointer into the
 * table or into its own copies, and source later maps such a pointer back to an index and a
 * change. The shuffles share one sequence of swaps, so the order depends on the seed and on the
 * names in their current order, not on the container.
 */
#include "runner/run/selection.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <string_view>

#include "runner/run/siphash.hpp"

namespace runner {
namespace {

// Without exact, an empty filter matches every name, as find returns 0 for it.
bool matches(std::string_view name, const std::string& filter, bool exact) {
  return exact ? name == filter : name.find(filter) != std::string_view::npos;
}

bool matches_any(std::string_view name, const std::vector<std::string>& filters, bool exact) {
  return std::any_of(filters.begin(), filters.end(),
                     [&](const std::string& filter) { return matches(name, filter, exact); });
}

bool is_benchmark(const TestDescriptor& desc) {
  return desc.function.kind == TestFunction::Kind::bench;
}

// What filter_tests does, for each entry it keeps: the entry, and whether its ignore flag is
// cleared.
template <typename Keep>
void filter_each(std::span<const TestDescriptor> all, const RunOptions& options,
                 const std::optional<Shard>& shard, Keep&& keep) {
  std::uint64_t position = 0;
  for (const TestDescriptor& desc : all) {
    // An empty filter list matches nothing in matches_any, so it needs its own test here to mean
    // "keep all"; an empty skip list below needs none.
    if (!options.filters.empty() && !matches_any(desc.name, options.filters, options.exact_match)) {
      continue;
    }
    if (matches_any(desc.name, options.skip_filters, options.exact_match)) {
      continue;
    }
    if (options.exclude_expected_failures && desc.should_panic.kind != PanicExpectation::Kind::no) {
      continue;
    }
    bool clear_ignore = false;
    switch (options.ignored_selection) {
      case IgnoredSelection::not_ignored:
        break;
      case IgnoredSelection::both:
        // Set only for an entry that is ignored, so that select can still keep the others without
        // a copy.
        clear_ignore = desc.ignore;
        break;
      case IgnoredSelection::ignored_only:
        if (!desc.ignore) {
          // This continues the loop over the entries, so the entry is dropped before it takes a
          // shard position.
          continue;
        }
        clear_ignore = true;
        break;
    }
    // Last on purpose: position counts only entries that passed everything above, which spreads
    // the kept tests evenly. With index 1 of 3, the kept entries at positions 1, 4 and 7 stay.
    // Moving this above a filter would change every shard's part.
    if (shard && position++ % shard->total != shard->index) {
      continue;
    }
    keep(desc, clear_ignore);
  }
}

}  // namespace

std::vector<TestDescriptor> filter_tests(std::span<const TestDescriptor> all,
                                         const RunOptions& options,
                                         const std::optional<Shard>& shard) {
  std::vector<TestDescriptor> kept;
  filter_each(all, options, shard, [&](const TestDescriptor& desc, bool clear_ignore) {
    kept.push_back(desc);
    if (clear_ignore) {
      kept.back().ignore = false;
    }
  });
  return kept;
}

TestDescriptor selected_descriptor(const TestDescriptor& entry, SelectionChange change) {
  TestDescriptor desc = entry;
  desc.ignore = desc.ignore && !change.clear_ignore;
  if (change.bench_as_test) {
    desc.function.kind = TestFunction::Kind::bench_as_test;
  }
  // Padding is set both ways: an entry marked pad_on_right loses the mark when pad_name is false.
  desc.padding = change.pad_name ? NamePadding::pad_on_right : NamePadding::none;
  return desc;
}

void SelectedTests::select(std::uint64_t index, SelectionChange change) {
  const TestDescriptor& entry = table_[index];
  // Must cover each field that selected_descriptor can change; a case left out here would run the
  // table's entry without its change.
  const bool as_it_is =
      (!change.clear_ignore || !entry.ignore) && !change.bench_as_test &&
      entry.padding == (change.pad_name ? NamePadding::pad_on_right : NamePadding::none);
  if (as_it_is) {
    order_.push_back(&entry);
    return;
  }
  // The copy's address serves both as its place in the order and as its key in copy_sources_, so
  // it must not move while the selection lives.
  const TestDescriptor* copy = &copies_.emplace_back(selected_descriptor(entry, change));
  order_.push_back(copy);
  copy_sources_.emplace(copy, TableRef{index, change});
}

TableRef SelectedTests::source(const TestDescriptor& desc) const {
  // The table's entries lie in one array: an address among them is its entry.
  const TestDescriptor* at = &desc;
  // The address may belong to a copy or another object outside the table, where the built-in <
  // gives no specified result; std::less orders all pointers.
  if (!table_.empty() && std::less_equal<>()(table_.data(), at) &&
      std::less<>()(at, table_.data() + table_.size())) {
    return TableRef{static_cast<std::uint64_t>(at - table_.data()), SelectionChange{}};
  }
  const auto found = copy_sources_.find(at);
  // A descriptor found in neither place gives index 0 with no change, which reads like the first
  // entry, so ask only about what select() kept.
  return found != copy_sources_.end() ? found->second : TableRef{};
}

RunSelection select_for_run(std::span<const TestDescriptor> all, const RunOptions& options,
                            const std::optional<Shard>& shard) {
  RunSelection selection{SelectedTests(all), SelectedTests(all)};
  filter_each(all, options, shard, [&](const TestDescriptor& entry, bool clear_ignore) {
    const bool bench_as_test = is_benchmark(entry) && !options.run_benchmarks;
    const bool measured = is_benchmark(entry) && options.run_benchmarks;
    SelectedTests& kept = measured ? selection.benchmarks : selection.tests;
    // The subtraction gives the index because filter_each passes references into the span itself,
    // never copies.
    kept.select(static_cast<std::uint64_t>(&entry - all.data()),
                SelectionChange{clear_ignore, bench_as_test, measured});
  });
  return selection;
}

std::size_t benchmark_name_width(std::span<const TestDescriptor> all) {
  std::size_t width = 0;
  for (const TestDescriptor& desc : all) {
    // A descriptor already turned into bench_as_test does not count towards the width.
    if (is_benchmark(desc)) {
      width = std::max(width, desc.name.size());
    }
  }
  return width;
}

namespace {

// The shuffle over any sequence of descriptors that can swap two positions.
template <typename Tests, typename Swap>
void shuffle_sequence(const Tests& tests, std::uint64_t seed, Swap&& swap_positions) {
  const std::uint64_t n = tests.size();
  SipHasher13 names;
  names.write_u64(n);
  for (const TestDescriptor& desc : tests) {
    // Each name is hashed in its marked form: the mark for no alignment (2), the name, the
    // terminating 0xFF byte of a text, and the empty padding text (0).
    names.write_u64(2);
    names.write(desc.name);
    names.write(std::string_view("\xFF", 1));
    names.write_u64(0);
  }
  // Finished before the first swap, since tests may be the very sequence being reordered. Adding,
  // removing or renaming a test changes this hash and with it the whole order.
  const std::uint64_t names_hash = names.finish();

  std::uint64_t state = seed;
  for (std::uint64_t i = 0; i < n; ++i) {
    SipHasher13 step;
    step.write_u64(state);
    step.write_u64(names_hash);
    state = step.finish();
    // Picks from the positions not yet settled: with n = 5, i = 2 and state % 3 = 1, position 2
    // swaps with 3. The last step always swaps a position with itself, and n = 0 never reaches the
    // division.
    const std::uint64_t j = i + state % (n - i);
    swap_positions(static_cast<std::size_t>(i), static_cast<std::size_t>(j));
  }
}

}  // namespace

void shuffle_tests(std::vector<TestDescriptor>& tests, std::uint64_t seed) {
  shuffle_sequence(tests, seed,
                   [&](std::size_t i, std::size_t j) { std::swap(tests[i], tests[j]); });
}

void shuffle_tests(SelectedTests& tests, std::uint64_t seed) {
  shuffle_sequence(tests, seed, [&](std::size_t i, std::size_t j) { tests.swap_positions(i, j); });
}

// Swaps indices and leaves tests alone. Call it on the order before shuffling: after shuffle_tests
// the names hash differently and another order results.
std::vector<std::uint64_t> shuffle_order(const SelectedTests& tests, std::uint64_t seed) {
  std::vector<std::uint64_t> order(tests.size());
  std::iota(order.begin(), order.end(), std::uint64_t{0});
  shuffle_sequence(tests, seed,
                   [&](std::size_t i, std::size_t j) { std::swap(order[i], order[j]); });
  return order;
}

}  // namespace runner

#include "runner/run/selection.hpp"

#include <algorithm>
#include <string_view>

#include "runner/run/siphash.hpp"

namespace runner {
namespace {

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

}  // namespace

std::vector<TestDescriptor> filter_tests(const std::vector<TestDescriptor>& all,
                                         const RunOptions& options,
                                         const std::optional<Shard>& shard) {
  std::vector<TestDescriptor> kept;
  std::uint64_t position = 0;
  for (const TestDescriptor& desc : all) {
    if (!options.filters.empty() && !matches_any(desc.name, options.filters, options.exact_match)) {
      continue;
    }
    if (matches_any(desc.name, options.skip_filters, options.exact_match)) {
      continue;
    }
    if (options.exclude_panic_expected && desc.should_panic.kind != PanicExpectation::Kind::no) {
      continue;
    }
    TestDescriptor copy = desc;
    switch (options.ignored_selection) {
      case IgnoredSelection::not_ignored:
        break;
      case IgnoredSelection::both:
        copy.ignore = false;
        break;
      case IgnoredSelection::ignored_only:
        if (!copy.ignore) {
          continue;
        }
        copy.ignore = false;
        break;
    }
    if (shard && position++ % shard->total != shard->index) {
      continue;
    }
    kept.push_back(copy);
  }
  return kept;
}

RunSelection select_for_run(const std::vector<TestDescriptor>& all, const RunOptions& options,
                            const std::optional<Shard>& shard) {
  RunSelection selection;
  for (TestDescriptor desc : filter_tests(all, options, shard)) {
    if (is_benchmark(desc) && !options.run_benchmarks) {
      desc.function.kind = TestFunction::Kind::bench_as_test;
    }
    if (is_benchmark(desc)) {
      desc.padding = NamePadding::pad_on_right;
      selection.benchmarks.push_back(desc);
    } else {
      desc.padding = NamePadding::none;
      selection.tests.push_back(desc);
    }
  }
  return selection;
}

std::size_t benchmark_name_width(const std::vector<TestDescriptor>& all) {
  std::size_t width = 0;
  for (const TestDescriptor& desc : all) {
    if (is_benchmark(desc)) {
      width = std::max(width, desc.name.size());
    }
  }
  return width;
}

void shuffle_tests(std::vector<TestDescriptor>& tests, std::uint64_t seed) {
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
  const std::uint64_t names_hash = names.finish();

  std::uint64_t state = seed;
  for (std::uint64_t i = 0; i < n; ++i) {
    SipHasher13 step;
    step.write_u64(state);
    step.write_u64(names_hash);
    state = step.finish();
    const std::uint64_t j = i + state % (n - i);
    std::swap(tests[i], tests[j]);
  }
}

}  // namespace runner

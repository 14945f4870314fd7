// Fuzzes the command line: the option parser and the run options over arbitrary arguments and
// values of the runner's environment variables. The first byte says which variables are set (bit
// i for the i-th of `variables`); the rest, split at NUL bytes, gives their values in that order
// and then the arguments, program path first. A value that is not valid UTF-8 reads as unset, as
// the process environment does.
//
// Parsing must end in options, help or an error message, or raise a failure (an argument that is
// not valid Unicode, a malformed shuffle-seed or time variable) without crashing; options it
// returns must hold what the parser promises. Help and the --logfile warning go to standard
// output, so run the target with standard output on /dev/null.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorvane/failure.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/execution/capture.hpp"
#include "runner/text/text.hpp"

namespace {

constexpr std::array<std::string_view, 8> variables = {
    "DORVANE_UNSTABLE_OPTIONS",  "DORVANE_TEST_NOCAPTURE", "DORVANE_TEST_SHUFFLE",
    "DORVANE_TEST_SHUFFLE_SEED", "DORVANE_TEST_TIME_UNIT", "DORVANE_TEST_TIME_INTEGRATION",
    "DORVANE_TEST_TIME_DOCTEST", "DORVANE_TEST_THREADS",
};

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void check_options(const runner::RunOptions& options, std::size_t argument_count) {
  check(!options.test_threads || *options.test_threads != 0);
  check(options.filters.size() + options.skip_filters.size() <= argument_count);
  check(options.include_tests || options.run_benchmarks);
  if (const auto& limits = options.time_thresholds) {
    check(limits->unit_warn <= limits->unit_critical);
    check(limits->integration_warn <= limits->integration_critical);
    check(limits->doc_warn <= limits->doc_critical);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) {
    return 0;
  }
  const std::uint8_t set = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\0', start);
    if (end == std::string_view::npos) {
      end = rest.size();
    }
    fields.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }

  std::array<std::optional<std::string>, variables.size()> values;
  std::size_t next = 0;
  for (std::size_t i = 0; i < variables.size(); ++i) {
    if ((set & (1U << i)) != 0 && next < fields.size()) {
      if (runner::is_valid_utf8(fields[next])) {
        values[i] = fields[next];
      }
      ++next;
    }
  }
  const std::vector<std::string> args(fields.begin() + static_cast<std::ptrdiff_t>(next),
                                      fields.end());
  const runner::EnvLookup env = [&values](std::string_view name) -> std::optional<std::string> {
    for (std::size_t i = 0; i < variables.size(); ++i) {
      if (variables[i] == name) {
        return values[i];
      }
    }
    return std::nullopt;
  };

  // Failure notices land in a buffer of this input's own instead of on standard error.
  const auto previous = runner::install_capture(std::make_shared<runner::CaptureBuffer>());
  try {
    const runner::ParseResult result = runner::parse_run_options(args, env);
    if (!result) {
      check(!result.error().message.empty());
    } else if (!result->help) {
      check_options(result->options, args.size());
    }
  } catch (const dorvane::Failure& failure) {
    check(!failure.message().empty());
  }
  runner::install_capture(previous);
  return 0;
}

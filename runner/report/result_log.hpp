#pragma once
// The texts of the result log file, which records one line per handled test of a run and one line
// per listed entry of a listing, and the samples text of a benchmark result, which the log file
// and the console report share. Pure text functions: the caller writes the lines.

#include <optional>
#include <string>
#include <string_view>

#include "dorvane/test_descriptor.hpp"
#include "runner/base/public_api.hpp"
#include "runner/execution/outcome.hpp"

namespace runner {

// A count of nanoseconds with two decimals and its whole part grouped in thousands up to the
// billions ("1,234,567.50", "1,000.50", "5.00"); larger whole parts stay ungrouped above the
// billions. Negative or non-finite values get two decimals without grouping.
std::string grouped_number(double nanoseconds);

// "{median:>14} ns/iter (+/- {deviation})", plus " = {} MB/s" when the throughput is not zero.
std::string bench_samples_text(const BenchSamples& samples);

// The result word of an outcome as the log file writes it: "ok", "failed", "failed: {message}",
// "ignored", "ignored: {ignore message}", "failed (time limit exceeded)" or the samples text.
std::string outcome_log_text(const TestDescriptor& desc, const TestOutcome& outcome);

// "{result} {name}", then " <{seconds:.3}s>" when the test was timed, then a line feed.
std::string run_log_line(const TestDescriptor& desc, const TestOutcome& outcome,
                         std::optional<Nanos> exec_time);

// "{kind word} {name}" and a line feed.
std::string listing_log_line(const TestDescriptor& desc, std::string_view kind_word);

}  // namespace runner

#include "runner/report/result_log.hpp"

#include <charconv>
#include <cmath>
#include <cstddef>

#include "runner/text/text.hpp"

namespace runner {

namespace {

// The value with exactly two decimals, correctly rounded.
std::string two_decimals(double value) {
  char buffer[400];  // the largest double has 309 whole digits
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr);
}

}  // namespace

std::string grouped_number(double nanoseconds) {
  std::string text = two_decimals(nanoseconds);
  if (!std::isfinite(nanoseconds) || text.front() == '-') {
    return text;
  }
  // The groups are cut from the rounded text rather than computed by division, so a value that
  // rounds up across a group boundary (999.996) carries into the next group ("1,000.00") instead
  // of showing four digits in the last one.
  const std::size_t whole_digits = text.size() - 3;  // before ".dd"
  // Commas go after the billions, millions and thousands groups only; whatever stands above the
  // billions stays one group.
  for (std::size_t group = 1; group <= 3; ++group) {
    if (whole_digits > 3 * group) {
      text.insert(whole_digits - 3 * group, 1, ',');
    }
  }
  return text;
}

std::string bench_samples_text(const BenchSamples& samples) {
  std::string median = grouped_number(samples.median);
  std::string text;
  if (median.size() < 14) {
    text.assign(14 - median.size(), ' ');
  }
  text += median;
  text += " ns/iter (+/- ";
  text += grouped_number(samples.deviation);
  text += ")";
  if (samples.mb_per_second != 0) {
    text += " = " + std::to_string(samples.mb_per_second) + " MB/s";
  }
  return text;
}

std::string outcome_log_text(const TestDescriptor& desc, const TestOutcome& outcome) {
  switch (outcome.kind) {
    case TestOutcome::Kind::ok:
      return "ok";
    case TestOutcome::Kind::failed:
      return "failed";
    case TestOutcome::Kind::failed_with_message:
      return "failed: " + outcome.message;
    case TestOutcome::Kind::ignored:
      if (desc.ignore_message) {
        return "ignored: " + std::string(*desc.ignore_message);
      }
      return "ignored";
    case TestOutcome::Kind::bench:
      return bench_samples_text(outcome.bench);
    case TestOutcome::Kind::time_limit_exceeded:
      return "failed (time limit exceeded)";
  }
  return "failed";
}

std::string run_log_line(const TestDescriptor& desc, const TestOutcome& outcome,
                         std::optional<Nanos> exec_time) {
  std::string line = outcome_log_text(desc, outcome);
  line += ' ';
  line += desc.name;
  if (exec_time) {
    line += " <" + seconds_with_decimals(*exec_time, 3) + ">";
  }
  line += '\n';
  return line;
}

std::string listing_log_line(const TestDescriptor& desc, std::string_view kind_word) {
  std::string line(kind_word);
  line += ' ';
  line += desc.name;
  line += '\n';
  return line;
}

}  // namespace runner

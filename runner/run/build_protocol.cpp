/*
 * Turns the environment variables of a build system's test protocol into settings and mark files.
 * read_build_protocol collects them, apply_build_protocol merges the filter and fail-fast into the
 * options, and create_protocol_files makes the mark files, of which remove_premature_exit_file
 * later takes one away. A malformed shard pair ends in raise_failure, while a mark file that
 * cannot be made comes back as an error value.
 */
#include "runner/run/build_protocol.hpp"

#include <cstdint>
#include <string_view>
#include <tuple>

#include "runner/base/io_error.hpp"
#include "runner/execution/failure.hpp"
#include "runner/text/number.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

constexpr std::string_view total_variable = "TEST_TOTAL_SHARDS";
constexpr std::string_view index_variable = "TEST_SHARD_INDEX";

// Keeps an unset variable apart from an empty one, which shows as a pair of backquotes with
// nothing between them.
std::string described(std::string_view variable, const std::optional<std::string>& value) {
  std::string text(variable);
  return value ? text + " is `" + *value + "`" : text + " is not set";
}

[[noreturn]] void refuse_shard(const std::optional<std::string>& total,
                               const std::optional<std::string>& index, std::string_view reason) {
  raise_failure(described(total_variable, total) + " and " + described(index_variable, index) +
                ": " + std::string(reason) + ".");
}

// Gives no shard only when both variables are unset; an empty value counts as set here, unlike in
// path_variable.
std::optional<Shard> read_shard(const EnvLookup& env) {
  const std::optional<std::string> total = env(total_variable);
  const std::optional<std::string> index = env(index_variable);
  if (!total && !index) {
    return std::nullopt;
  }
  if (!total || !index) {
    refuse_shard(total, index, "a shard needs both");
  }
  // refuse_shard does not return, so from here on both values are present and can be dereferenced.
  const auto total_number = parse_number(*total);
  if (!total_number || *total_number == 0) {
    refuse_shard(total, index, "the total should be a positive integer");
  }
  const auto index_number = parse_number(*index);
  if (!index_number) {
    refuse_shard(total, index, "the index should be a number");
  }
  // Indexes count from 0: with a total of 4, index 3 is the last one accepted and 4 is refused.
  if (*index_number >= *total_number) {
    refuse_shard(total, index, "the index should be below the total");
  }
  return Shard{*index_number, *total_number};
}

std::optional<std::string> path_variable(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> value = env(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

}  // namespace

BuildProtocol read_build_protocol(const EnvLookup& env) {
  BuildProtocol protocol;
  protocol.shard = read_shard(env);
  protocol.shard_status_file = path_variable(env, "TEST_SHARD_STATUS_FILE");
  protocol.xml_output_file = path_variable(env, "XML_OUTPUT_FILE");
  protocol.premature_exit_file = path_variable(env, "TEST_PREMATURE_EXIT_FILE");
  protocol.test_filter = path_variable(env, "TESTBRIDGE_TEST_ONLY");
  // An unset variable compares unequal to "1", and so does any other text, such as "true".
  protocol.fail_fast = env("TESTBRIDGE_TEST_RUNNER_FAIL_FAST") == "1";
  return protocol;
}

// The options must already hold the command line's filters, because the protocol's filter is added
// only when that list is empty.
void apply_build_protocol(const BuildProtocol& protocol, RunOptions& options) {
  if (protocol.test_filter && options.filters.empty()) {
    options.filters.push_back(*protocol.test_filter);
  }
  // This only turns fail_fast on, so a value already set in the options is not cleared.
  if (protocol.fail_fast) {
    options.fail_fast = true;
  }
}

std::string protocol_file_message(const ProtocolFileError& error) {
  return "cannot create the file " + error.variable + " names (" + quoted(error.path) +
         "): " + error_debug_form(error.error);
}

Result<ProtocolFiles, ProtocolFileError> create_protocol_files(const BuildProtocol& protocol) {
  ProtocolFiles files;
  const std::tuple<std::string_view, const std::optional<std::string>*, std::optional<MarkFile>*>
      wanted[] = {
          {"TEST_SHARD_STATUS_FILE", &protocol.shard_status_file, &files.shard_status},
          {"TEST_PREMATURE_EXIT_FILE", &protocol.premature_exit_file, &files.premature_exit},
      };
  // The rows point into protocol and files, so a mark stored through its pointer lands in the
  // value returned below; a path that was not asked for leaves its mark empty.
  for (const auto& [variable, path, mark] : wanted) {
    if (!*path) {
      continue;
    }
    auto created = MarkFile::create(**path);
    if (!created) {
      remove_premature_exit_file(files);
      return ProtocolFileError{std::string(variable), **path, created.error()};
    }
    *mark = std::move(created).value();
  }
  return files;
}

void remove_premature_exit_file(ProtocolFiles& files) {
  if (files.premature_exit) {
    (void)files.premature_exit->remove();
  }
}

}  // namespace runner

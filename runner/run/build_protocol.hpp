#pragma once
// The test protocol of build systems and CI matrices: the environment variables through which
// Bazel (and anything that drives tests the same way) asks a test executable for one shard of its
// tests, a JUnit document in a file, a mark that tells an early end of the process apart, a filter
// and fail-fast. They are read once, before anything runs; a run without them is unchanged.
//
// - TEST_TOTAL_SHARDS N, TEST_SHARD_INDEX K: only the selected tests at positions K mod N run;
// - TEST_SHARD_STATUS_FILE: made to exist, to tell that the executable shards;
// - XML_OUTPUT_FILE: the run's JUnit document goes there as well;
// - TEST_PREMATURE_EXIT_FILE: created at the start, removed at a normal end;
// - TESTBRIDGE_TEST_ONLY: the filter when the command line gives none;
// - TESTBRIDGE_TEST_RUNNER_FAIL_FAST: 1 stops the run at the first failure.
// The files are made with ReportFile and MarkFile: their paths are resolved at the start, and
// nothing that was at them before is written through, truncated or removed.

#include <optional>
#include <string>
#include <system_error>

#include "runner/base/result.hpp"
#include "runner/cli/run_options.hpp"
#include "runner/run/selection.hpp"
#include "runner/system/environment.hpp"
#include "runner/system/report_file.hpp"

namespace runner {

// What the variables ask for. A file variable that is set but empty counts as unset.
struct BuildProtocol {
  std::optional<Shard> shard;
  std::optional<std::string> shard_status_file;
  std::optional<std::string> xml_output_file;
  std::optional<std::string> premature_exit_file;
  std::optional<std::string> test_filter;
  bool fail_fast = false;
};

// Reads the variables. One of the shard pair without the other, a value that is not a number, a
// total of 0 or an index not below the total raises a failure (fatal on the runner's own thread)
// whose message names both variables and their values.
BuildProtocol read_build_protocol(const EnvLookup& env = process_env);

// The filter (only when the command line gives no filter) and fail-fast of the protocol, set in
// the options.
void apply_build_protocol(const BuildProtocol& protocol, RunOptions& options);

// A protocol file that could not be written: the variable that names it, its path and the error.
struct ProtocolFileError {
  std::string variable;
  std::string path;
  std::error_code error;
};

// The message of the error, for standard error: it names the variable and the path.
std::string protocol_file_message(const ProtocolFileError& error);

// The mark files a run made.
struct ProtocolFiles {
  std::optional<MarkFile> shard_status;
  std::optional<MarkFile> premature_exit;
};

// Makes sure the shard status file and the premature-exit file exist, when they are asked for
// (MarkFile::create: a regular file that is there is left as it is). On the first that fails,
// returns its error, with the files made before it removed again.
Result<ProtocolFiles, ProtocolFileError> create_protocol_files(const BuildProtocol& protocol);

// Removes the premature-exit file at a normal end of the process, when this process created it
// and it is still that file; anything else at its path stays, so the early-end mark stays on the
// safe side. The shard status file stays.
void remove_premature_exit_file(ProtocolFiles& files);

}  // namespace runner

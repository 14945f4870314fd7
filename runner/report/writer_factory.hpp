#pragma once
// The report writer of a run or of a listing, for the format the options choose, writing to
// standard output through the report terminal.

#include <cstddef>
#include <memory>

#include "runner/cli/run_options.hpp"
#include "runner/report_writer.hpp"

namespace runner {

// The writer of a run: parallel when more than one test thread runs; name_width aligns the names
// of benchmarks.
std::unique_ptr<ReportWriter> make_run_writer(const RunOptions& options, bool parallel,
                                              std::size_t name_width);

// The writer of a listing: JSON, terse, or pretty (also for --format junit), never coloured.
std::unique_ptr<ReportWriter> make_listing_writer(const RunOptions& options);

}  // namespace runner

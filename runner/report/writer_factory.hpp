#pragma once
// The report writer of a run or of a listing, for the format the options choose, writing to
// standard output through the report terminal, and whether the console report colours.

#include <cstddef>
#include <memory>

#include "runner/cli/run_options.hpp"
#include "runner/report/report_writer.hpp"
#include "runner/system/environment.hpp"

namespace runner {

// The writer of a run: parallel when more than one test thread runs; name_width aligns the names
// of benchmarks.
std::unique_ptr<ReportWriter> make_run_writer(const RunOptions& options, bool parallel,
                                              std::size_t name_width);

// The writer of a listing: JSON, terse, or pretty (also for --format junit), never coloured.
std::unique_ptr<ReportWriter> make_listing_writer(const RunOptions& options);

// never: false; always: true; auto: capture on, NO_COLOR unset or empty, and standard output a
// terminal. A NO_COLOR of any other value (0 included) turns automatic colour off.
bool choose_colour(ColorChoice choice, bool no_capture, const EnvLookup& env = process_env);

}  // namespace runner

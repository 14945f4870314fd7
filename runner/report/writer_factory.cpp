#include "runner/report/writer_factory.hpp"

#include "runner/report/console_writer.hpp"
#include "runner/report/json_writer.hpp"
#include "runner/report/junit_writer.hpp"
#include "runner/terminal/console_attribute_terminal.hpp"
#include "runner/terminal/terminal.hpp"

namespace runner {

std::unique_ptr<ReportWriter> make_run_writer(const RunOptions& options, bool parallel,
                                              std::size_t name_width) {
  // Only a coloured report reads the terminal's description: the others would look it up, and
  // parse it, for nothing, at the start of every run.
  switch (options.format) {
    case ReportFormat::json:
      return std::make_unique<JsonEventWriter>(std::make_unique<ConsoleAttributeTerminal>());
    case ReportFormat::junit:
      return std::make_unique<JunitReportWriter>(std::make_unique<ConsoleAttributeTerminal>());
    case ReportFormat::terse:
    case ReportFormat::pretty:
      break;
  }
  ConsoleSettings console;
  console.colour = choose_colour(options.color, options.no_capture);
  std::unique_ptr<ReportTerminal> terminal =
      console.colour ? open_report_terminal() : std::make_unique<ConsoleAttributeTerminal>();
  console.parallel = parallel;
  console.name_width = name_width;
  if (options.format == ReportFormat::terse) {
    return std::make_unique<TerseReportWriter>(std::move(terminal), console);
  }
  console.thresholds = options.time_thresholds;
  return std::make_unique<PrettyReportWriter>(std::move(terminal), console);
}

std::unique_ptr<ReportWriter> make_listing_writer(const RunOptions& options) {
  // A listing never colours, so it needs no terminal description: looking one up would only add
  // to the start-up time of every listing.
  std::unique_ptr<ReportTerminal> terminal = std::make_unique<ConsoleAttributeTerminal>();
  switch (options.format) {
    case ReportFormat::json:
      return std::make_unique<JsonEventWriter>(std::move(terminal));
    case ReportFormat::terse:
      return std::make_unique<TerseReportWriter>(std::move(terminal), ConsoleSettings{});
    case ReportFormat::pretty:
    case ReportFormat::junit:
      break;
  }
  return std::make_unique<PrettyReportWriter>(std::move(terminal), ConsoleSettings{});
}

bool choose_colour(ColorChoice choice, bool no_capture, const EnvLookup& env) {
  switch (choice) {
    case ColorChoice::never:
      return false;
    case ColorChoice::always:
      return true;
    case ColorChoice::auto_detect:
      break;
  }
  // The common convention of command-line tools: a NO_COLOR that is set and not empty asks for
  // no colour unless colour is asked for explicitly.
  const auto no_color = env("NO_COLOR");
  if (no_color && !no_color->empty()) {
    return false;
  }
  return !no_capture && stdout_is_terminal();
}

}  // namespace runner

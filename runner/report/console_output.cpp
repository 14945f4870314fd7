#include "runner/report/console_output.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <system_error>
#include <utility>

#include "runner/system/std_streams.hpp"
#include "runner/text/text.hpp"

namespace runner {

namespace {

std::string_view mode_label(const TestDescriptor& desc) {
  if (desc.ignore) {
    return {};
  }
  if (desc.should_panic.kind != PanicExpectation::Kind::no) {
    return "should panic";
  }
  if (desc.compile_fail) {
    return "compile fail";
  }
  if (desc.no_run) {
    return "compile";
  }
  return {};
}

// A piece of captured output this large is not copied into the line buffer of standard output.
constexpr std::size_t kLargePiece = std::size_t{64} * 1024;

// Seconds with two decimals and "s", for figures that come as doubles.
std::string seconds_text(double seconds) {
  char buffer[400];  // the largest double has 309 whole digits
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed, 2);
  return std::string(buffer, result.ptr) + "s";
}

}  // namespace

ConsoleOutput::ConsoleOutput(std::unique_ptr<ReportTerminal> terminal, bool colour)
    : terminal_(std::move(terminal)), colour_(colour) {}

IoResult<void> ConsoleOutput::write_all(std::string_view text) {
  return runner::write_all(*terminal_, text);
}

IoResult<void> ConsoleOutput::write_plain(std::string_view text) {
  DORVANE_TRY(write_all(text));
  return terminal_->flush();
}

IoResult<void> ConsoleOutput::write_coloured(std::string_view text, std::uint8_t colour) {
  if (!colour_) {
    return write_plain(text);
  }
  // Whether the terminal could show the colour does not matter; only its errors do.
  DORVANE_TRY(terminal_->set_foreground(colour));
  DORVANE_TRY(write_all(text));
  DORVANE_TRY(terminal_->reset());
  return terminal_->flush();
}

IoResult<void> ConsoleOutput::write_run_start(std::uint64_t test_count,
                                              std::optional<std::uint64_t> shuffle_seed) {
  std::string text =
      "\nrunning " + std::to_string(test_count) + (test_count == 1 ? " test" : " tests");
  if (shuffle_seed) {
    text += " (shuffle seed: " + std::to_string(*shuffle_seed) + ")";
  }
  text += '\n';
  return write_plain(text);
}

IoResult<void> ConsoleOutput::write_test_name_line(const TestDescriptor& desc,
                                                   std::size_t name_width) {
  std::string name(desc.name);
  if (desc.padding == NamePadding::pad_on_right && name.size() < name_width) {
    name.append(name_width - name.size(), ' ');
  }
  std::string text = "test " + name;
  const std::string_view label = mode_label(desc);
  if (!label.empty()) {
    text += " - ";
    text += label;
  }
  text += " ... ";
  return write_plain(text);
}

IoResult<void> ConsoleOutput::write_long_running(const TestDescriptor& desc) {
  std::string text = "test ";
  text += desc.name;
  text +=
      " has been running for over " + std::to_string(long_running_notice_seconds) + " seconds\n";
  return write_plain(text);
}

IoResult<void> ConsoleOutput::write_results_section(std::string_view heading,
                                                    const std::vector<TestWithOutput>& entries) {
  std::string heading_text = "\n";
  heading_text += heading;
  heading_text += ":\n";
  DORVANE_TRY(write_plain(heading_text));

  std::vector<std::string_view> names;
  names.reserve(entries.size());
  bool any_output = false;
  for (const TestWithOutput& entry : entries) {
    names.push_back(entry.desc.name);
    any_output = any_output || !entry.output.empty();
  }
  if (any_output) {
    DORVANE_TRY(write_plain("\n"));
    // The blocks go out together, with the streams held so that nothing else falls between
    // them, and piece by piece, so that a large output is never copied whole.
    const auto streams = lock_streams();
    IoResult<void> written;
    const auto emit = [&](std::string_view text) {
      if (!written.ok() || text.empty()) {
        return;
      }
      // Standard output is line-buffered: a large piece that comes after a partial line would be
      // copied whole into its buffer. The partial line goes out with the piece's first line, the
      // rest of its lines from where they are.
      const std::size_t first_line_end = text.find('\n');
      if (text.size() >= kLargePiece && first_line_end != std::string_view::npos &&
          first_line_end + 1 < text.size()) {
        written = write_all(text.substr(0, first_line_end + 1));
        text.remove_prefix(first_line_end + 1);
      }
      if (written.ok()) {
        written = write_all(text);
      }
    };
    for (const TestWithOutput& entry : entries) {
      if (entry.output.empty()) {
        continue;
      }
      std::string header = "---- ";
      header += entry.desc.name;
      header += " stdout ----\n";
      emit(header);
      LossyUtf8Stream text(emit);
      // The start known to be whole, valid sequences needs no repair.
      std::size_t valid = entry.output.valid_utf8_prefix();
      for (const std::string_view piece : entry.output.pieces()) {
        const std::size_t taken = std::min(valid, piece.size());
        emit(piece.substr(0, taken));
        valid -= taken;
        text.feed(piece.substr(taken));
      }
      text.finish();
      emit("\n");
    }
    DORVANE_TRY(written);
    DORVANE_TRY(terminal_->flush());
  }

  DORVANE_TRY(write_plain(heading_text));
  std::sort(names.begin(), names.end());
  for (const std::string_view name : names) {
    std::string line = "    ";
    line += name;
    line += '\n';
    DORVANE_TRY(write_plain(line));
  }
  return {};
}

IoResult<void> ConsoleOutput::write_summary(const RunTally& tally) {
  DORVANE_TRY(write_plain("\ntest result: "));
  if (tally.failed == 0) {
    DORVANE_TRY(write_coloured("ok", colour::green));
  } else {
    DORVANE_TRY(write_coloured("FAILED", colour::red));
  }
  DORVANE_TRY(write_plain(
      ". " + std::to_string(tally.passed) + " passed; " + std::to_string(tally.failed) +
      " failed; " + std::to_string(tally.ignored) + " ignored; " + std::to_string(tally.measured) +
      " measured; " + std::to_string(tally.filtered_out) + " filtered out"));
  // The driver sets the total time when the run ends; a tally without one took no time.
  const Nanos total_time = tally.total_time.value_or(Nanos::zero());
  DORVANE_TRY(write_plain("; finished in " + seconds_with_decimals(total_time, 2)));
  return write_plain("\n\n");
}

IoResult<void> ConsoleOutput::write_listed_test(const TestDescriptor& desc,
                                                std::string_view kind_word) {
  std::string line(desc.name);
  line += ": ";
  line += kind_word;
  line += '\n';
  return write_plain(line);
}

IoResult<void> ConsoleOutput::write_merged_run_times(double total_seconds,
                                                     double compilation_seconds) {
  return write_plain("merged doctests: " + seconds_text(total_seconds) + " in total, " +
                     seconds_text(compilation_seconds) + " compiling\n");
}

}  // namespace runner

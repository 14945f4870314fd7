// The logging test suite: five cases that drive the log writer against the real file system,
// each in a scratch directory of its own, and the table that hands them to the runner.

#include <cstdint>
#include <filesystem>
#include <string>

#include "logging/log_writer.hpp"
#include "logging_tests.hpp"
#include "dorvane/run.hpp"
#include "runner/text/text.hpp"
#include "support/check.hpp"
#include "support/files.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_case.hpp"

namespace app::logging_tests {
namespace {

using namespace app::logging;
using namespace app::test_support;
using std::filesystem::path;

LogConfig default_config() { return LogConfig{3, 1024, false}; }

// The first write creates the missing scratch directory, its parent and the active log.
TC(write_log_line_creates_file_and_appends_content) {
  const path dir = test_dir("creates_file");
  const LogConfig config = default_config();

  const path log = require_ok(write_log_line(dir, config, "hello from test"));

  check(path_exists(log), "log file should exist after first write");
  const std::string text = require_ok(read_text(log));
  check(contains(text, "hello from test"),
        "log file should contain written line, got: " + runner::quoted(text));
}

// Two short lines stay far below the 1024-byte limit of the default configuration, so both land
// in the one active log: the second call appends to it instead of replacing or rotating it.
// The returned paths are not needed; the log is read by its fixed name, "dorvane.log" in the
// directory.
TC(write_log_line_appends_multiple_lines_to_same_file) {
  const path dir = test_dir("appends_lines");
  const LogConfig config = default_config();

  require_ok(write_log_line(dir, config, "line one"));
  require_ok(write_log_line(dir, config, "line two"));

  const std::string text = require_ok(read_text(dir / "dorvane.log"));
  check(contains(text, "line one"), "first line should be present");
  check(contains(text, "line two"), "second line should be present");
}

// Rotation is due once the active log has reached max_bytes, at the limit itself and not only
// above it. The size compared is the one before the new line is appended, so the line that
// triggers a rotation goes into the fresh log.
TC(rotation_triggers_when_active_log_reaches_max_bytes) {
  const path dir = test_dir("rotation_triggers");
  const LogConfig config{3, 64, false};
  const path active = dir / "dorvane.log";
  const path archive = dir / "dorvane.log.1";

  // A full active log written by hand, 64 bytes against a limit of 64, so the very first call of
  // write_log_line must rotate before it appends. The test writes a file itself, so it creates
  // the directory tree first.
  require_ok(create_dir_all(dir));
  const std::string filler(64, 'x');
  require_ok(write_file(active, filler));

  require_ok(write_log_line(dir, config, "trigger rotation"));

  // Expected afterwards:
  //
  //   before                       after
  //   dorvane.log    64 "x"        dorvane.log    "trigger rotation\n"
  //                                dorvane.log.1  64 "x"
  //                                (no dorvane.log.2: there was nothing older to shift)
  //
  // The checks look for contained text, as a reader of the log would; the writer's own unit
  // tests hold it to the exact bytes.

  // The full log moved to the first archive unchanged...
  check(path_exists(archive), "dorvane.log.1 should exist after rotation");
  const std::string rotated = require_ok(read_text(archive));
  check(contains(rotated, filler), "rotated file should hold the pre-rotation content");

  // ...and the new line started a fresh active log that holds nothing of the old one.
  const std::string current = require_ok(read_text(active));
  check(contains(current, "trigger rotation"),
        "active log should contain the line written after rotation");
  check(!contains(current, filler),
        "active log should not contain the pre-rotation filler after rotation");
}

// Rotation keeps at most max_files archives: with two kept and both present, the next rotation
// shifts every archive up by one and deletes the one that would become number 3. The steps come
// in that order: the archives move up oldest first, then the active log becomes number 1, and
// only then is the overflow archive removed, so the oldest content is the one that is lost.
// Archives and active log are written by hand, without line feeds, so their sizes are exact.
TC(rotation_removes_oldest_file_when_max_files_exceeded) {
  const path dir = test_dir("max_files_limit");
  const LogConfig config{2, 16, false};
  const path active = dir / "dorvane.log";
  const path first = dir / "dorvane.log.1";
  const path second = dir / "dorvane.log.2";
  const path overflow = dir / "dorvane.log.3";

  // The test writes files itself, so it creates the directory tree first.
  require_ok(create_dir_all(dir));
  require_ok(write_file(first, "archive-1"));
  require_ok(write_file(second, "archive-2"));
  // 16 bytes against a limit of 16: the next line rotates first.
  require_ok(write_file(active, std::string(16, 'x')));

  require_ok(write_log_line(dir, config, "new entry after full archives"));

  // Expected afterwards:
  //
  //   before                          after
  //   dorvane.log     16 "x"          dorvane.log     "new entry after full archives\n"
  //   dorvane.log.1   "archive-1"     dorvane.log.1   16 "x"
  //   dorvane.log.2   "archive-2"     dorvane.log.2   "archive-1"
  //                                   (no dorvane.log.3: "archive-2" is gone)
  //
  // Shifting the former .2 up made it the overflow archive .3, which rotation removes. It is
  // checked first: a leftover .3 means the overflow step did not run, whatever else moved.
  check(!path_exists(overflow),
        "overflow file dorvane.log.3 must not exist \u2014 rotate_logs should have removed it");

  // Both kept archives are there, each one step older than before.
  check(path_exists(first), "dorvane.log.1 should exist (former active log)");
  check(path_exists(second), "dorvane.log.2 should exist (former .1)");
  // The shift moved the content along with the name.
  const std::string second_text = require_ok(read_text(second));
  check(contains(second_text, "archive-1"),
        "dorvane.log.2 should hold what was previously in dorvane.log.1");
}

// Mirroring only adds a print of the line to standard output, which the runner captures for this
// test while it runs: the file is written the same with it on or off. Each setting has its own
// directory, so neither write can see the other's file, and both are cleared before either is
// written, so a file left by an earlier run cannot stand in for a write that did not happen.
//
// What was printed is not visible from inside the test: the capture belongs to the runner, which
// shows it with the test's result when asked to.
// The writer's own unit tests check the printed text itself: the line and a line feed, once per
// call, and nothing at all when mirroring is off.
TC(file_write_succeeds_regardless_of_mirror_to_console_setting) {
  const path on_dir = test_dir("mirror_on");
  const path off_dir = test_dir("mirror_off");
  const LogConfig on_config{3, 1024, true};
  const LogConfig off_config{3, 1024, false};

  require_ok(write_log_line(on_dir, on_config, "console on"));
  require_ok(write_log_line(off_dir, off_config, "console off"));

  const std::string on_text = require_ok(read_text(on_dir / "dorvane.log"));
  const std::string off_text = require_ok(read_text(off_dir / "dorvane.log"));
  check(contains(on_text, "console on"), "file must be written when mirror_to_console is true");
  check(contains(off_text, "console off"),
        "file must be written when mirror_to_console is false");
}

#ifdef _WIN32
constexpr std::string_view source_file = "crates\\app\\tests\\logging_tests.cpp";
#else
constexpr std::string_view source_file = "crates/app/tests/logging_tests.cpp";
#endif

// A descriptor for the test function whose name starts at column 4 of the line.
constexpr dorvane::TestDescriptor describe(std::string_view name, std::uint64_t line,
                                          dorvane::TestFn function) {
  return dorvane::TestDescriptor{
      .name = name,
      .ignore = false,
      .ignore_message = std::nullopt,
      .source_file = source_file,
      .start_line = line,
      .start_col = 4,
      .end_line = line,
      .end_col = 4 + name.size(),
      .should_panic = dorvane::PanicExpectation::no(),
      .compile_fail = false,
      .no_run = false,
      .kind = dorvane::TestKind::integration,
      .function = dorvane::TestFunction::of(function),
  };
}

// The table's line of a test, which must be the line of its TC: a test moved without its entry
// fails to compile here instead of failing the reports that show its position.
template <std::uint64_t table_line, std::uint64_t tc_line>
constexpr std::uint64_t checked_line() {
  static_assert(table_line == tc_line, "the table's line differs from the test's TC line");
  return table_line;
}

#define DESCRIBE(name, line) describe(#name, checked_line<line, name##_line>(), &(name))

}  // namespace

// In ascending byte order of the names. The line of each entry is where its name stands above;
// a unit test reads this file and holds every span to it, so moving a test means updating it here.
const std::array<dorvane::TestDescriptor, 5> test_table = {
    DESCRIBE(file_write_succeeds_regardless_of_mirror_to_console_setting, 149),
    DESCRIBE(rotation_removes_oldest_file_when_max_files_exceeded, 101),
    DESCRIBE(rotation_triggers_when_active_log_reaches_max_bytes, 58),
    DESCRIBE(write_log_line_appends_multiple_lines_to_same_file, 43),
    DESCRIBE(write_log_line_creates_file_and_appends_content, 27),
};

}  // namespace app::logging_tests

#ifndef DORVANE_LOGGING_TESTS_NO_MAIN
int main() {
  dorvane::run_static_tests(app::logging_tests::test_table);
  return 0;
}
#endif

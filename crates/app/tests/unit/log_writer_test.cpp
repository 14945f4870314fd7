/*
 * Drives write_log_line and rotate_logs on real files below a temporary root and compares the
 * whole directory with an expected map of names to contents, so a stray or missing file fails a
 * test too. The table-driven tests empty the log directory before each case, which keeps archives
 * of one case out of the next. The last two tests redirect process-wide output, first through a
 * capture buffer and then through descriptor 1, and put it back before they assert.
 */
#include "logging/log_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "temp_root.hpp"

namespace app::unit {
namespace {

namespace fs = std::filesystem;
using logging::LogConfig;
using logging::rotate_logs;
using logging::write_log_line;

constexpr std::uint64_t max_u64 = std::numeric_limits<std::uint64_t>::max();

class LogWriterTest : public TempRootTest {
 protected:
  // Only names the path. Tests that call write_log_line without laying out files first rely on the
  // writer to create the directory.
  fs::path dir() const { return root() / "logs"; }
};

TEST_F(LogWriterTest, FirstCallCreatesTheDirectoryTreeAndTheActiveLog) {
  // Several levels are missing here, so creating just the last directory would not be enough.
  const fs::path nested = root() / "a" / "b" / "logs";
  const auto written = write_log_line(nested, {3, 1024, false}, "first");
  ASSERT_TRUE(written.ok()) << written.error().message();
  EXPECT_EQ(*written, nested / "dorvane.log");
  EXPECT_EQ(dir_state(nested), (DirState{{"dorvane.log", "first\n"}}));
}

TEST_F(LogWriterTest, LinesAreAppendedUnchangedEachWithOneLineFeed) {
  // Line feeds inside a line are not escaped and one at its end is not merged: "" adds a single
  // line feed, "\n" adds two. All five lines come to 29 bytes, far below max_bytes, so no rotation
  // interferes.
  const std::vector<std::string> lines = {"one", "", "two\nthree", "tab\tand cr\r", "\n"};
  std::string expected;
  for (const auto& line : lines) {
    ASSERT_TRUE(write_log_line(dir(), {3, 1024, false}, line).ok());
    expected += line + "\n";
  }
  EXPECT_EQ(dir_state(dir()), (DirState{{"dorvane.log", expected}}));
}

// The size is taken before the line is written: at max_bytes (or above) the log rotates first,
// one byte short it grows past the limit and rotates on the next call.
TEST_F(LogWriterTest, RotatesBeforeWritingOnceTheActiveLogHasReachedMaxBytes) {
  struct Case {
    std::size_t length;
    std::uint64_t max_bytes;
    bool rotates;
  };
  // With 15 bytes and a limit of 16 the log grows to 19, because "new" and its line feed are not
  // counted beforehand. With 0 and 0 even an empty log rotates, since its length has reached the
  // limit.
  const Case cases[] = {{16, 16, true}, {15, 16, false}, {17, 16, true},     {0, 0, true},
                        {0, 1, false},  {1, 0, true},    {5, max_u64, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE("length " + std::to_string(c.length) + ", max_bytes " +
                 std::to_string(c.max_bytes));
    fs::remove_all(dir());
    const std::string old(c.length, 'x');
    lay_out(dir(), {{"dorvane.log", old}});

    const auto written = write_log_line(dir(), {3, c.max_bytes, false}, "new");

    ASSERT_TRUE(written.ok()) << written.error().message();
    // The returned path names the active log whether or not the call rotated, not the archive.
    EXPECT_EQ(*written, dir() / "dorvane.log");
    const DirState expected = c.rotates ? DirState{{"dorvane.log", "new\n"}, {"dorvane.log.1", old}}
                                        : DirState{{"dorvane.log", old + "new\n"}};
    EXPECT_EQ(dir_state(dir()), expected);
  }
}

// The first call finds no log to rotate. By the third, "a" is in archive 2 and "b" in archive 1;
// the fourth moves "b" onto archive 2, so "a" is the line that is lost.
TEST_F(LogWriterTest, MaxBytesZeroPutsEveryLineAfterTheFirstIntoAFreshLog) {
  for (const char* line : {"a", "b", "c", "d"}) {
    ASSERT_TRUE(write_log_line(dir(), {2, 0, false}, line).ok());
  }
  EXPECT_EQ(dir_state(dir()),
            (DirState{{"dorvane.log", "d\n"}, {"dorvane.log.1", "c\n"}, {"dorvane.log.2", "b\n"}}));
}

// Both states describe the full directory: a file that rotation must leave alone has to be listed
// in after as well, and one left out of it must be gone.
struct RotationCase {
  const char* what;
  std::uint64_t max_files;
  DirState before;
  DirState after;
};

// With max_files n, the overflow number is n + 1 and is deleted; archives n - 1 down to 1 each
// move up by one, and the active log becomes archive 1. Archive n itself does not move: it is
// replaced if n - 1 exists and stays otherwise, as A3 does in the gap case. With n = 0 the
// overflow number is 1 and the active log is dropped as well.
TEST_F(LogWriterTest, RotationShiftsArchivesAndDropsOnlyTheOverflowNumber) {
  // No after state holds "dorvane.log", because rotate_logs starts no new active log. The case
  // with "DORVANE.LOG.1" needs a file system that tells upper from lower case, or two of its
  // entries would be the same file.
  const RotationCase cases[] = {
      {"three kept, all present, overflow number present",
       3,
       {{"dorvane.log", "L"},
        {"dorvane.log.1", "A1"},
        {"dorvane.log.2", "A2"},
        {"dorvane.log.3", "A3"},
        {"dorvane.log.4", "A4"}},
       {{"dorvane.log.1", "L"}, {"dorvane.log.2", "A1"}, {"dorvane.log.3", "A2"}}},
      {"two kept, both present",
       2,
       {{"dorvane.log", "L"}, {"dorvane.log.1", "A1"}, {"dorvane.log.2", "A2"}},
       {{"dorvane.log.1", "L"}, {"dorvane.log.2", "A1"}}},
      {"a gap stops nothing and a destination without source stays",
       3,
       {{"dorvane.log", "L"}, {"dorvane.log.1", "A1"}, {"dorvane.log.3", "A3"}},
       {{"dorvane.log.1", "L"}, {"dorvane.log.2", "A1"}, {"dorvane.log.3", "A3"}}},
      {"archives above the overflow number are not touched",
       2,
       {{"dorvane.log", "L"}, {"dorvane.log.1", "A1"}, {"dorvane.log.5", "A5"}},
       {{"dorvane.log.1", "L"}, {"dorvane.log.2", "A1"}, {"dorvane.log.5", "A5"}}},
      {"one kept: the active log replaces the archive",
       1,
       {{"dorvane.log", "L"},
        {"dorvane.log.1", "A1"},
        {"dorvane.log.2", "A2"},
        {"dorvane.log.3", "A3"}},
       {{"dorvane.log.1", "L"}, {"dorvane.log.3", "A3"}}},
      {"none kept: the rotated content is discarded",
       0,
       {{"dorvane.log", "L"}, {"dorvane.log.1", "A1"}, {"dorvane.log.2", "A2"}},
       {{"dorvane.log.2", "A2"}}},
      {"many kept: the archives found by listing move, the others stay absent",
       50,
       {{"dorvane.log", "L"},
        {"dorvane.log.1", "A1"},
        {"dorvane.log.2", "A2"},
        {"dorvane.log.7", "A7"},
        {"dorvane.log.49", "A49"},
        {"dorvane.log.50", "A50"}},
       {{"dorvane.log.1", "L"},
        {"dorvane.log.2", "A1"},
        {"dorvane.log.3", "A2"},
        {"dorvane.log.8", "A7"},
        {"dorvane.log.50", "A49"}}},
      {"no active log: the archives still shift",
       3,
       {{"dorvane.log.1", "A1"}},
       {{"dorvane.log.2", "A1"}}},
      {"names that are no archive numbers are left alone",
       3,
       {{"dorvane.log", "L"},
        {"dorvane.log.0", "Z"},
        {"dorvane.log.01", "Z1"},
        {"dorvane.log.x", "X"},
        {"dorvane.log.", "E"},
        {"DORVANE.LOG.1", "U"},
        {"dorvane.log.1", "A1"}},
       {{"dorvane.log.1", "L"},
        {"dorvane.log.2", "A1"},
        {"dorvane.log.0", "Z"},
        {"dorvane.log.01", "Z1"},
        {"dorvane.log.x", "X"},
        {"dorvane.log.", "E"},
        {"DORVANE.LOG.1", "U"}}},
      // The overflow number would be 2^64 and cannot be named, so nothing is deleted; the
      // shift still starts at 2^64 - 2 without counting down through every number.
      {"max_files 2^64 - 1",
       max_u64,
       {{"dorvane.log", "L"},
        {"dorvane.log.1", "A1"},
        {"dorvane.log.2", "A2"},
        {"dorvane.log.18446744073709551614", "N-1"},
        {"dorvane.log.18446744073709551615", "N"},
        {"dorvane.log.18446744073709551616", "beyond 64 bits"}},
       {{"dorvane.log.1", "L"},
        {"dorvane.log.2", "A1"},
        {"dorvane.log.3", "A2"},
        {"dorvane.log.18446744073709551615", "N-1"},
        {"dorvane.log.18446744073709551616", "beyond 64 bits"}}},
      {"max_files 2^64 - 2 removes archive 2^64 - 1",
       max_u64 - 1,
       {{"dorvane.log", "L"},
        {"dorvane.log.18446744073709551614", "N-1"},
        {"dorvane.log.18446744073709551615", "N"}},
       {{"dorvane.log.1", "L"}, {"dorvane.log.18446744073709551614", "N-1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir());
    lay_out(dir(), c.before);
    const auto rotated = rotate_logs(dir(), c.max_files);
    // A failed rotation ends the whole test, so later cases do not run; a wrong directory state
    // only marks its case and the loop goes on.
    ASSERT_TRUE(rotated.ok()) << rotated.error().message();
    EXPECT_EQ(dir_state(dir()), c.after);
  }
}

TEST_F(LogWriterTest, MirrorPrintsTheLineOncePerCallOnlyWhenEnabled) {
  for (const bool mirror : {true, false}) {
    SCOPED_TRACE(mirror ? "mirror on" : "mirror off");
    fs::remove_all(dir());
    auto capture = std::make_shared<runner::CaptureBuffer>();
    // The earlier capture is kept and reinstalled before the first assertion, as a failing ASSERT
    // returns at once and would leave this buffer installed for later tests. That is why the two
    // results are stored as plain bools.
    const auto previous = runner::install_capture(capture);
    const bool first = write_log_line(dir(), {3, 1024, mirror}, "first").ok();
    const bool second = write_log_line(dir(), {3, 1024, mirror}, "second\nhalf").ok();
    runner::install_capture(previous);

    ASSERT_TRUE(first && second);
    // The mirrored text matches the file byte for byte, including the inner line feed, while the
    // file is the same with the mirror on or off.
    EXPECT_EQ(capture->contents(), mirror ? "first\nsecond\nhalf\n" : "");
    EXPECT_EQ(dir_state(dir()), (DirState{{"dorvane.log", "first\nsecond\nhalf\n"}}));
  }
}

// Standard output pointed at /dev/full fails every write with ENOSPC.
TEST_F(LogWriterTest, FailedMirrorPrintRaisesAFailureAfterTheLineIsWritten) {
  const int full = ::open("/dev/full", O_WRONLY);
  if (full < 0) {
    GTEST_SKIP() << "no /dev/full";
  }
  // Text still buffered in stdout would otherwise be flushed into /dev/full after the switch and
  // be lost.
  std::fflush(stdout);
  const int saved_stdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(saved_stdout, 0);
  ::dup2(full, STDOUT_FILENO);
  ::close(full);

  // Stays in place if nothing is raised, so the comparison below then fails with a readable text.
  std::string message = "no failure raised";
  // Catching the failure here lets the code reach the lines that restore standard output; the
  // assertions come after them so that their reports can be seen.
  try {
    (void)write_log_line(dir(), {3, 1024, true}, "kept");
  } catch (const dorvane::Failure& failure) {
    message = failure.message();
  }
  ::dup2(saved_stdout, STDOUT_FILENO);
  ::close(saved_stdout);

  // The expected text is built from the error code because the system's wording for ENOSPC can
  // differ between hosts.
  EXPECT_EQ(message, "failed printing to stdout: " +
                         std::error_code(ENOSPC, std::system_category()).message());
  // The line is in the file although the call raised, so a caller that retries after this failure
  // would write it twice.
  EXPECT_EQ(dir_state(dir()), (DirState{{"dorvane.log", "kept\n"}}));
}

}  // namespace
}  // namespace app::unit

// The five logging test functions run directly, without the runner's entry, against a real
// scratch tree below the test's own TMPDIR: what they leave behind, a second run over leftovers,
// failures they raise, and the guards that keep clearing scratch directories from following a
// planted symbolic link or entering another user's directory.

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_writer.hpp"
#include "logging_tests.hpp"
#include "runner/base/io_error.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "support/files.hpp"
#include "temp_root.hpp"

namespace app::unit {
namespace {

namespace fs = std::filesystem;

struct Outcome {
  bool passed = false;
  std::string failure;  // the raised failure's message, when one was raised
  std::string printed;  // what the test printed while its capture was installed
};

// Runs the test function of the named descriptor the way a test thread does: capture installed,
// a raised failure caught.
Outcome run_test(std::string_view name) {
  const auto& table = logging_tests::test_table;
  const auto found =
      std::find_if(table.begin(), table.end(), [&](const auto& test) { return test.name == name; });
  if (found == table.end()) {
    ADD_FAILURE() << "no test named " << name;
    return {};
  }
  Outcome outcome;
  auto capture = std::make_shared<runner::CaptureBuffer>();
  const auto previous = runner::install_capture(capture);
  try {
    const dorvane::TestResult result = found->function.test();
    outcome.passed = result.ok();
    if (!result.ok()) {
      outcome.failure = result.message();
    }
  } catch (const dorvane::Failure& failure) {
    outcome.failure = failure.message();
  }
  runner::install_capture(previous);
  outcome.printed = capture->contents();
  return outcome;
}

struct ExpectedScratch {
  const char* test;
  std::vector<std::pair<const char*, DirState>> dirs;  // scratch directory name and contents
  const char* printed;
};

const ExpectedScratch expected_scratch[] = {
    {"write_log_line_creates_file_and_appends_content",
     {{"creates_file", {{"dorvane.log", "hello from test\n"}}}},
     ""},
    {"write_log_line_appends_multiple_lines_to_same_file",
     {{"appends_lines", {{"dorvane.log", "line one\nline two\n"}}}},
     ""},
    {"rotation_triggers_when_active_log_reaches_max_bytes",
     {{"rotation_triggers",
       {{"dorvane.log", "trigger rotation\n"}, {"dorvane.log.1", std::string(64, 'x')}}}},
     ""},
    {"rotation_removes_oldest_file_when_max_files_exceeded",
     {{"max_files_limit",
       {{"dorvane.log", "new entry after full archives\n"},
        {"dorvane.log.1", std::string(16, 'x')},
        {"dorvane.log.2", "archive-1"}}}},
     ""},
    {"file_write_succeeds_regardless_of_mirror_to_console_setting",
     {{"mirror_on", {{"dorvane.log", "console on\n"}}},
      {"mirror_off", {{"dorvane.log", "console off\n"}}}},
     "console on\n"},
};

class LoggingSuiteTest : public TempRootTest {
 protected:
  fs::path scratch() const { return root() / "dorvane_logging_tests"; }

  void expect_scratch_left_by_every_test() {
    for (const auto& expected : expected_scratch) {
      SCOPED_TRACE(expected.test);
      const Outcome outcome = run_test(expected.test);
      EXPECT_TRUE(outcome.passed) << outcome.failure;
      EXPECT_EQ(outcome.printed, expected.printed);
      for (const auto& [name, state] : expected.dirs) {
        EXPECT_EQ(dir_state(scratch() / name), state) << name;
      }
    }
  }
};

TEST_F(LoggingSuiteTest, EveryTestPassesAndLeavesItsFilesFromNothing) {
  ASSERT_FALSE(fs::exists(scratch()));
  expect_scratch_left_by_every_test();
}

// Leftovers of an earlier run, with extra files and directories, are cleared before a test
// writes anything, so the second run ends in the same state as the first.
TEST_F(LoggingSuiteTest, SecondRunOverLeftoversGivesTheSameFiles) {
  expect_scratch_left_by_every_test();
  for (const auto& expected : expected_scratch) {
    for (const auto& [name, state] : expected.dirs) {
      lay_out(scratch() / name, {{"dorvane.log", std::string(2000, 'y')},
                                 {"dorvane.log.3", "stale"},
                                 {"dorvane.log.9", "stale"}});
      lay_out(scratch() / name / "nested", {{"deep", "stale"}});
    }
  }
  expect_scratch_left_by_every_test();
}

// A regular file where the scratch directories' parent belongs makes every path below it
// unusable. Finding out whether the test's directory exists is no error (it does not), so the
// test fails at its first step that uses the directory, with the error that step got.
TEST_F(LoggingSuiteTest, UnexpectedIoErrorFailsTheTestWithTheErrorsDebugForm) {
  const auto write_probe = [](const fs::path& dir) {
    return app::logging::write_log_line(dir, {3, 1024, false}, "probe").error();
  };
  const auto create_probe = [](const fs::path& dir) {
    return app::test_support::create_dir_all(dir).error();
  };
  const struct {
    const char* test;
    const char* dir;
    std::function<std::error_code(const fs::path&)> step;  // the failing step, run directly
    const char* location;                                  // where the notice places it
  } cases[] = {
      {"write_log_line_creates_file_and_appends_content", "creates_file", write_probe,
       "logging_tests.cpp:31:"},
      {"write_log_line_appends_multiple_lines_to_same_file", "appends_lines", write_probe,
       "logging_tests.cpp:47:"},
      {"rotation_triggers_when_active_log_reaches_max_bytes", "rotation_triggers", create_probe,
       "logging_tests.cpp:67:"},
  };
  write_bytes(scratch(), "in the way");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test);
    const std::error_code expected = c.step(scratch() / c.dir);
    ASSERT_TRUE(expected);
    const Outcome outcome = run_test(c.test);
    EXPECT_FALSE(outcome.passed);
    EXPECT_EQ(outcome.failure, "unexpected error result: " + runner::error_debug_form(expected));
    EXPECT_NE(outcome.printed.find(c.location), std::string::npos) << outcome.printed;
  }
}

// A victim directory outside the scratch tree, holding a file that must survive.
class ScratchGuardTest : public LoggingSuiteTest {
 protected:
  fs::path victim() const { return root() / "victim"; }
  void SetUp() override {
    LoggingSuiteTest::SetUp();
    lay_out(victim() / "creates_file", {{"precious", "keep me"}});
  }
  void expect_victim_intact() {
    EXPECT_EQ(dir_state(victim() / "creates_file"), (DirState{{"precious", "keep me"}}));
  }
};

TEST_F(ScratchGuardTest, ParentThatIsASymbolicLinkIsRefused) {
  fs::create_directory_symlink(victim(), scratch());
  const Outcome outcome = run_test("write_log_line_creates_file_and_appends_content");
  EXPECT_FALSE(outcome.passed);
  EXPECT_NE(outcome.failure.find("is a symbolic link"), std::string::npos) << outcome.failure;
  expect_victim_intact();
}

TEST_F(ScratchGuardTest, ParentOfAnotherUserIsRefused) {
  lay_out(scratch() / "creates_file", {{"theirs", "keep me too"}});
  if (::chown(scratch().c_str(), ::geteuid() == 65534 ? 65533 : 65534, static_cast<gid_t>(-1)) !=
      0) {
    GTEST_SKIP() << "cannot give a directory to another user here";
  }
  const Outcome outcome = run_test("write_log_line_creates_file_and_appends_content");
  EXPECT_FALSE(outcome.passed);
  EXPECT_NE(outcome.failure.find("belongs to another user"), std::string::npos) << outcome.failure;
  EXPECT_EQ(dir_state(scratch() / "creates_file"), (DirState{{"theirs", "keep me too"}}));
}

// A link at the test's own directory is removed as a link, and one inside a leftover tree is not
// followed: the files they point at stay.
TEST_F(ScratchGuardTest, LinksInTheScratchTreeAreRemovedWithoutFollowingThem) {
  fs::create_directories(scratch() / "appends_lines");
  fs::create_directory_symlink(victim() / "creates_file", scratch() / "creates_file");
  fs::create_directory_symlink(victim() / "creates_file", scratch() / "appends_lines" / "link");

  EXPECT_TRUE(run_test("write_log_line_creates_file_and_appends_content").passed);
  EXPECT_TRUE(run_test("write_log_line_appends_multiple_lines_to_same_file").passed);

  expect_victim_intact();
  EXPECT_EQ(dir_state(scratch() / "creates_file"),
            (DirState{{"dorvane.log", "hello from test\n"}}));
  EXPECT_EQ(dir_state(scratch() / "appends_lines"),
            (DirState{{"dorvane.log", "line one\nline two\n"}}));
}

}  // namespace
}  // namespace app::unit

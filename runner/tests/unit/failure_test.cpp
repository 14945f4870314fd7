/*
 * Raises failures and checks the notice each one writes, into the calling thread's capture buffer
 * if one is installed and to standard error otherwise. Most tests go through notice_for, which
 * installs a fresh buffer, raises, puts the former buffer back and returns the text. What follows
 * the message, a note or a backtrace, depends on state that outlives a single failure, so the
 * fixture resets it before each test. The last test stands apart and checks how a caught value of
 * various types is turned into text and a type name.
 */
#include "runner/execution/failure.hpp"

#include <gtest/gtest.h>

#include "test_env.hpp"

#include <map>
#include <regex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "runner/execution/capture.hpp"
#include "runner/platform/platform.hpp"

namespace runner {
namespace {

// Compared byte for byte with the end of a notice, so the final newline counts too.
constexpr std::string_view kNote =
    "note: set the environment variable DORVANE_BACKTRACE=1 to display a backtrace\n";

using test_support::env_of;

// Raises a failure with the message and returns what the calling thread's capture buffer
// received meanwhile.
std::string notice_for(std::string message, SourceLocation location = SourceLocation::current()) {
  const auto buffer = std::make_shared<CaptureBuffer>();
  // The handle that was in place comes back from the call and is reinstalled below, so one call
  // leaves no buffer behind for the next.
  const CaptureHandle previous = install_capture(buffer);
  try {
    raise_failure(message, location);
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.message(), message);
  }
  install_capture(previous);
  return buffer->contents();
}

class FailureNotice : public ::testing::Test {
 protected:
  // The empty environment leaves the backtrace variable unset, and the reset makes the next
  // failure count as the first again, so the note is still to come.
  void SetUp() override { reset_failure_notices_for_testing(env_of({})); }
};

TEST_F(FailureNotice, NamesThreadIdLocationAndMessage) {
  // Taken here and passed on so that the expected line and column are known; the default argument
  // of notice_for would give the position of the call instead.
  const SourceLocation here = SourceLocation::current();
  const std::string notice = notice_for("boom", here);

  // The build maps the repository root away, so the file is repository-relative.
  const std::regex expected(
      "\nthread 'main' \\(([0-9]+)\\) panicked at "
      "runner/tests/unit/failure_test\\.cpp:" +
      std::to_string(here.line()) + ":" + std::to_string(here.column()) + ":\nboom\n" +
      std::string(kNote));
  std::smatch match;
  ASSERT_TRUE(std::regex_match(notice, match, expected)) << notice;
  EXPECT_EQ(match[1].str(), std::to_string(platform::current_thread_id()));
}

TEST_F(FailureNotice, WithoutCaptureGoesToStandardError) {
  ::testing::internal::CaptureStderr();
  // Calls the writer directly, so nothing is thrown, and no buffer is installed on this thread.
  // The search below starts at the bracket after the thread id, which leaves name and id
  // unchecked.
  write_failure_notice("to stderr", "src/x.cpp", 3, 9);
  const std::string written = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(written.find(") panicked at src/x.cpp:3:9:\nto stderr\n"), std::string::npos)
      << written;
}

TEST_F(FailureNotice, NamesTheThread) {
  struct Case {
    bool on_main_thread;
    std::optional<std::string> name;
    std::string expected;
  };
  const Case cases[] = {
      {true, std::nullopt, "main"},
      {false, std::nullopt, "<unnamed>"},
      {false, "suite::some_test", "suite::some_test"},
  };
  for (const Case& c : cases) {
    std::string notice;
    // Runs wholly on the thread under test, because the name it sets and clears belongs to the
    // current thread.
    const auto raise = [&] {
      if (c.name) {
        set_current_thread_name(*c.name);
      }
      notice = notice_for("named");
      clear_current_thread_name();
    };
    if (c.on_main_thread) {
      raise();
    } else {
      // The join comes before notice is read below, so the shared string needs no lock.
      std::thread(raise).join();
    }
    // Searching backwards from position 0 can match only at the start, which makes this a test for
    // a prefix.
    EXPECT_EQ(notice.rfind("\nthread '" + c.expected + "' (", 0), 0u) << notice;
  }
}

TEST_F(FailureNotice, NoteAfterFirstFailureOnlyOrBacktraceAfterEach) {
  struct Case {
    std::optional<std::string> backtrace_variable;
    bool backtraces;
  };
  // Unset and "0" leave backtraces off, while "1" and "full" turn them on.
  const Case cases[] = {
      {std::nullopt, false}, {"0", false}, {"1", true}, {"full", true}, {"", true},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> vars;
    if (c.backtrace_variable) {
      vars["DORVANE_BACKTRACE"] = *c.backtrace_variable;
    }
    // Needed for each case: it passes in that case's variables and brings back the note, which an
    // earlier case may have used up.
    reset_failure_notices_for_testing(env_of(vars));
    const std::string first = notice_for("first");
    const std::string second = notice_for("second");
    const std::string label = c.backtrace_variable.value_or("<unset>");

    const std::string head = ":\nfirst\n";
    const std::size_t after_head = first.find(head) + head.size();
    if (c.backtraces) {
      EXPECT_EQ(first.find(kNote), std::string::npos) << label;
      EXPECT_EQ(first.substr(after_head).rfind("stack backtrace:\n  0: ", 0), 0u) << label << first;
      EXPECT_NE(second.find(":\nsecond\nstack backtrace:\n  0: "), std::string::npos) << label;
    } else {
      // Equality, not a search: with backtraces off, the note is the last thing in the first
      // notice.
      EXPECT_EQ(first.substr(after_head), kNote) << label;
      EXPECT_EQ(second.find("note: "), std::string::npos) << label;
      EXPECT_EQ(second.find("stack backtrace"), std::string::npos) << label;
    }
  }
}

TEST_F(FailureNotice, LongNoticeIsWrittenWhole) {
  const std::string message(2000, 'm');
  const std::string notice = notice_for(message);
  const std::string tail = ":\n" + message + "\n" + std::string(kNote);
  ASSERT_GE(notice.size(), tail.size());
  // Comparing the whole tail would reveal a cut or a lost piece anywhere in the message or the
  // note.
  EXPECT_EQ(notice.substr(notice.size() - tail.size()), tail);
}

TEST_F(FailureNotice, NoticesOfThreadsSharingABufferDoNotInterleave) {
  constexpr int kThreads = 6;
  constexpr int kNoticesEach = 20;
  const auto buffer = std::make_shared<CaptureBuffer>();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, buffer] {
      // Capture is set per thread, so each thread installs the shared buffer for itself.
      install_capture(buffer);
      // Short notices are assembled, long ones written in pieces; neither may be split.
      const std::string message(t % 2 == 0 ? 40 : 900, static_cast<char>('a' + t));
      for (int i = 0; i < kNoticesEach; ++i) {
        try {
          raise_failure(message);
        } catch (const Failure&) {
        }
      }
      install_capture(nullptr);
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }

  const std::string all = buffer->contents();
  const std::string separator = "\nthread '";
  // Matches one notice from just after the separator. The back-reference demands a body of one
  // repeated letter, and each thread has its own, 'a' to 'f', so text from another thread inside
  // the body fails the match. The note is optional because a single notice carries it.
  const std::regex notice(
      "<unnamed>' \\([0-9]+\\) panicked at [^\n]*:[0-9]+:[0-9]+:\n(([a-z])\\2*)\n(note: "
      "[^\n]*\n)?");
  int notices = 0;
  std::size_t start = all.find(separator);
  ASSERT_EQ(start, 0u);
  while (start != std::string::npos) {
    const std::size_t body = start + separator.size();
    const std::size_t next = all.find(separator, body);
    // For the last notice there is no next separator, and npos as the length takes the rest of the
    // text.
    const std::string part = all.substr(body, next == std::string::npos ? next : next - body);
    EXPECT_TRUE(std::regex_match(part, notice)) << part;
    ++notices;
    start = next;
  }
  EXPECT_EQ(notices, kThreads * kNoticesEach);
  // The first and last positions agree only if the note does not occur twice, though six threads
  // raised 120 failures between them.
  EXPECT_EQ(all.find(kNote), all.rfind(kNote));
}

struct Custom {};

TEST(RaisedValue, TextAndTypeOfWhatWasThrown) {
  struct Case {
    std::function<void()> raise;
    bool is_failure;
    std::optional<std::string> text;
    std::string type_name;
  };
  // Only Failure sets is_failure. Text comes from the exception's message or from the thrown
  // string itself; an int or a Custom has none, so just the type name is left to report.
  const Case cases[] = {
      {[] { throw Failure("failed"); }, true, "failed", "dorvane::Failure"},
      {[] { throw std::out_of_range("index 9"); }, false, "index 9", "std::out_of_range"},
      {[] { throw std::string("owned text"); }, false, "owned text", "std::string"},
      {[] { throw "literal text"; }, false, "literal text", "const char*"},
      {[] { throw 42; }, false, std::nullopt, "int"},
      {[] { throw Custom{}; }, false, std::nullopt, "runner::(anonymous namespace)::Custom"},
  };
  for (const Case& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "nothing thrown";
    } catch (...) {
      // Takes no argument and works on the exception being handled, so it has to be called inside
      // the handler.
      const RaisedValue value = current_raised_value();
      EXPECT_EQ(value.is_failure, c.is_failure) << c.type_name;
      EXPECT_EQ(value.text, c.text) << c.type_name;
      EXPECT_EQ(value.type_name, c.type_name);
    }
  }
}

}  // namespace
}  // namespace runner

// DORVANE_TEST registrations (position, attributes, full names), the order of the registered
// tests and the refusal of two tests with one name, and the messages of the checks.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "dorvane/test.hpp"
#include "runner/authoring/checks.hpp"
#include "runner/authoring/registry.hpp"
#include "runner/execution/capture.hpp"
#include "runner/execution/failure.hpp"
#include "runner/platform/platform.hpp"
#include "test_env.hpp"

namespace {

// Checks how the test macros register tests, how registered tests are ordered and what failing
// checks report. Dummy tests are registered first, and the GoogleTest cases look them up by full
// name through registered() to compare descriptors and run bodies. Ordering is tried on
// descriptors built by hand with at(). Check messages are obtained by running a check inside
// failure_message(), which swaps in a capture buffer and returns the text of the Failure raised.
// The two counters are shared between cases, so a case compares with an earlier value or resets
// its counter first.
int registered_body_runs = 0;

// Registered in this executable, which never runs them: the tests below read their descriptors.
// Each stands at the start of its line, so its name begins at column 14.
constexpr std::uint64_t plain_line = __LINE__ + 1;
DORVANE_TEST(authoring_registered_plain) {
  ++registered_body_runs;
}
// The registration must stay on the very next line: __LINE__ + 1 is taken as its position, so even
// a comment or an empty line between the two would make the start_line comparison fail. The same
// holds for plain_line above.
constexpr std::uint64_t attributes_line = __LINE__ + 1;
DORVANE_TEST(authoring_registered_attributes, dorvane::TestKind::unit, dorvane::ignore("later")) {}
// Without a text the expectation is Kind::yes; with "bad", in the next registration, it becomes
// Kind::yes_with_text. That one also has ignore() without a reason, which must leave
// ignore_message empty.
DORVANE_TEST(authoring_registered_expects_any, dorvane::expect_failure()) {}
DORVANE_TEST(authoring_registered_expects_text, dorvane::expect_failure("bad"), dorvane::ignore()) {
}

// The fixture's type name becomes part of the test's full name,
// Counter::authoring_registered_fixture, so renaming it means changing the lookups below. The test
// body reaches count as if it were a member.
struct Counter {
  int count = 1;
};
DORVANE_TEST_F(Counter, authoring_registered_fixture) {
  ++count;
}
// One test per value, named by position and not by value: the value 1 gives
// authoring_registered_cases/0 and the value 2 gives authoring_registered_cases/1.
DORVANE_TEST_CASES(authoring_registered_cases, int, 1, 2) {}
// The comma inside std::pair<int, long> also separates macro arguments, yet the pair must come out
// as one type, with its full spelling in the test's name.
DORVANE_TEST_TYPES(authoring_registered_types, T, int, std::pair<int, long>) {}

}  // namespace

namespace authoring_outer::inner {
// A named namespace does become part of the full name, unlike the anonymous one around the
// registrations above.
DORVANE_TEST(authoring_registered_in_namespace) {}
}  // namespace authoring_outer::inner

namespace runner {
namespace {

// A matcher written as a user writes one, with the public names only.
struct OddNumber {
  using is_matcher = void;
  bool matches(int value) const { return value % 2 != 0; }
  // The phrase is put into a longer sentence, so it has to read on from other words:
  // each(OddNumber{}) makes it "has each element that is an odd number".
  void describe(dorvane::Printer& out) const { out.text("is an odd number"); }
};
// Stops the build, rather than a test, if a type with just these three members no longer counts as
// a matcher.
static_assert(dorvane::Matcher<OddNumber>);

// Returns a reference into a list that is fetched at the first call and kept until the program
// ends, so callers may hold several descriptors at once. Registrations made after that first call
// would not be found.
const TestDescriptor& registered(std::string_view name) {
  static const std::vector<TestDescriptor> all = registered_descriptors();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const TestDescriptor& d) { return d.name == name; });
  // A misspelt or missing name ends the calling test with that name in the message; dereferencing
  // end() instead would be undefined.
  if (found == all.end()) {
    throw std::runtime_error("not registered: " + std::string(name));
  }
  return *found;
}

TEST(TestRegistration, DescriptorPointsAtTheNameAndRunsTheBody) {
  const TestDescriptor& test = registered("authoring_registered_plain");
  EXPECT_EQ(test.source_file, "runner/tests/unit/authoring_test.cpp");
  EXPECT_EQ(test.start_line, plain_line);
  EXPECT_EQ(test.start_col, 14u);
  EXPECT_EQ(test.end_line, plain_line);
  // The end column is one past the name. The name has 26 characters, so the span runs from 14 to
  // 40. This works with the full name only because this test has no prefix or suffix.
  EXPECT_EQ(test.end_col, 14u + test.name.size());
  EXPECT_FALSE(test.ignore);
  EXPECT_EQ(test.ignore_message, std::nullopt);
  EXPECT_EQ(test.should_panic.kind, PanicExpectation::Kind::no);
  EXPECT_EQ(test.kind, TestKind::integration);
  ASSERT_EQ(test.function.kind, TestFunction::Kind::test);
  // The count is compared with its value just before the call, not with zero, because a case
  // further down runs the same body and the cases may run in another order.
  const int before = registered_body_runs;
  EXPECT_TRUE(test.function.test().ok());
  EXPECT_EQ(registered_body_runs, before + 1);
}

TEST(TestRegistration, AttributesInAnyCombination) {
  const TestDescriptor& both = registered("authoring_registered_attributes");
  EXPECT_EQ(both.start_line, attributes_line);
  EXPECT_EQ(both.start_col, 14u);  // with attributes after the name too
  EXPECT_EQ(both.kind, TestKind::unit);
  EXPECT_TRUE(both.ignore);
  EXPECT_EQ(both.ignore_message, "later");

  const TestDescriptor& any = registered("authoring_registered_expects_any");
  EXPECT_EQ(any.should_panic.kind, PanicExpectation::Kind::yes);
  EXPECT_FALSE(any.ignore);

  const TestDescriptor& text = registered("authoring_registered_expects_text");
  EXPECT_EQ(text.should_panic.kind, PanicExpectation::Kind::yes_with_text);
  EXPECT_EQ(text.should_panic.text, "bad");
  EXPECT_TRUE(text.ignore);
  EXPECT_EQ(text.ignore_message, std::nullopt);
}

TEST(TestRegistration, FullNamesWithNamespacesFixturesValuesAndTypes) {
  // The anonymous namespace around most of them adds nothing.
  const std::vector<std::string_view> names = {
      "authoring_outer::inner::authoring_registered_in_namespace",
      "Counter::authoring_registered_fixture",
      "authoring_registered_cases/0",
      "authoring_registered_cases/1",
      "authoring_registered_types<int>",
      "authoring_registered_types<std::pair<int, long>>",
  };
  for (const std::string_view name : names) {
    const TestDescriptor& test = registered(name);
    EXPECT_EQ(test.source_file, "runner/tests/unit/authoring_test.cpp") << name;
    // Calling the function shows that fixture, value and type tests can all be run through the
    // same descriptor interface as a plain one.
    EXPECT_TRUE(test.function.test().ok()) << name;
  }
  // The span is the short name's, where it stands in the source.
  const TestDescriptor& fixture = registered("Counter::authoring_registered_fixture");
  // Only the width is compared. The short name has 28 characters, while the full name with
  // "Counter::" has 37, so a span computed from the full name would fail here.
  EXPECT_EQ(fixture.end_col - fixture.start_col,
            std::string_view("authoring_registered_fixture").size());
}

// A descriptor with just a name and a position, enough for ordering. The column is fixed, which is
// why each position in the expected messages ends in ":14". It has no function set and is not
// meant to be run.
TestDescriptor at(std::string_view name, std::string_view file, std::uint64_t line) {
  TestDescriptor test;
  test.name = name;
  test.source_file = file;
  test.start_line = line;
  test.start_col = 14;
  return test;
}

std::vector<std::string_view> names(const std::vector<TestDescriptor>& tests) {
  std::vector<std::string_view> result;
  for (const TestDescriptor& test : tests) {
    result.push_back(test.name);
  }
  return result;
}

TEST(RegisteredTests, NameOrderWhateverTheRegistrationOrder) {
  // Byte order: upper case before lower, "a_b" after "a" and "a::" before "a_".
  const std::vector<std::string_view> sorted = {"B", "a", "a::x", "a_b", "ab", "\xc3\xa9"};
  std::vector<std::string_view> order = sorted;
  // next_permutation stops after the last arrangement in ascending order, so the loop has to start
  // from the first one to try all 6! = 720 orders of the six names.
  std::sort(order.begin(), order.end());
  do {
    std::vector<TestDescriptor> tests;
    for (const std::string_view name : order) {
      tests.push_back(at(name, "t.cpp", 1));
    }
    EXPECT_TRUE(order_tests(tests).ok());
    EXPECT_EQ(names(tests), sorted);
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST(RegisteredTests, DuplicateNamesNameEveryPositionInSourceOrder) {
  struct Case {
    std::vector<TestDescriptor> tests;
    std::string message;
    // File and line are those of the last duplicate in source order, whatever the order of
    // registration. In the third case the positions sort to a.cpp:4, a.cpp:20 and c.cpp:2, so
    // c.cpp and 2 are expected; lines compare as numbers, since as text 20 would come before 4.
    std::string file;
    std::uint32_t line;
  };
  const std::vector<Case> cases = {
      {{at("other", "a.cpp", 1), at("same", "b.cpp", 9), at("same", "a.cpp", 3)},
       "two tests are named `same`: a.cpp:3:14 and b.cpp:9:14",
       "b.cpp",
       9},
      {{at("same", "a.cpp", 3), at("same", "b.cpp", 9), at("zz", "a.cpp", 5)},
       "two tests are named `same`: a.cpp:3:14 and b.cpp:9:14",
       "b.cpp",
       9},
      {{at("x", "c.cpp", 2), at("x", "a.cpp", 20), at("x", "a.cpp", 4)},
       "3 tests are named `x`: a.cpp:4:14, a.cpp:20:14 and c.cpp:2:14",
       "c.cpp",
       2},
  };
  for (const Case& c : cases) {
    // order_tests sorts the vector it is given, so it gets a copy of the constant case.
    std::vector<TestDescriptor> tests = c.tests;
    const auto ordered = order_tests(tests);
    // This has to end the test when it fails, because the error read next exists only if ordering
    // was refused.
    ASSERT_FALSE(ordered.ok()) << c.message;
    const DuplicateTests& duplicate = ordered.error();
    EXPECT_EQ(duplicate.message, c.message);
    EXPECT_EQ(duplicate.file, c.file);
    EXPECT_EQ(duplicate.line, c.line);
    EXPECT_EQ(duplicate.column, 14u);
  }
}

// ---- checks ----------------------------------------------------------------------------------

// The message of the failure a check raises, with its notice kept out of the test's output.
template <typename F>
std::string failure_message(F check) {
  const auto buffer = std::make_shared<CaptureBuffer>();
  // The previous capture is kept and put back once the check has returned or raised a Failure, so
  // that later output goes where it went before. Other exception types are not caught here.
  const CaptureHandle previous = install_capture(buffer);
  // Returned unchanged when the check raises nothing; the cases for checks that hold compare
  // against this exact text.
  std::string message = "<no failure>";
  try {
    check();
  } catch (const Failure& failure) {
    message = failure.message();
  }
  install_capture(previous);
  return message;
}

// Gives the exception checks both outcomes from one expression: '4' returns 4, and 'x' throws
// std::invalid_argument with a known message.
int parse_digit(char c) {
  if (c < '0' || c > '9') {
    throw std::invalid_argument("not a digit");
  }
  return c - '0';
}

TEST(Checks, MessagesShowExpressionsAndValues) {
  reset_failure_notices_for_testing(test_support::env_of({}));
  // Messages quote the source of the checked expression, so the names of this and the other local
  // variables are part of the expected texts.
  const std::string word = "one";
  // The checks run while this list is being built, from top to bottom; the loop after it only
  // compares the collected texts.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {failure_message([] { DORVANE_CHECK(1 > 2); }), "check failed: 1 > 2"},
      {failure_message([&] { DORVANE_CHECK_EQ(word, "two"); }),
       "check failed: word == \"two\"\n  left: \"one\"\n right: \"two\""},
      {failure_message([] { DORVANE_CHECK_NE(3, 3); }),
       "check failed: 3 != 3\n  left: 3\n right: 3"},
      {failure_message([] { DORVANE_CHECK_LT(2u, -1); }),
       "check failed: 2u < -1\n  left: 2\n right: -1"},
      {failure_message([] { DORVANE_CHECK_LE(3, 2); }),
       "check failed: 3 <= 2\n  left: 3\n right: 2"},
      {failure_message([] { DORVANE_CHECK_GT(1.5, 2.5); }),
       "check failed: 1.5 > 2.5\n  left: 1.5\n right: 2.5"},
      {failure_message([] { DORVANE_CHECK_GE('a', 'b'); }),
       "check failed: 'a' >= 'b'\n  left: 'a'\n right: 'b'"},
      {failure_message([] { DORVANE_CHECK_THROWS_AS(parse_digit('4'), std::invalid_argument); }),
       "check failed: parse_digit('4') throws std::invalid_argument\n  it threw nothing"},
      {failure_message([] { DORVANE_CHECK_THROWS_AS(parse_digit('x'), std::out_of_range); }),
       "check failed: parse_digit('x') throws std::out_of_range\n"
       "  it threw exception of type std::invalid_argument: not a digit"},
      {failure_message([] { DORVANE_CHECK_THROWS_AS(throw 7, std::exception); }),
       "check failed: throw 7 throws std::exception\n  it threw exception of type int"},
      // A check that fails inside the expression is that check's failure, not a wrong type.
      {failure_message(
           [] { DORVANE_CHECK_THROWS_AS([] { DORVANE_CHECK(false); }(), std::logic_error); }),
       "check failed: false"},
      {failure_message([] { DORVANE_CHECK_NEAR(1.5, 1.7, 0.1); }),
       "check failed: |1.5 - 1.7| <= 0.1\n  left: 1.5\n right: 1.7\n"
       "  difference: 0.19999999999999996, tolerance: 0.1"},
      {failure_message([] { DORVANE_CHECK_NEAR(1.0, std::nan(""), 5); }),
       "check failed: |1.0 - std::nan(\"\")| <= 5\n  left: 1\n right: nan\n"
       "  difference: nan, tolerance: 5"},
      {failure_message([&] { DORVANE_CHECK_THAT(word, dorvane::starts_with("x")); }),
       "check failed: word starts with \"x\"\n  value: \"one\""},
      {failure_message([] {
         const int n = 3;
         DORVANE_CHECK_THAT(n, dorvane::satisfies("is even", [](int v) { return v % 2 == 0; }));
       }),
       "check failed: n is even\n  value: 3"},
      {failure_message([] {
         // The 2 makes the matcher fail although 3 is odd. The message shows the whole vector, not
         // the element at fault.
         const std::vector<int> rows{2, 3};
         DORVANE_CHECK_THAT(rows, dorvane::each(OddNumber{}));
       }),
       "check failed: rows has each element that is an odd number\n  value: {2, 3}"},
      {failure_message([] { DORVANE_CHECK_THROWS_WITH(parse_digit('x'), "not a number"); }),
       "check failed: parse_digit('x') throws with \"not a number\"\n"
       "  it threw exception of type std::invalid_argument: not a digit"},
      {failure_message([] { DORVANE_CHECK_THROWS_WITH(throw 7, "seven"); }),
       "check failed: throw 7 throws with \"seven\"\n  it threw exception of type int"},
      {failure_message([] { DORVANE_CHECK_THROWS_WITH(parse_digit('1'), "not a digit"); }),
       "check failed: parse_digit('1') throws with \"not a digit\"\n  it threw nothing"},
      {failure_message(
           [] { DORVANE_CHECK_THROWS_WITH(parse_digit('x'), dorvane::contains("number")); }),
       "check failed: parse_digit('x') throws with a message that contains \"number\"\n"
       "  it threw exception of type std::invalid_argument: not a digit"},
      {failure_message([] { DORVANE_CHECK_NOTHROW(parse_digit('x')); }),
       "check failed: parse_digit('x') throws nothing\n"
       "  it threw exception of type std::invalid_argument: not a digit"},
      // The message after the values, the context after it, outermost first.
      {failure_message([&] {
         const int row = 4;
         DORVANE_INFO(row);
         // "one" has three characters, so the value is 3 + 1 = 4. The context line is labelled
         // with the whole expression as written.
         DORVANE_INFO(word.size() + 1);
         DORVANE_CHECK_EQ(row, 5) << "in " << word << ' ' << 2 << " " << std::string("rows");
       }),
       "check failed: row == 5\n  left: 4\n right: 5\nin one 2 rows\n  row = 4\n"
       "  word.size() + 1 = 4"},
      // A scope that ended shows nothing.
      {failure_message([] {
         { DORVANE_INFO(1 + 1); }
         DORVANE_REQUIRE(false);
       }),
       "check failed: false"},
      // Checks that hold raise nothing.
      {failure_message([] {
         DORVANE_CHECK(true);
         DORVANE_CHECK_EQ(std::string("a"), "a");
         // A base class is accepted: std::invalid_argument derives from std::logic_error. The
         // std::out_of_range case above fails because that type is only a sibling.
         DORVANE_CHECK_THROWS_AS(parse_digit('x'), std::logic_error);
         DORVANE_CHECK_NEAR(1.0, 1.05, 0.1);
         DORVANE_CHECK_THAT(std::string("abc"), dorvane::ends_with("bc"));
         DORVANE_CHECK_THROWS_WITH(parse_digit('x'), "not a digit");
         DORVANE_CHECK_NOTHROW(parse_digit('1'));
       }),
       "<no failure>"},
  };
  for (const auto& [message, expected] : cases) {
    EXPECT_EQ(message, expected);
  }
}

// Counts the statements reached after a failed check, which tells a check that goes on from one
// that ends the body.
int checks_after_failures = 0;

void two_failed_checks() {
  DORVANE_CHECK_EQ(1, 2);
  ++checks_after_failures;
  DORVANE_CHECK(false) << "second";
  ++checks_after_failures;
}

// The increment must not be reached, as the require ends the body before it.
void failed_check_then_require() {
  DORVANE_CHECK(false);
  DORVANE_REQUIRE_EQ(3, 4);
  ++checks_after_failures;
}

TEST(Checks, ChecksGoOnAndTheTestFailsAtItsEndRequireEndsIt) {
  reset_failure_notices_for_testing(test_support::env_of({}));
  checks_after_failures = 0;
  // Inside run_test_body a failed check is recorded and the body goes on; one Failure at the end
  // joins the messages with a line break. The cases above call checks outside it and get the
  // Failure directly.
  EXPECT_EQ(failure_message([] { (void)detail::run_test_body<&two_failed_checks>(); }),
            "check failed: 1 == 2\n  left: 1\n right: 2\ncheck failed: false\nsecond");
  EXPECT_EQ(checks_after_failures, 2);
  EXPECT_EQ(failure_message([] { (void)detail::run_test_body<&failed_check_then_require>(); }),
            "check failed: 3 == 4\n  left: 3\n right: 4");
  // Still 2 from the first body. The message expected just above holds only the require's failure,
  // without the earlier "check failed: false".
  EXPECT_EQ(checks_after_failures, 2);
  // The next body starts with no failures of the one before.
  EXPECT_EQ(failure_message(
                [] { (void)detail::run_test_body<&dorvane_test_authoring_registered_plain>(); }),
            "<no failure>");
  EXPECT_TRUE(take_failed_checks().empty());
}

TEST(Checks, NoticePointsAtTheCheck) {
  reset_failure_notices_for_testing(test_support::env_of({}));
  // The buffer is handled here instead of through failure_message(), which returns the failure's
  // message but not the captured notice this test reads.
  const auto buffer = std::make_shared<CaptureBuffer>();
  const CaptureHandle previous = install_capture(buffer);
  // The check must stay exactly two lines below, and its indentation of four spaces is the reason
  // for column 5 in the expected location.
  const std::uint32_t line = __LINE__ + 2;
  try {
    DORVANE_CHECK_EQ(1, 2);
  } catch (const Failure&) {
  }
  install_capture(previous);
  std::string expected_location =
      "runner/tests/unit/authoring_test.cpp:" + std::to_string(line) + ":5:\n";
  std::replace(expected_location.begin(), expected_location.end(), '/',
               platform::path_separator().front());
  // Searches for a part of the notice, so whatever precedes " panicked at" is left open, while the
  // line break after the location is required.
  EXPECT_NE(buffer->contents().find(" panicked at " + expected_location), std::string::npos)
      << buffer->contents();
}

}  // namespace
}  // namespace runner

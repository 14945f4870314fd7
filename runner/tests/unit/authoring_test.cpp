// DORVANE_TEST registrations (position, attributes), the order of the registered tests and the
// refusal of two tests with one name, and the values and messages of the checks.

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

int registered_body_runs = 0;

// Registered in this executable, which never runs them: the tests below read their descriptors.
// Each stands at the start of its line, so its name begins at column 14.
constexpr std::uint64_t plain_line = __LINE__ + 1;
DORVANE_TEST(authoring_registered_plain) {
  ++registered_body_runs;
}
constexpr std::uint64_t attributes_line = __LINE__ + 1;
DORVANE_TEST(authoring_registered_attributes, dorvane::TestKind::unit, dorvane::ignore("later")) {}
DORVANE_TEST(authoring_registered_expects_any, dorvane::expect_failure()) {}
DORVANE_TEST(authoring_registered_expects_text, dorvane::expect_failure("bad"), dorvane::ignore()) {
}

struct Counter {
  int count = 1;
};
DORVANE_TEST_F(Counter, authoring_registered_fixture) {
  ++count;
}
DORVANE_TEST_CASES(authoring_registered_cases, int, 1, 2) {}
DORVANE_TEST_TYPES(authoring_registered_types, T, int, std::pair<int, long>) {}

struct Point {
  int x;
  int y;
};
std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << "(" << p.x << ", " << p.y << ")";
}
struct Opaque {};
enum class Signed : int { minus = -2 };
enum Plain : unsigned { plain_big = 4000000000u };

struct Shape {
  int sides;
};
// Printed through the function of its own, found by argument-dependent lookup.
void dorvane_print(std::ostream& out, const Shape& shape) {
  out << "Shape with " << shape.sides << " sides";
}
enum class Colour { red, green, blue = 40 };
enum class Small : unsigned char { one = 1 };

}  // namespace

namespace authoring_outer::inner {
DORVANE_TEST(authoring_registered_in_namespace) {}
}  // namespace authoring_outer::inner

namespace runner {
namespace {

const TestDescriptor& registered(std::string_view name) {
  static const std::vector<TestDescriptor> all = registered_descriptors();
  const auto found =
      std::find_if(all.begin(), all.end(), [&](const TestDescriptor& d) { return d.name == name; });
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
  EXPECT_EQ(test.end_col, 14u + test.name.size());
  EXPECT_FALSE(test.ignore);
  EXPECT_EQ(test.ignore_message, std::nullopt);
  EXPECT_EQ(test.should_panic.kind, PanicExpectation::Kind::no);
  EXPECT_EQ(test.kind, TestKind::integration);
  ASSERT_EQ(test.function.kind, TestFunction::Kind::test);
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
    EXPECT_TRUE(test.function.test().ok()) << name;
  }
  // The span is the short name's, where it stands in the source.
  const TestDescriptor& fixture = registered("Counter::authoring_registered_fixture");
  EXPECT_EQ(fixture.end_col - fixture.start_col,
            std::string_view("authoring_registered_fixture").size());
}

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
    std::vector<TestDescriptor> tests = c.tests;
    const auto ordered = order_tests(tests);
    ASSERT_FALSE(ordered.ok()) << c.message;
    const DuplicateTests& duplicate = ordered.error();
    EXPECT_EQ(duplicate.message, c.message);
    EXPECT_EQ(duplicate.file, c.file);
    EXPECT_EQ(duplicate.line, c.line);
    EXPECT_EQ(duplicate.column, 14u);
  }
}

// ---- checks ----------------------------------------------------------------------------------

TEST(CheckValues, PrintedByTypeWithQuotedTextAndAFallback) {
  using detail::show;
  const char* null_text = nullptr;
  const std::array<char, 4> chars{'a', 'b', 'c', '\0'};
  std::vector<int> many(40, 7);
  std::string many_text = "{";
  for (int i = 0; i < 32; ++i) {
    many_text += i == 0 ? "7" : ", 7";
  }
  many_text += ", ...}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {show(42), "42"},
      {show(-7LL), "-7"},
      {show(static_cast<unsigned char>(200)), "200"},
      {show(true), "true"},
      {show('x'), "'x'"},
      {show('\''), "'\\''"},
      {show('"'), "'\"'"},
      {show('\n'), "'\\n'"},
      {show(nullptr), "nullptr"},
      {show(0.1 + 0.2), "0.30000000000000004"},
      {show(1.5f), "1.5"},
      {show(1e300 * 1e10), "inf"},
      {show(std::string("tab\there \"q\"")), "\"tab\\there \\\"q\\\"\""},
      {show(std::string_view("view")), "\"view\""},
      {show("literal"), "\"literal\""},
      {show(null_text), "nullptr"},
      {show(std::string("\x01")), "\"\\u{1}\""},
      {show(Point{1, 2}), "(1, 2)"},
      {show(std::vector<int>{}), "{}"},
      {show(std::list<std::string>{"a", "b"}), "{\"a\", \"b\"}"},
      {show(chars), "{'a', 'b', 'c', '\\0'}"},
      {show(many), many_text},
      {show(Signed::minus), "(anonymous namespace)::Signed(-2)"},
      {show(plain_big), "4000000000"},  // an unscoped enum prints as its number
      {show(Opaque{}), "<unprintable (anonymous namespace)::Opaque>"},
  };
  for (const auto& [shown, expected] : cases) {
    EXPECT_EQ(shown, expected);
  }
}

TEST(CheckValues, StandardTypesByTheirParts) {
  using detail::show;
  using namespace std::chrono_literals;
  const int* null_pointer = nullptr;
  const std::vector<std::pair<std::string, std::string>> cases = {
      {show(std::pair(1, std::string("a"))), "(1, \"a\")"},
      {show(std::make_tuple(1, 'c', 2.5)), "(1, 'c', 2.5)"},
      {show(std::tuple<>()), "()"},
      {show(std::optional<int>(3)), "3"},
      {show(std::optional<int>()), "nullopt"},
      {show(std::variant<int, std::string>("x")), "\"x\""},
      {show(std::map<int, std::string>{{1, "a"}, {2, "b"}}), "{1: \"a\", 2: \"b\"}"},
      {show(std::map<int, int>{}), "{}"},
      {show(std::set<int>{3, 1}), "{1, 3}"},
      {show(std::vector<std::pair<int, int>>{{1, 2}}), "{(1, 2)}"},
      {show(std::optional<std::vector<int>>(std::vector<int>{1})), "{1}"},
      {show(Colour::green), "(anonymous namespace)::Colour::green"},
      {show(Colour::blue), "(anonymous namespace)::Colour(40)"},  // past the names looked up
      {show(static_cast<Colour>(7)), "(anonymous namespace)::Colour(7)"},
      {show(Small::one), "(anonymous namespace)::Small::one"},
      {show(null_pointer), "nullptr"},
      {show(std::byte{0x2a}), "0x2a"},
      {show(std::byte{7}), "0x07"},
      {show(42ms), "42ms"},
      {show(3s), "3s"},
      {show(5min), "5min"},
      {show(2h), "2h"},
      {show(7us), "7\u00b5s"},
      {show(std::chrono::duration<double>(1.5)), "1.5s"},
      {show(std::chrono::duration<int, std::ratio<3, 2>>(4)), "4[3/2]s"},
      {show(std::chrono::duration<int, std::ratio<7>>(1)), "1[7]s"},
      {show(Shape{3}), "Shape with 3 sides"},
      {show(std::vector<Shape>{{4}}), "{Shape with 4 sides}"},
  };
  for (const auto& [shown, expected] : cases) {
    EXPECT_EQ(shown, expected);
  }
  int target = 0;
  const std::string address = show(&target);
  EXPECT_EQ(address.rfind("0x", 0), 0u) << address;
  EXPECT_NE(address, "0x0");
}

TEST(Matchers, MatchAndDescribeThemselves) {
  struct Case {
    bool matched;
    std::string description;
    bool expected;
    std::string expected_description;
  };
  const auto describe = [](const auto& matcher) {
    std::string text;
    detail::Printer out(text);
    matcher.describe(out);
    return text;
  };
  const std::vector<std::string> words = {"apple", "avocado"};
  const std::vector<Case> cases = {
      {dorvane::contains("pp").matches(std::string("apple")), describe(dorvane::contains("pp")),
       true, "contains \"pp\""},
      {dorvane::contains("x").matches(std::string_view("apple")), "", false, ""},
      {dorvane::contains(2).matches(std::vector<int>{1, 2}), describe(dorvane::contains(2)), true,
       "contains 2"},
      {dorvane::contains(std::string("pear")).matches(words), "", false, ""},
      {dorvane::contains("apple").matches(words), "", true, ""},
      {dorvane::contains(dorvane::ends_with("do")).matches(words),
       describe(dorvane::contains(dorvane::ends_with("do"))), true,
       "contains an element that ends with \"do\""},
      {dorvane::starts_with("ap").matches("apple"), describe(dorvane::starts_with("ap")), true,
       "starts with \"ap\""},
      {dorvane::starts_with("pl").matches("apple"), "", false, ""},
      {dorvane::ends_with("le").matches(std::string("apple")), describe(dorvane::ends_with("le")),
       true, "ends with \"le\""},
      {dorvane::ends_with("").matches(""), "", true, ""},
      {dorvane::matches("a.*e").matches("apple"), describe(dorvane::matches("a.*e")), true,
       "matches the regular expression \"a.*e\""},
      // The whole text, not a part of it.
      {dorvane::matches("pp").matches("apple"), "", false, ""},
      {dorvane::matches("(").matches("("), describe(dorvane::matches("(")), false,
       "matches the regular expression \"(\" (which is not valid)"},
      {dorvane::each(dorvane::starts_with("a")).matches(words),
       describe(dorvane::each(dorvane::starts_with("a"))), true,
       "has each element that starts with \"a\""},
      {dorvane::each(dorvane::ends_with("e")).matches(words), "", false, ""},
      {dorvane::each(dorvane::contains(1)).matches(std::vector<std::vector<int>>{}), "", true, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].matched, cases[i].expected) << "case " << i;
    EXPECT_EQ(cases[i].description, cases[i].expected_description) << "case " << i;
  }
}

TEST(CheckValues, IntegersByValueCStringsByText) {
  using detail::compare;
  using detail::Comparison;
  EXPECT_TRUE((compare<Comparison::lt>(-1, 0u)));
  EXPECT_FALSE((compare<Comparison::eq>(-1, UINT_MAX)));
  EXPECT_TRUE((compare<Comparison::ge>(ULLONG_MAX, LLONG_MAX)));
  const std::string copy = "abc";
  EXPECT_TRUE((compare<Comparison::eq>("abc", copy.c_str())));
  EXPECT_TRUE((compare<Comparison::lt>("abc", "abd")));
  const char* null_text = nullptr;
  EXPECT_FALSE((compare<Comparison::eq>(null_text, "abc")));
  EXPECT_TRUE((compare<Comparison::eq>(null_text, static_cast<const char*>(nullptr))));
  EXPECT_TRUE((compare<Comparison::ne>(std::string("a"), "b")));
}

// The message of the failure a check raises, with its notice kept out of the test's output.
template <typename F>
std::string failure_message(F check) {
  const auto buffer = std::make_shared<CaptureBuffer>();
  const CaptureHandle previous = install_capture(buffer);
  std::string message = "<no failure>";
  try {
    check();
  } catch (const Failure& failure) {
    message = failure.message();
  }
  install_capture(previous);
  return message;
}

int parse_digit(char c) {
  if (c < '0' || c > '9') {
    throw std::invalid_argument("not a digit");
  }
  return c - '0';
}

TEST(Checks, MessagesShowExpressionsAndValues) {
  reset_failure_notices_for_testing(test_support::env_of({}));
  const std::string word = "one";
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

int checks_after_failures = 0;

void two_failed_checks() {
  DORVANE_CHECK_EQ(1, 2);
  ++checks_after_failures;
  DORVANE_CHECK(false) << "second";
  ++checks_after_failures;
}

void failed_check_then_require() {
  DORVANE_CHECK(false);
  DORVANE_REQUIRE_EQ(3, 4);
  ++checks_after_failures;
}

TEST(Checks, ChecksGoOnAndTheTestFailsAtItsEndRequireEndsIt) {
  reset_failure_notices_for_testing(test_support::env_of({}));
  checks_after_failures = 0;
  EXPECT_EQ(failure_message([] { (void)detail::run_test_body<&two_failed_checks>(); }),
            "check failed: 1 == 2\n  left: 1\n right: 2\ncheck failed: false\nsecond");
  EXPECT_EQ(checks_after_failures, 2);
  EXPECT_EQ(failure_message([] { (void)detail::run_test_body<&failed_check_then_require>(); }),
            "check failed: 3 == 4\n  left: 3\n right: 4");
  EXPECT_EQ(checks_after_failures, 2);
  // The next body starts with no failures of the one before.
  EXPECT_EQ(failure_message(
                [] { (void)detail::run_test_body<&dorvane_test_authoring_registered_plain>(); }),
            "<no failure>");
  EXPECT_TRUE(take_failed_checks().empty());
}

TEST(Checks, NoticePointsAtTheCheck) {
  reset_failure_notices_for_testing(test_support::env_of({}));
  const auto buffer = std::make_shared<CaptureBuffer>();
  const CaptureHandle previous = install_capture(buffer);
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
  EXPECT_NE(buffer->contents().find(" panicked at " + expected_location), std::string::npos)
      << buffer->contents();
}

}  // namespace
}  // namespace runner

#pragma once
// <dorvane/test.hpp>: the one header a test source includes.
//
//   DORVANE_TEST(name) { ... }                       a test, registered before main runs
//   DORVANE_TEST(name, dorvane::ignore("why")) ...   with attributes (see below)
//   DORVANE_TEST_F(Fixture, name) { ... }            with a Fixture made before the body and
//                                                    destroyed after it; the body is a member
//   DORVANE_TEST_CASES(name, Type, v1, v2, ...)      one test per value, name/0, name/1, ...,
//     { ... value ... }                              the value as `value` in the body
//   DORVANE_TEST_TYPES(name, T, int, std::string)    one test per type, name<int>, ..., the type
//     { ... T ... }                                  as T in the body
//
// A test defined in a namespace is named with its namespaces, "parser::splits_fields"; the
// fixture's name stands before a fixture's test's name, "parser::Table::grows".
//
// Checks. DORVANE_CHECK... reports its failure and the test goes on; it fails at its end.
// DORVANE_REQUIRE... reports its failure and ends the test.
//   DORVANE_CHECK(expression)                        the expression converts to true
//   DORVANE_CHECK_EQ(a, b) (_NE, _LT, _LE, _GT, _GE) a == b (...), showing both values
//   DORVANE_CHECK_NEAR(a, b, tolerance)              |a - b| <= tolerance
//   DORVANE_CHECK_THAT(value, matcher)               dorvane::contains(x), starts_with(text),
//                                                    ends_with(text), matches(regex), each(m),
//                                                    satisfies("words", predicate), or one's
//                                                    own (dorvane::Matcher, in checks.hpp)
//   DORVANE_CHECK_THROWS_AS(expression, Type)        it throws a Type
//   DORVANE_CHECK_THROWS_WITH(expression, text)      it throws with that message (what()), or
//                                                    one the matcher matches
//   DORVANE_CHECK_NOTHROW(expression)                it throws nothing
// and DORVANE_REQUIRE, DORVANE_REQUIRE_EQ, ... for each. Every check takes a message:
//   DORVANE_CHECK(valid(row)) << "row " << index;
// DORVANE_INFO(expression) adds "expression = value" to each failure reported later in its
// scope. DORVANE_SKIP("why") ends the test, which is reported as ignored with that message.
//
// A failure's notice reads
//
//   thread 'name' (id) panicked at tests/parse.cpp:12:3:
//   check failed: parse("7") == 8
//     left: 7
//    right: 8
//
// Values print through an ADL function dorvane_print(std::ostream&, const T&) or operator<< of
// their own; strings and characters in the runner's quoted form, floating-point numbers in their
// shortest exact form, pairs and tuples as (a, b), optionals as their value or nullopt, variants
// as the value they hold, maps as {key: value, ...}, other ranges as {a, b, ...}, scoped enums by
// name (values 0 to 31) or as Type(value), pointers as addresses, std::byte as 0x2a, durations
// as 42ms, anything else as "<unprintable T>". Two integers compare by their mathematical values
// (-1 < 0u holds), and two C strings by their text, not their addresses.
//
// Attributes, in any order after the name:
//   dorvane::ignore() / dorvane::ignore("message")  reported as ignored unless asked to run
//   dorvane::expect_failure()                       passes only when the test fails
//   dorvane::expect_failure("text")                 ... with a failure message containing text
//   dorvane::expect_crash()                         passes only when the test crashes the
//                                                   process (in a run with worker processes)
//   dorvane::TestKind::unit (doc, unknown)          the kind; integration when not given
//   dorvane::timeout(std::chrono::seconds{N})       its own time limit (see --test-timeout)
//
// The registered tests run in the byte order of their names, whatever the order in which their
// sources were linked; two tests with one name are a fatal error naming both positions. Link
// dorvane::runner_main for a ready main, or dorvane::runner and write it yourself:
//
//   int main() { dorvane::run_registered_tests(); }
//
// Positions: a test's descriptor points at its name, a check's notice at the check's first
// character. Both are exact when the macro's invocation is written on one line with no space
// after its opening parenthesis, as clang-format writes it. (Clang reports every position inside
// a macro at the invocation's closing parenthesis; the position is counted back from there, so
// an invocation spread over several lines is located on the line of its closing parenthesis,
// at a column that is not exact.)
//
// Tests in a static library are registered only when the linker keeps their object file; put
// them in the executable's own sources.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "dorvane/detail/checks.hpp"
#include "dorvane/detail/printing.hpp"
#include "dorvane/source_location.hpp"
#include "dorvane/test_descriptor.hpp"

// A test's body keeps a frame of its own, so that a backtrace names it.
#if defined(__GNUC__) || defined(__clang__)
#define DORVANE_DETAIL_NOINLINE __attribute__((noinline))
#define DORVANE_DETAIL_FUNCTION_NAME __PRETTY_FUNCTION__
#else
#define DORVANE_DETAIL_NOINLINE
#define DORVANE_DETAIL_FUNCTION_NAME ""
#endif

namespace dorvane {

// ---- attributes ----------------------------------------------------------------------------

struct Ignore {
  std::optional<std::string_view> message;
};
// consteval: the message must be a constant (a literal), which outlives the registration.
consteval Ignore ignore() {
  return Ignore{};
}
consteval Ignore ignore(std::string_view message) {
  return Ignore{message};
}

struct ExpectFailure {
  PanicExpectation expectation;
};
consteval ExpectFailure expect_failure() {
  return ExpectFailure{PanicExpectation::yes()};
}
consteval ExpectFailure expect_failure(std::string_view text) {
  return ExpectFailure{PanicExpectation::with_text(text)};
}

// A test's own time limit, over the run's (--test-timeout): once it has passed, the test is
// stopped and reported as timed out, e.g. dorvane::timeout(std::chrono::seconds{5}).
struct Timeout {
  std::chrono::nanoseconds limit;
};
template <typename Rep, typename Period>
constexpr Timeout timeout(std::chrono::duration<Rep, Period> limit) {
  return Timeout{std::chrono::duration_cast<std::chrono::nanoseconds>(limit)};
}

// The test passes only when it crashes: a signal, an exit of its own, a stack overflow. That
// needs the run's worker processes; in one process (DORVANE_TEST_IN_PROCESS,
// --force-run-in-process) the test is ignored, saying why.
struct ExpectCrash {};
consteval ExpectCrash expect_crash() {
  return ExpectCrash{};
}

// ---- registration --------------------------------------------------------------------------

namespace detail {

// What a probe function beside a test returns; its name, with the probe's, shows the namespaces
// the test stands in.
struct ScopeName {
  const char* function;
};

// How a registered test's full name is made: its namespaces (from the probe's function name),
// the fixture, the name, and "/index" or "<type>" for a parametrised or typed test.
struct TestName {
  enum class Variant : std::uint8_t { none, value, type };
  const char* scope = nullptr;
  std::string_view fixture;
  std::string_view name;
  Variant variant = Variant::none;
  std::string_view types;  // a typed test's types as written, separated by commas
  std::size_t index = 0;
};

constexpr TestName test_name(ScopeName scope, std::string_view fixture, std::string_view name,
                             std::string_view types = {}) {
  TestName result;
  result.scope = scope.function;
  result.fixture = fixture;
  result.name = name;
  result.types = types;
  return result;
}

constexpr TestName variant_of(TestName name, TestName::Variant variant, std::size_t index) {
  name.variant = variant;
  name.index = index;
  return name;
}

}  // namespace detail

// One registered test. DORVANE_TEST defines one per test, with static storage duration; the
// constructor links it into the process's list of registered tests.
class TestRegistration {
 public:
  template <typename... Attributes>
  TestRegistration(std::string_view name, TestFn function, SourcePosition name_position,
                   Attributes... attributes) noexcept
      : TestRegistration(detail::test_name({nullptr}, {}, name), function, name_position,
                         attributes...) {}

  template <typename... Attributes>
  TestRegistration(detail::TestName name, TestFn function, SourcePosition name_position,
                   Attributes... attributes) noexcept {
    descriptor_.name = name.name;
    descriptor_.source_file = name_position.file;
    descriptor_.start_line = name_position.line;
    descriptor_.start_col = name_position.column;
    descriptor_.end_line = name_position.line;
    descriptor_.end_col = name_position.column + name.name.size();
    descriptor_.kind = TestKind::integration;
    descriptor_.function = TestFunction::of(function);
    (apply(attributes), ...);
    link(name);
  }
  TestRegistration(const TestRegistration&) = delete;
  TestRegistration& operator=(const TestRegistration&) = delete;

  // The descriptor as registered: the full name, the source file in the compiler's form.
  const TestDescriptor& descriptor() const { return descriptor_; }
  // The registration made before this one, or null.
  const TestRegistration* previous() const { return previous_; }

 private:
  void apply(Ignore attribute) {
    descriptor_.ignore = true;
    descriptor_.ignore_message = attribute.message;
  }
  void apply(ExpectFailure attribute) { descriptor_.should_panic = attribute.expectation; }
  void apply(TestKind kind) { descriptor_.kind = kind; }
  void apply(Timeout attribute) { descriptor_.timeout = attribute.limit; }
  void apply(ExpectCrash) { descriptor_.expect_crash = true; }
  // Makes the full name and links the registration into the list.
  void link(const detail::TestName& name) noexcept;

  TestDescriptor descriptor_;
  const TestRegistration* previous_ = nullptr;
};

// The last registration made, or null: the start of the list that previous() walks.
const TestRegistration* last_registration() noexcept;

// Runs (or lists) the registered tests in name order, with the process's command line, like
// run_static_tests (dorvane/run.hpp): returns after help, a listing or a successful run, ends
// the process with status 101 otherwise. Two tests with one name end it with a failure notice
// that names both positions. (dorvane/run.hpp has the form that takes DriverSettings.)
void run_registered_tests();

// ---- what the macros expand to -------------------------------------------------------------

namespace detail {

// Ends the test; it is reported as ignored with the message.
[[noreturn]] void skip_test(std::string_view message);

template <void (*Body)()>
TestResult run_test_body() {
  begin_body();
  Body();
  end_body();
  return TestResult::success();
}

template <typename T, std::size_t N, const T (&Values)[N], void (*Body)(const T&)>
class TestCases {
 public:
  template <typename... Attributes>
  TestCases(TestName name, SourcePosition position, Attributes... attributes) noexcept
      : TestCases(std::make_index_sequence<N>(), name, position, attributes...) {}

 private:
  template <std::size_t... I, typename... Attributes>
  TestCases(std::index_sequence<I...>, TestName name, SourcePosition position,
            Attributes... attributes) noexcept
      : registrations_{TestRegistration(variant_of(name, TestName::Variant::value, I), &run_case<I>,
                                        position, attributes...)...} {}

  template <std::size_t I>
  static TestResult run_case() {
    begin_body();
    Body(Values[I]);
    end_body();
    return TestResult::success();
  }

  TestRegistration registrations_[N];
};

template <template <typename> class Body, typename... Types>
class TypedTests {
 public:
  template <typename... Attributes>
  TypedTests(TestName name, SourcePosition position, Attributes... attributes) noexcept
      : TypedTests(std::index_sequence_for<Types...>(), name, position, attributes...) {}

 private:
  template <std::size_t... I, typename... Attributes>
  TypedTests(std::index_sequence<I...>, TestName name, SourcePosition position,
             Attributes... attributes) noexcept
      : registrations_{TestRegistration(variant_of(name, TestName::Variant::type, I),
                                        &run_type<Types>, position, attributes...)...} {}

  template <typename T>
  static TestResult run_type() {
    begin_body();
    Body<T>::body();
    end_body();
    return TestResult::success();
  }

  TestRegistration registrations_[sizeof...(Types)];
};

}  // namespace detail
}  // namespace dorvane

#define DORVANE_DETAIL_CAT_IMPL(a, b) a##b
#define DORVANE_DETAIL_CAT(a, b) DORVANE_DETAIL_CAT_IMPL(a, b)

// The position of the invocation "macro(args)" that expands this.
#define DORVANE_DETAIL_POSITION(macro, args)                                \
  ::dorvane::detail::invocation_start(::dorvane::SourceLocation::current(), \
                                      sizeof(macro "(" args ")") - 1)

// The position of a test's name in the invocation "macro(args)".
#define DORVANE_DETAIL_NAME_POSITION(macro, prefix, args) \
  ::dorvane::detail::after_prefix(DORVANE_DETAIL_POSITION(macro, args), sizeof(prefix) - 1)

// A function beside the test, whose name shows the test's namespaces.
#define DORVANE_DETAIL_SCOPE(id)             \
  static ::dorvane::detail::ScopeName id() { \
    return {DORVANE_DETAIL_FUNCTION_NAME};   \
  }

#define DORVANE_TEST(name, ...)                                                        \
  DORVANE_DETAIL_NOINLINE static void dorvane_test_##name();                           \
  DORVANE_DETAIL_SCOPE(dorvane_scope_##name)                                           \
  static const ::dorvane::TestRegistration dorvane_registration_##name{                \
      ::dorvane::detail::test_name(dorvane_scope_##name(), {}, #name),                 \
      &::dorvane::detail::run_test_body<&dorvane_test_##name>,                         \
      DORVANE_DETAIL_NAME_POSITION("DORVANE_TEST", "DORVANE_TEST(",                    \
                                   #name __VA_OPT__(", " #__VA_ARGS__)) __VA_OPT__(, ) \
          __VA_ARGS__};                                                                \
  static void dorvane_test_##name()

#define DORVANE_TEST_F(fixture, name, ...)                                                \
  DORVANE_DETAIL_TEST_F(DORVANE_DETAIL_CAT(dorvane_fixture_##name##_, __LINE__), fixture, \
                        name __VA_OPT__(, ) __VA_ARGS__)
#define DORVANE_DETAIL_TEST_F(id, fixture, name, ...)                                  \
  namespace {                                                                          \
  struct id final : fixture {                                                          \
    DORVANE_DETAIL_NOINLINE void dorvane_body();                                       \
    static void dorvane_run() {                                                        \
      id test;                                                                         \
      test.dorvane_body();                                                             \
    }                                                                                  \
  };                                                                                   \
  }                                                                                    \
  DORVANE_DETAIL_SCOPE(DORVANE_DETAIL_CAT(id, _scope))                                 \
  static const ::dorvane::TestRegistration DORVANE_DETAIL_CAT(id, _registration){      \
      ::dorvane::detail::test_name(DORVANE_DETAIL_CAT(id, _scope)(), #fixture, #name), \
      &::dorvane::detail::run_test_body<&id::dorvane_run>,                             \
      DORVANE_DETAIL_NAME_POSITION("DORVANE_TEST_F", "DORVANE_TEST_F(" #fixture ", ",  \
                                   #fixture ", " #name __VA_OPT__(", " #__VA_ARGS__))  \
          __VA_OPT__(, ) __VA_ARGS__};                                                 \
  void id::dorvane_body()

#define DORVANE_TEST_CASES(name, type, ...)                                                    \
  DORVANE_DETAIL_NOINLINE static void dorvane_test_##name([[maybe_unused]] const type& value); \
  static const type dorvane_values_##name[] = {__VA_ARGS__};                                   \
  DORVANE_DETAIL_SCOPE(dorvane_scope_##name)                                                   \
  static const ::dorvane::detail::TestCases<                                                   \
      type, sizeof(dorvane_values_##name) / sizeof(dorvane_values_##name[0]),                  \
      dorvane_values_##name, &dorvane_test_##name>                                             \
      dorvane_registration_##name{                                                             \
          ::dorvane::detail::test_name(dorvane_scope_##name(), {}, #name),                     \
          DORVANE_DETAIL_NAME_POSITION("DORVANE_TEST_CASES", "DORVANE_TEST_CASES(",            \
                                       #name ", " #type ", " #__VA_ARGS__)};                   \
  static void dorvane_test_##name([[maybe_unused]] const type& value)

#define DORVANE_TEST_TYPES(name, type, ...)                                              \
  template <typename type>                                                               \
  struct dorvane_typed_##name {                                                          \
    DORVANE_DETAIL_NOINLINE static void body();                                          \
  };                                                                                     \
  DORVANE_DETAIL_SCOPE(dorvane_scope_##name)                                             \
  static const ::dorvane::detail::TypedTests<dorvane_typed_##name, __VA_ARGS__>          \
      dorvane_registration_##name{                                                       \
          ::dorvane::detail::test_name(dorvane_scope_##name(), {}, #name, #__VA_ARGS__), \
          DORVANE_DETAIL_NAME_POSITION("DORVANE_TEST_TYPES", "DORVANE_TEST_TYPES(",      \
                                       #name ", " #type ", " #__VA_ARGS__)};             \
  template <typename type>                                                               \
  void dorvane_typed_##name<type>::body()

// ---- checks

// if/else, so that a message may follow with <<, and is built only when the check fails; the
// switch keeps an else of the caller's from pairing with it. The report's call stands at the
// check's own line in the test's source, which a backtrace shows.
#define DORVANE_DETAIL_CHECK(report, macro, args, ...)                                           \
  DORVANE_DETAIL_CHECK_AS(DORVANE_DETAIL_CAT(dorvane_result_, __COUNTER__), report, macro, args, \
                          __VA_ARGS__)
#define DORVANE_DETAIL_CHECK_AS(result, report, macro, args, ...)                   \
  switch (0)                                                                        \
  case 0:                                                                           \
  default:                                                                          \
    if (::dorvane::detail::CheckResult result = (__VA_ARGS__); result == nullptr) { \
    } else                                                                          \
      (::dorvane::detail::report{result, DORVANE_DETAIL_POSITION(macro, args)}) =   \
          ::dorvane::detail::Message {}

#define DORVANE_DETAIL_TRUE(report, macro, ...) \
  DORVANE_DETAIL_CHECK(                         \
      report, macro, #__VA_ARGS__,              \
      ::dorvane::detail::check_true(static_cast<bool>(__VA_ARGS__), #__VA_ARGS__))

// Each operand is evaluated once.
#define DORVANE_DETAIL_COMPARE(report, macro, op, a, b) \
  DORVANE_DETAIL_CHECK(                                 \
      report, macro, #a ", " #b,                        \
      ::dorvane::detail::check_compare<::dorvane::detail::Comparison::op>((a), (b), #a, #b))

#define DORVANE_DETAIL_NEAR(report, macro, a, b, tolerance)       \
  DORVANE_DETAIL_CHECK(report, macro, #a ", " #b ", " #tolerance, \
                       ::dorvane::detail::check_near((a), (b), (tolerance), #a, #b, #tolerance))

#define DORVANE_DETAIL_THAT(report, macro, value, matcher)  \
  DORVANE_DETAIL_CHECK(report, macro, #value ", " #matcher, \
                       ::dorvane::detail::check_that((value), (matcher), #value))

#define DORVANE_DETAIL_THROWS_AS(report, macro, expression, type) \
  DORVANE_DETAIL_CHECK(report, macro, #expression ", " #type,     \
                       ::dorvane::detail::check_throws_as<type>(  \
                           [&] { static_cast<void>(expression); }, #expression, #type))

#define DORVANE_DETAIL_THROWS_WITH(report, macro, expression, expected) \
  DORVANE_DETAIL_CHECK(report, macro, #expression ", " #expected,       \
                       ::dorvane::detail::check_throws_with(            \
                           [&] { static_cast<void>(expression); }, (expected), #expression))

#define DORVANE_DETAIL_NOTHROW(report, macro, ...) \
  DORVANE_DETAIL_CHECK(                            \
      report, macro, #__VA_ARGS__,                 \
      ::dorvane::detail::check_nothrow([&] { static_cast<void>(__VA_ARGS__); }, #__VA_ARGS__))

#define DORVANE_CHECK(...) DORVANE_DETAIL_TRUE(CheckReport, "DORVANE_CHECK", __VA_ARGS__)
#define DORVANE_CHECK_EQ(a, b) DORVANE_DETAIL_COMPARE(CheckReport, "DORVANE_CHECK_EQ", eq, a, b)
#define DORVANE_CHECK_NE(a, b) DORVANE_DETAIL_COMPARE(CheckReport, "DORVANE_CHECK_NE", ne, a, b)
#define DORVANE_CHECK_LT(a, b) DORVANE_DETAIL_COMPARE(CheckReport, "DORVANE_CHECK_LT", lt, a, b)
#define DORVANE_CHECK_LE(a, b) DORVANE_DETAIL_COMPARE(CheckReport, "DORVANE_CHECK_LE", le, a, b)
#define DORVANE_CHECK_GT(a, b) DORVANE_DETAIL_COMPARE(CheckReport, "DORVANE_CHECK_GT", gt, a, b)
#define DORVANE_CHECK_GE(a, b) DORVANE_DETAIL_COMPARE(CheckReport, "DORVANE_CHECK_GE", ge, a, b)
#define DORVANE_CHECK_NEAR(a, b, tolerance) \
  DORVANE_DETAIL_NEAR(CheckReport, "DORVANE_CHECK_NEAR", a, b, tolerance)
#define DORVANE_CHECK_THAT(value, matcher) \
  DORVANE_DETAIL_THAT(CheckReport, "DORVANE_CHECK_THAT", value, matcher)
#define DORVANE_CHECK_THROWS_AS(expression, type) \
  DORVANE_DETAIL_THROWS_AS(CheckReport, "DORVANE_CHECK_THROWS_AS", expression, type)
#define DORVANE_CHECK_THROWS_WITH(expression, expected) \
  DORVANE_DETAIL_THROWS_WITH(CheckReport, "DORVANE_CHECK_THROWS_WITH", expression, expected)
#define DORVANE_CHECK_NOTHROW(...) \
  DORVANE_DETAIL_NOTHROW(CheckReport, "DORVANE_CHECK_NOTHROW", __VA_ARGS__)

#define DORVANE_REQUIRE(...) DORVANE_DETAIL_TRUE(RequireReport, "DORVANE_REQUIRE", __VA_ARGS__)
#define DORVANE_REQUIRE_EQ(a, b) \
  DORVANE_DETAIL_COMPARE(RequireReport, "DORVANE_REQUIRE_EQ", eq, a, b)
#define DORVANE_REQUIRE_NE(a, b) \
  DORVANE_DETAIL_COMPARE(RequireReport, "DORVANE_REQUIRE_NE", ne, a, b)
#define DORVANE_REQUIRE_LT(a, b) \
  DORVANE_DETAIL_COMPARE(RequireReport, "DORVANE_REQUIRE_LT", lt, a, b)
#define DORVANE_REQUIRE_LE(a, b) \
  DORVANE_DETAIL_COMPARE(RequireReport, "DORVANE_REQUIRE_LE", le, a, b)
#define DORVANE_REQUIRE_GT(a, b) \
  DORVANE_DETAIL_COMPARE(RequireReport, "DORVANE_REQUIRE_GT", gt, a, b)
#define DORVANE_REQUIRE_GE(a, b) \
  DORVANE_DETAIL_COMPARE(RequireReport, "DORVANE_REQUIRE_GE", ge, a, b)
#define DORVANE_REQUIRE_NEAR(a, b, tolerance) \
  DORVANE_DETAIL_NEAR(RequireReport, "DORVANE_REQUIRE_NEAR", a, b, tolerance)
#define DORVANE_REQUIRE_THAT(value, matcher) \
  DORVANE_DETAIL_THAT(RequireReport, "DORVANE_REQUIRE_THAT", value, matcher)
#define DORVANE_REQUIRE_THROWS_AS(expression, type) \
  DORVANE_DETAIL_THROWS_AS(RequireReport, "DORVANE_REQUIRE_THROWS_AS", expression, type)
#define DORVANE_REQUIRE_THROWS_WITH(expression, expected) \
  DORVANE_DETAIL_THROWS_WITH(RequireReport, "DORVANE_REQUIRE_THROWS_WITH", expression, expected)
#define DORVANE_REQUIRE_NOTHROW(...) \
  DORVANE_DETAIL_NOTHROW(RequireReport, "DORVANE_REQUIRE_NOTHROW", __VA_ARGS__)

#define DORVANE_INFO(...) \
  DORVANE_DETAIL_INFO(DORVANE_DETAIL_CAT(dorvane_info_, __COUNTER__), __VA_ARGS__)
#define DORVANE_DETAIL_INFO(id, ...)                          \
  const auto& DORVANE_DETAIL_CAT(id, _value) = (__VA_ARGS__); \
  const ::dorvane::detail::InfoScope id(#__VA_ARGS__,         \
                                        ::dorvane::detail::shown(DORVANE_DETAIL_CAT(id, _value)))

#define DORVANE_SKIP(message) ::dorvane::detail::skip_test(message)

#pragma once
// <dorvane/test.hpp>: the one header a test source includes.
//
//   DORVANE_TEST(name) { ... }                      a test, registered before main runs
//   DORVANE_TEST(name, dorvane::ignore("why")) ...   with attributes (see below)
//   DORVANE_CHECK(expression)                       fails the test unless the expression holds
//   DORVANE_CHECK_EQ(a, b) (and _NE, _LT, _LE, _GT, _GE)
//                                                   compares, showing both expressions and values
//   DORVANE_CHECK_THROWS_AS(expression, Type)       fails unless the expression throws a Type
//
// Checks are statements. A failing check raises the runner's failure at its own position, which
// ends the test, so its notice reads
//
//   thread 'name' (id) panicked at tests/parse.cpp:12:3:
//   check failed: parse("7") == 8
//     left: 7
//    right: 8
//
// Values are printed with operator<< where the type has one; strings (std::string,
// std::string_view, C strings) and characters in the runner's quoted form, floating-point
// numbers in their shortest exact form, ranges element by element, anything else as
// "<unprintable T>". Two integers compare by their mathematical values (-1 < 0u holds), and
// two C strings by their text, not their addresses.
//
// Attributes, in any order after the name:
//   dorvane::ignore() / dorvane::ignore("message")    reported as ignored unless asked to run
//   dorvane::expect_failure()                        passes only when the test fails
//   dorvane::expect_failure("text")                  ... with a failure message containing text
//   dorvane::TestKind::unit (doc, unknown)           the kind; integration when not given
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

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <ostream>
#include <ranges>
#include <sstream>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "dorvane/failure.hpp"
#include "dorvane/run.hpp"
#include "dorvane/test_descriptor.hpp"

// A test's body keeps a frame of its own, so that a backtrace names it.
#if defined(__GNUC__) || defined(__clang__)
#define DORVANE_DETAIL_NOINLINE __attribute__((noinline))
#else
#define DORVANE_DETAIL_NOINLINE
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

// ---- registration --------------------------------------------------------------------------

// Where a macro's invocation stands in its source.
struct SourcePosition {
  const char* file;
  std::uint32_t line;
  std::uint32_t column;
};

// One registered test. DORVANE_TEST defines one per test, with static storage duration; the
// constructor links it into the process's list of registered tests.
class TestRegistration {
 public:
  template <typename... Attributes>
  TestRegistration(std::string_view name, TestFn function, SourcePosition name_position,
                   Attributes... attributes) noexcept {
    descriptor_.name = name;
    descriptor_.source_file = name_position.file;
    descriptor_.start_line = name_position.line;
    descriptor_.start_col = name_position.column;
    descriptor_.end_line = name_position.line;
    descriptor_.end_col = name_position.column + name.size();
    descriptor_.kind = TestKind::integration;
    descriptor_.function = TestFunction::of(function);
    (apply(attributes), ...);
    link();
  }
  TestRegistration(const TestRegistration&) = delete;
  TestRegistration& operator=(const TestRegistration&) = delete;

  // The descriptor as registered: the source file in the compiler's form.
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
  void link() noexcept;

  TestDescriptor descriptor_;
  const TestRegistration* previous_ = nullptr;
};

// The last registration made, or null: the start of the list that previous() walks.
const TestRegistration* last_registration() noexcept;

// Runs (or lists) the registered tests in name order, with the process's command line, like
// run_static_tests (dorvane/run.hpp): returns after help, a listing or a successful run, ends
// the process with status 101 otherwise. Two tests with one name end it with a failure notice
// that names both positions.
void run_registered_tests(DriverSettings settings = {});

// ---- what the macros expand to -------------------------------------------------------------

namespace detail {

template <void (*Body)()>
TestResult run_test_body() {
  Body();
  return TestResult::success();
}

// The position of a macro invocation's first character, from the position the compiler gives
// the tokens of its expansion and the length of the invocation "MACRO(args)".
constexpr SourcePosition invocation_start(SourceLocation location, std::size_t length) {
  std::uint32_t column = location.column();
#if defined(__clang__)
  // Clang: the closing parenthesis. Counted back when the invocation fits before it.
  if (length <= column) {
    column = column - static_cast<std::uint32_t>(length) + 1;
  }
#else
  (void)length;  // GCC: the macro's name already.
#endif
  return SourcePosition{location.file_name(), location.line(), column};
}

constexpr SourcePosition after_prefix(SourcePosition start, std::size_t prefix) {
  return SourcePosition{start.file, start.line, start.column + static_cast<std::uint32_t>(prefix)};
}

// ---- printing values

std::string quote_text(std::string_view text);
std::string quote_character(char c);
std::string show_floating(double value);
std::string show_floating(float value);
std::string show_floating(long double value);
std::string show_unprintable(const char* type_name);
std::string show_enum(const char* type_name, long long value);
std::string show_enum(const char* type_name, unsigned long long value);

template <typename T>
concept Streamable = requires(std::ostream& out, const T& value) {
  out << value;
};

template <typename T>
concept CString = std::is_same_v < std::remove_cv_t<std::remove_pointer_t<std::decay_t<T>>>,
char > &&std::is_pointer_v<std::decay_t<T>>;

template <typename T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
concept Number = std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
                 !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> &&
                 !std::is_same_v<T, char16_t> && !std::is_same_v<T, char32_t>;

template <typename T>
std::string show(const T& value);

template <typename R>
std::string show_range(const R& range) {
  constexpr std::size_t shown = 32;
  std::string text = "{";
  std::size_t count = 0;
  for (const auto& element : range) {
    if (count == shown) {
      text += ", ...";
      break;
    }
    text += count == 0 ? "" : ", ";
    text += show(element);
    ++count;
  }
  return text + "}";
}

template <typename T>
std::string show(const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_same_v<T, char>) {
    return quote_character(value);
  } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
    return "nullptr";
  } else if constexpr (std::is_pointer_v<T> && CString<T>) {
    if (value == nullptr) {
      return "nullptr";
    }
    return quote_text(std::string_view(value));
  } else if constexpr (TextLike<T>) {
    return quote_text(std::string_view(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return show_floating(value);
  } else if constexpr (std::is_integral_v<T>) {
    return std::to_string(value);
  } else if constexpr (Streamable<T>) {
    std::ostringstream out;
    out << value;
    return std::move(out).str();
  } else if constexpr (std::is_enum_v<T>) {
    using Underlying = std::underlying_type_t<T>;
    if constexpr (std::is_signed_v<Underlying>) {
      return show_enum(typeid(T).name(), static_cast<long long>(value));
    } else {
      return show_enum(typeid(T).name(), static_cast<unsigned long long>(value));
    }
  } else if constexpr (std::ranges::input_range<const T>) {
    return show_range(value);
  } else {
    return show_unprintable(typeid(T).name());
  }
}

// ---- comparing

enum class Comparison { eq, ne, lt, le, gt, ge };

// An array is never null; a pointer may be.
template <typename T>
bool is_null(const T& value) {
  if constexpr (std::is_pointer_v<T>) {
    return value == nullptr;
  } else {
    return false;
  }
}

template <Comparison op, typename L, typename R>
bool compare(const L& left, const R& right) {
  if constexpr (Number<L> && Number<R>) {
    if constexpr (op == Comparison::eq) return std::cmp_equal(left, right);
    if constexpr (op == Comparison::ne) return std::cmp_not_equal(left, right);
    if constexpr (op == Comparison::lt) return std::cmp_less(left, right);
    if constexpr (op == Comparison::le) return std::cmp_less_equal(left, right);
    if constexpr (op == Comparison::gt) return std::cmp_greater(left, right);
    if constexpr (op == Comparison::ge) return std::cmp_greater_equal(left, right);
  } else if constexpr (CString<L> && CString<R>) {
    if (is_null(left) || is_null(right)) {
      return compare<op>(static_cast<const void*>(left), static_cast<const void*>(right));
    }
    return compare<op>(std::string_view(left), std::string_view(right));
  } else {
    if constexpr (op == Comparison::eq) return static_cast<bool>(left == right);
    if constexpr (op == Comparison::ne) return static_cast<bool>(left != right);
    if constexpr (op == Comparison::lt) return static_cast<bool>(left < right);
    if constexpr (op == Comparison::le) return static_cast<bool>(left <= right);
    if constexpr (op == Comparison::gt) return static_cast<bool>(left > right);
    if constexpr (op == Comparison::ge) return static_cast<bool>(left >= right);
  }
}

// ---- failing

[[noreturn]] void fail_check(std::string_view expression, SourcePosition position);
[[noreturn]] void fail_comparison(Comparison op, std::string_view left_expression,
                                  std::string_view right_expression, const std::string& left,
                                  const std::string& right, SourcePosition position);
// Called inside the catch block of an exception of another type; a runner failure raised inside
// the expression (a check that failed) goes on unchanged.
[[noreturn]] void fail_throws_other(std::string_view expression, std::string_view type,
                                    SourcePosition position);
[[noreturn]] void fail_throws_nothing(std::string_view expression, std::string_view type,
                                      SourcePosition position);

}  // namespace detail
}  // namespace dorvane

// The position of the invocation "macro(args)" that expands this.
#define DORVANE_DETAIL_POSITION(macro, args)                                \
  ::dorvane::detail::invocation_start(::dorvane::SourceLocation::current(), \
                                      sizeof(macro "(" args ")") - 1)

#define DORVANE_TEST(name, ...)                                                         \
  DORVANE_DETAIL_NOINLINE static void dorvane_test_##name();                            \
  static const ::dorvane::TestRegistration dorvane_registration_##name{                 \
      #name, &::dorvane::detail::run_test_body<&dorvane_test_##name>,                   \
      ::dorvane::detail::after_prefix(                                                  \
          DORVANE_DETAIL_POSITION("DORVANE_TEST", #name __VA_OPT__(", " #__VA_ARGS__)), \
          sizeof("DORVANE_TEST(") - 1) __VA_OPT__(, ) __VA_ARGS__};                     \
  static void dorvane_test_##name()

// The checks expand to their failing call in place, so that the call stands at the check's own
// line in the test's source, which a backtrace shows.
#define DORVANE_CHECK(...)                                                                   \
  do {                                                                                       \
    if (!static_cast<bool>(__VA_ARGS__)) {                                                   \
      ::dorvane::detail::fail_check(#__VA_ARGS__,                                            \
                                    DORVANE_DETAIL_POSITION("DORVANE_CHECK", #__VA_ARGS__)); \
    }                                                                                        \
  } while (false)

// Each operand is evaluated once.
#define DORVANE_DETAIL_COMPARE(macro, op, a, b)                                                \
  do {                                                                                         \
    const auto& dorvane_left = (a);                                                            \
    const auto& dorvane_right = (b);                                                           \
    if (!::dorvane::detail::compare<::dorvane::detail::Comparison::op>(dorvane_left,           \
                                                                       dorvane_right)) {       \
      ::dorvane::detail::fail_comparison(                                                      \
          ::dorvane::detail::Comparison::op, #a, #b, ::dorvane::detail::show(dorvane_left),    \
          ::dorvane::detail::show(dorvane_right), DORVANE_DETAIL_POSITION(macro, #a ", " #b)); \
    }                                                                                          \
  } while (false)

#define DORVANE_CHECK_EQ(a, b) DORVANE_DETAIL_COMPARE("DORVANE_CHECK_EQ", eq, a, b)
#define DORVANE_CHECK_NE(a, b) DORVANE_DETAIL_COMPARE("DORVANE_CHECK_NE", ne, a, b)
#define DORVANE_CHECK_LT(a, b) DORVANE_DETAIL_COMPARE("DORVANE_CHECK_LT", lt, a, b)
#define DORVANE_CHECK_LE(a, b) DORVANE_DETAIL_COMPARE("DORVANE_CHECK_LE", le, a, b)
#define DORVANE_CHECK_GT(a, b) DORVANE_DETAIL_COMPARE("DORVANE_CHECK_GT", gt, a, b)
#define DORVANE_CHECK_GE(a, b) DORVANE_DETAIL_COMPARE("DORVANE_CHECK_GE", ge, a, b)

#define DORVANE_CHECK_THROWS_AS(expression, type)                                   \
  do {                                                                              \
    const ::dorvane::SourcePosition dorvane_position =                              \
        DORVANE_DETAIL_POSITION("DORVANE_CHECK_THROWS_AS", #expression ", " #type); \
    try {                                                                           \
      static_cast<void>(expression);                                                \
    } catch (const type&) {                                                         \
      break;                                                                        \
    } catch (...) {                                                                 \
      ::dorvane::detail::fail_throws_other(#expression, #type, dorvane_position);   \
    }                                                                               \
    ::dorvane::detail::fail_throws_nothing(#expression, #type, dorvane_position);   \
  } while (false)

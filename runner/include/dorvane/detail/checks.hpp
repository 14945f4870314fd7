#pragma once
// What the checks of <dorvane/test.hpp> expand to: a check's result, its streamed message, the
// context of DORVANE_INFO, and the matchers. A failing check's text is built by the runner's
// library; a passing check costs its comparison and nothing else.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dorvane/detail/printing.hpp"
#include "dorvane/source_location.hpp"

namespace dorvane {

// Where a macro's invocation stands in its source.
struct SourcePosition {
  const char* file;
  std::uint32_t line;
  std::uint32_t column;
};

namespace detail {

// The position of a macro invocation's first character, from the position the compiler gives
// the tokens of its expansion and the length of the invocation "MACRO(args)".
consteval SourcePosition invocation_start(SourceLocation location, std::size_t length) {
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

consteval SourcePosition after_prefix(SourcePosition start, std::size_t prefix) {
  return SourcePosition{start.file, start.line, start.column + static_cast<std::uint32_t>(prefix)};
}

// ---- results and reports

struct FailedCheck;  // the text of a failed check, the library's

// The result of a check: null when it passed, else the text of its failure. A plain pointer,
// and Message and the reports plain aggregates, so that a check adds no constructor calls and
// no clean-up to the test's code in an unoptimised build: the report that follows a failed check
// takes the texts.
using CheckResult = FailedCheck*;

// What follows a check with <<: printed after its values, only when it fails. Text is streamed
// as it is, other values as the checks print them.
struct Message {
  template <typename T>
  Message& operator<<(const T& value) {
    if constexpr (std::is_same_v<T, char>) {
      append_text(std::string_view(&value, 1));
    } else if constexpr (TextLike<T> && !std::is_same_v<std::decay_t<T>, std::nullptr_t>) {
      if constexpr (std::is_pointer_v<T>) {
        append_text(value == nullptr ? std::string_view("nullptr") : std::string_view(value));
      } else {
        append_text(std::string_view(value));
      }
    } else {
      append(shown(value));
    }
    return *this;
  }
  // The text streamed, taken out (the caller deletes it), or null.
  std::string* release() const { return std::exchange(text, nullptr); }

  void append_text(std::string_view part);
  void append(Shown value);
  mutable std::string* text;  // null until something is streamed; Message{} makes it so
};

// The report of a failed check, which its message follows: writes the failure notice (the
// check's text, the message and the context) and records the failure, so that the test goes on
// and fails at its end.
struct CheckReport {
  CheckResult result;
  SourcePosition position;
  void operator=(const Message& message);
};

// The same, and the test ends.
struct RequireReport {
  CheckResult result;
  SourcePosition position;
  [[noreturn]] void operator=(const Message& message);
};

// DORVANE_INFO: while it lives, failures on its thread show "expression = value", with the
// value as it is when the failure is reported.
class InfoScope {
 public:
  InfoScope(std::string_view expression, Shown value) noexcept;
  ~InfoScope();
  InfoScope(const InfoScope&) = delete;
  InfoScope& operator=(const InfoScope&) = delete;

  std::string_view expression;
  Shown value;
  InfoScope* outer;
};

// Called before and after a test's body: a test whose checks failed ends with a failure whose
// message holds each of theirs.
void begin_body() noexcept;
void end_body();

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

CheckResult failed_check(std::string_view expression);
CheckResult failed_comparison(Comparison op, std::string_view left_expression,
                              std::string_view right_expression, Shown left, Shown right);
CheckResult failed_near(std::string_view left_expression, std::string_view right_expression,
                        std::string_view tolerance_expression, Shown left, Shown right,
                        long double difference, long double tolerance);

// The expressions' texts come as C strings: a string_view made at every check would cost its
// construction at each of them in an unoptimised build.
inline CheckResult check_true(bool holds, const char* expression) {
  return holds ? nullptr : failed_check(expression);
}

template <Comparison op, typename L, typename R>
CheckResult check_compare(const L& left, const R& right, const char* left_expression,
                          const char* right_expression) {
  if (compare<op>(left, right)) {
    return nullptr;
  }
  return failed_comparison(op, left_expression, right_expression, shown(left), shown(right));
}

template <typename L, typename R, typename T>
CheckResult check_near(const L& left, const R& right, const T& tolerance,
                       const char* left_expression, const char* right_expression,
                       const char* tolerance_expression) {
  static_assert(std::is_arithmetic_v<L> && std::is_arithmetic_v<R> && std::is_arithmetic_v<T>,
                "DORVANE_CHECK_NEAR compares numbers");
  using Wide = std::conditional_t<std::is_same_v<L, long double> || std::is_same_v<R, long double>,
                                  long double, double>;
  const Wide a = static_cast<Wide>(left);
  const Wide b = static_cast<Wide>(right);
  const Wide difference = a > b ? a - b : b - a;
  const Wide allowed = static_cast<Wide>(tolerance);
  if (difference <= allowed) {  // false for a NaN anywhere
    return nullptr;
  }
  return failed_near(left_expression, right_expression, tolerance_expression, shown(left),
                     shown(right), difference, allowed);
}

// ---- exceptions

// Inside a catch block: a runner failure (a check that failed inside the expression) goes on
// unchanged; anything else is described.
CheckResult failed_throws_other(std::string_view expression, std::string_view type);
CheckResult failed_throws_nothing(std::string_view expression, std::string_view type);
CheckResult failed_nothrow(std::string_view expression);
// Inside a catch block: the message of the exception being handled (what() of a
// std::exception, the text of a thrown string), valid until the next call on the thread.
// A runner failure goes on unchanged.
bool current_exception_text(std::string_view& text);
// What a check of an exception's message saw.
enum class Thrown { nothing, no_text, text };
CheckResult failed_throws_with(std::string_view expression, std::string_view expected,
                               Thrown thrown, std::string_view text);

template <typename Type, typename Fn>
CheckResult check_throws_as(Fn&& evaluate, const char* expression, const char* type) {
  try {
    evaluate();
  } catch (const Type&) {
    return nullptr;
  } catch (...) {
    return failed_throws_other(expression, type);
  }
  return failed_throws_nothing(expression, type);
}

template <typename Fn>
CheckResult check_nothrow(Fn&& evaluate, const char* expression) {
  try {
    evaluate();
  } catch (...) {
    return failed_nothrow(expression);
  }
  return nullptr;
}

}  // namespace detail

// ---- matchers

namespace detail {

// A matcher: matches(value) and describe(Printer&), the words after the checked expression.
template <typename M>
concept Matcher = requires(const M& matcher, Printer& out) {
  matcher.describe(out);
  typename M::is_matcher;
};

bool text_contains(std::string_view text, std::string_view part);
bool text_starts_with(std::string_view text, std::string_view part);
bool text_ends_with(std::string_view text, std::string_view part);
bool text_matches(std::string_view text, std::string_view pattern);
void describe_pattern(Printer& out, std::string_view pattern);

template <typename T>
struct Contains {
  using is_matcher = void;
  T part;
  template <typename V>
  bool matches(const V& value) const {
    if constexpr (TextLike<V> && TextLike<T>) {
      return text_contains(std::string_view(value), std::string_view(part));
    } else {
      for (const auto& element : value) {
        if constexpr (Matcher<T>) {
          if (part.matches(element)) {
            return true;
          }
        } else if (compare<Comparison::eq>(element, part)) {
          return true;
        }
      }
      return false;
    }
  }
  void describe(Printer& out) const {
    out.text("contains ");
    if constexpr (Matcher<T>) {
      out.text("an element that ");
      part.describe(out);
    } else {
      print(out, part);
    }
  }
};

enum class TextEnd { start, end };

template <TextEnd end>
struct TextAtEnd {
  using is_matcher = void;
  std::string_view part;
  template <typename V>
  bool matches(const V& value) const {
    static_assert(TextLike<V>, "starts_with and ends_with match text");
    return end == TextEnd::start ? text_starts_with(std::string_view(value), part)
                                 : text_ends_with(std::string_view(value), part);
  }
  void describe(Printer& out) const {
    out.text(end == TextEnd::start ? "starts with " : "ends with ");
    out.quoted(part);
  }
};

struct MatchesPattern {
  using is_matcher = void;
  std::string_view pattern;
  template <typename V>
  bool matches(const V& value) const {
    static_assert(TextLike<V>, "matches matches text");
    return text_matches(std::string_view(value), pattern);
  }
  void describe(Printer& out) const { describe_pattern(out, pattern); }
};

template <typename M>
struct Each {
  using is_matcher = void;
  M element_matcher;
  template <typename V>
  bool matches(const V& value) const {
    for (const auto& element : value) {
      if (!element_matcher.matches(element)) {
        return false;
      }
    }
    return true;
  }
  void describe(Printer& out) const {
    out.text("has each element that ");
    element_matcher.describe(out);
  }
};

template <typename P>
struct Satisfies {
  using is_matcher = void;
  std::string_view description;
  P predicate;
  template <typename V>
  bool matches(const V& value) const {
    return static_cast<bool>(predicate(value));
  }
  void describe(Printer& out) const { out.text(description); }
};

template <typename M>
void describe_erased(Printer& out, const void* matcher) {
  static_cast<const M*>(matcher)->describe(out);
}

CheckResult failed_that(std::string_view expression, Shown value,
                        void (*describe)(Printer&, const void*), const void* matcher);
CheckResult failed_that_thrown(std::string_view expression, void (*describe)(Printer&, const void*),
                               const void* matcher, Thrown thrown, std::string_view text);

template <typename T, typename M>
CheckResult check_that(const T& value, const M& matcher, const char* expression) {
  static_assert(Matcher<M>, "the second argument of DORVANE_CHECK_THAT is a matcher");
  if (matcher.matches(value)) {
    return nullptr;
  }
  return failed_that(expression, shown(value), &describe_erased<M>, &matcher);
}

template <typename Fn, typename Expected>
CheckResult check_throws_with(Fn&& evaluate, const Expected& expected, const char* expression) {
  try {
    evaluate();
  } catch (...) {
    std::string_view text;
    const Thrown thrown = current_exception_text(text) ? Thrown::text : Thrown::no_text;
    if constexpr (Matcher<Expected>) {
      if (thrown == Thrown::text && expected.matches(text)) {
        return nullptr;
      }
      return failed_that_thrown(expression, &describe_erased<Expected>, &expected, thrown, text);
    } else {
      if (thrown == Thrown::text && text == std::string_view(expected)) {
        return nullptr;
      }
      return failed_throws_with(expression, std::string_view(expected), thrown, text);
    }
  }
  if constexpr (Matcher<Expected>) {
    return failed_that_thrown(expression, &describe_erased<Expected>, &expected, Thrown::nothing,
                              std::string_view());
  } else {
    return failed_throws_with(expression, std::string_view(expected), Thrown::nothing,
                              std::string_view());
  }
}

}  // namespace detail

// A string that contains the text, or a range with an element equal to the value (or matching
// the matcher).
template <typename T>
auto contains(const T& part) {
  if constexpr (detail::TextLike<T> && !detail::Matcher<T>) {
    return detail::Contains<std::string_view>{std::string_view(part)};
  } else {
    return detail::Contains<T>{part};
  }
}
constexpr detail::TextAtEnd<detail::TextEnd::start> starts_with(std::string_view text) {
  return {text};
}
constexpr detail::TextAtEnd<detail::TextEnd::end> ends_with(std::string_view text) {
  return {text};
}
// Text that the regular expression (ECMAScript syntax) matches as a whole.
constexpr detail::MatchesPattern matches(std::string_view pattern) {
  return {pattern};
}
// A range each of whose elements matches.
template <typename M>
detail::Each<M> each(const M& element_matcher) {
  static_assert(detail::Matcher<M>, "each takes a matcher");
  return {element_matcher};
}
// A value for which the predicate returns true; the description follows the checked expression
// in a failure's headline: satisfies("is even", [](int n) { return n % 2 == 0; }) fails with
// "check failed: n is even".
template <typename P>
detail::Satisfies<P> satisfies(std::string_view description, P predicate) {
  return {description, std::move(predicate)};
}

// A matcher of one's own is a type with
//   using is_matcher = void;
//   bool matches(const V& value) const;        // for the values it checks
//   void describe(dorvane::Printer& out) const;  // the words after the checked expression
// where Printer writes text(...), quoted(...), number(...) and the values the checks print.
using Printer = detail::Printer;
template <typename M>
concept Matcher = detail::Matcher<M>;

}  // namespace dorvane

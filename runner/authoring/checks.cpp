// The checks of dorvane/test.hpp: printing the values they compare and raising their failures.

#include <array>
#include <charconv>
#include <system_error>

#include "dorvane/test.hpp"
#include "runner/base/public_api.hpp"
#include "runner/execution/failure.hpp"
#include "runner/text/text.hpp"

namespace dorvane::detail {
namespace {

// The shortest text that reads back as the same value.
template <typename F>
std::string shortest(F value) {
  std::array<char, 128> buffer{};
  const auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (error != std::errc()) {
    return "<unprintable floating-point value>";
  }
  return std::string(buffer.data(), end);
}

std::string_view operator_text(Comparison op) {
  switch (op) {
    case Comparison::eq:
      return "==";
    case Comparison::ne:
      return "!=";
    case Comparison::lt:
      return "<";
    case Comparison::le:
      return "<=";
    case Comparison::gt:
      return ">";
    case Comparison::ge:
      return ">=";
  }
  return "?";
}

[[noreturn]] void fail(const std::string& message, SourcePosition position) {
  runner::write_failure_notice(message, position.file, position.line, position.column);
  throw Failure(message);
}

std::string headline(std::string_view expression) {
  return "check failed: " + std::string(expression);
}

}  // namespace

std::string quote_text(std::string_view text) {
  return runner::quoted(text);
}

std::string quote_character(char c) {
  const std::string text = runner::quoted(std::string_view(&c, 1));
  // The quoted form of the one character, between single quotes; a double quote needs no
  // escape there, a single quote does.
  std::string inner = text.substr(1, text.size() - 2);
  if (inner == "\\\"") {
    inner = "\"";
  } else if (inner == "'") {
    inner = "\\'";
  }
  return "'" + inner + "'";
}

std::string show_floating(double value) {
  return shortest(value);
}
std::string show_floating(float value) {
  return shortest(value);
}
std::string show_floating(long double value) {
  return shortest(value);
}

std::string show_unprintable(const char* name) {
  return "<unprintable " + runner::demangle(name) + ">";
}

std::string show_enum(const char* name, long long value) {
  return runner::demangle(name) + "(" + std::to_string(value) + ")";
}

std::string show_enum(const char* name, unsigned long long value) {
  return runner::demangle(name) + "(" + std::to_string(value) + ")";
}

void fail_check(std::string_view expression, SourcePosition position) {
  fail(headline(expression), position);
}

void fail_comparison(Comparison op, std::string_view left_expression,
                     std::string_view right_expression, const std::string& left,
                     const std::string& right, SourcePosition position) {
  const std::string expression = std::string(left_expression) + " " +
                                 std::string(operator_text(op)) + " " +
                                 std::string(right_expression);
  fail(headline(expression) + "\n  left: " + left + "\n right: " + right, position);
}

void fail_throws_other(std::string_view expression, std::string_view type,
                       SourcePosition position) {
  const runner::RaisedValue raised = runner::current_raised_value();
  if (raised.is_failure) {
    throw;  // a check inside the expression failed; its notice is written already
  }
  fail(headline(std::string(expression) + " throws " + std::string(type)) + "\n  it threw " +
           runner::describe_raised_value(raised),
       position);
}

void fail_throws_nothing(std::string_view expression, std::string_view type,
                         SourcePosition position) {
  fail(headline(std::string(expression) + " throws " + std::string(type)) + "\n  it threw nothing",
       position);
}

}  // namespace dorvane::detail

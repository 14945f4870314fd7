// The checks of dorvane/test.hpp: their failure texts, the failures recorded while a test goes
// on, the context of DORVANE_INFO and the exceptions the checks inspect.

#include "runner/authoring/checks.hpp"

#include <string>
#include <utility>
#include <vector>

#include "dorvane/test.hpp"
#include "runner/base/public_api.hpp"
#include "runner/execution/failure.hpp"
#include "runner/text/text.hpp"

namespace dorvane::detail {

// Allocated by failed_with and deleted by full_text, so each result must reach exactly one report.
struct FailedCheck {
  std::string text;
};

namespace {

// The body of a registered test runs on this thread: a failed check is recorded, and the test
// fails at its end. Elsewhere (a thread the test started, a hand-built table's function) a failed
// check ends what is running, as a raised failure does.
struct BodyState {
  bool active = false;
  std::vector<std::string> failures;
};
thread_local BodyState body_state;
// Head of a list linked through outer. A new thread starts with null, so its failures don't show
// the context of the thread that started it.
thread_local InfoScope* innermost_info = nullptr;
// The exception a check of a message inspected last.
thread_local runner::RaisedValue inspected;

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

std::string headline(std::string_view expression) {
  return "check failed: " + std::string(expression);
}

CheckResult failed_with(std::string text) {
  return new FailedCheck{std::move(text)};
}

std::string rendered(Shown value) {
  std::string text;
  Printer out(text);
  value.print(out, value.value);
  return text;
}

// The text of a failed check: its own, the message after it, the context of the scopes around.
std::string full_text(CheckResult failed, const Message& message) {
  // Takes over both the failed check and the streamed text and deletes them, so neither pointer
  // may be used after this call.
  std::string text = failed != nullptr ? std::move(failed->text) : std::string("check failed");
  delete failed;
  if (std::string* streamed = message.release()) {
    if (!streamed->empty()) {
      text += "\n" + *streamed;
    }
    delete streamed;
  }
  // The list runs from the innermost scope outwards; collecting it and walking backwards prints
  // the outermost context first. Values are rendered only here, so a scope costs no formatting
  // while checks hold.
  std::vector<const InfoScope*> scopes;
  for (const InfoScope* scope = innermost_info; scope != nullptr; scope = scope->outer) {
    scopes.push_back(scope);
  }
  for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope) {
    text += "\n  " + std::string((*scope)->expression) + " = " + rendered((*scope)->value);
  }
  return text;
}

// Reads what inspect_current_exception stored, so that must have run on this thread for the same
// exception.
std::string describe_thrown() {
  return "\n  it threw " + runner::describe_raised_value(inspected);
}

// Inside a catch block: what is being handled, unless it is a runner failure or a skip, which
// go on unchanged.
void inspect_current_exception() {
  // Kept in a thread-local so the text can still be read after the catch block ends; the next
  // inspection overwrites it. The bare rethrow below needs an exception being handled, otherwise
  // the program terminates.
  inspected = runner::current_raised_value();
  if (inspected.is_failure || inspected.is_skip) {
    throw;
  }
}

}  // namespace

void Message::append_text(std::string_view part) {
  // Allocated on first use, so a check without a message leaves text null; full_text later frees
  // what release hands over.
  if (text == nullptr) {
    text = new std::string;
  }
  text->append(part);
}

void Message::append(Shown value) {
  if (text == nullptr) {
    text = new std::string;
  }
  Printer out(*text);
  value.print(out, value.value);
}

// The notice is written before choosing between recording and throwing, so it appears where the
// check failed in the output, and before text is moved away.
void CheckReport::operator=(const Message& message) {
  std::string text = full_text(result, message);
  runner::write_failure_notice(text, position.file, position.line, position.column);
  if (!body_state.active) {
    throw Failure(std::move(text));
  }
  body_state.failures.push_back(std::move(text));
}

// Throws even while a body is active. Failures recorded earlier stay in body_state, where
// take_failed_checks can still collect them.
void RequireReport::operator=(const Message& message) {
  std::string text = full_text(result, message);
  runner::write_failure_notice(text, position.file, position.line, position.column);
  throw Failure(std::move(text));
}

// outer is initialised before the body replaces the head, so it holds the enclosing scope. Scopes
// must end in reverse order on the thread that made them, as local variables do.
InfoScope::InfoScope(std::string_view expression_text, Shown shown_value) noexcept
    : expression(expression_text), value(shown_value), outer(innermost_info) {
  innermost_info = this;
}

InfoScope::~InfoScope() {
  innermost_info = outer;
}

void begin_body() noexcept {
  body_state.active = true;
  // Drops failures left behind when an earlier body on this thread ended by an exception.
  body_state.failures.clear();
}

// Turns the recorded failures into one raised failure, joined by newlines: "a" and "b" become
// "a\nb". The list is emptied before the throw, so take_failed_checks doesn't return the same
// failures again.
void end_body() {
  body_state.active = false;
  if (body_state.failures.empty()) {
    return;
  }
  // Each notice is written already; the failure carries every message, for expect_failure.
  std::string message;
  for (const std::string& failure : body_state.failures) {
    message += message.empty() ? "" : "\n";
    message += failure;
  }
  body_state.failures.clear();
  throw Failure(std::move(message));
}

void skip_test(std::string_view message) {
  throw runner::SkipRequest(std::string(message));
}

CheckResult failed_check(std::string_view expression) {
  return failed_with(headline(expression));
}

// Given gt, "6 * 7" and "42", the headline is "check failed: 6 * 7 > 42", followed by both values
// as 42. The uneven indents line up the colons of left and right.
CheckResult failed_comparison(Comparison op, std::string_view left_expression,
                              std::string_view right_expression, Shown left, Shown right) {
  const std::string expression = std::string(left_expression) + " " +
                                 std::string(operator_text(op)) + " " +
                                 std::string(right_expression);
  return failed_with(headline(expression) + "\n  left: " + rendered(left) +
                     "\n right: " + rendered(right));
}

CheckResult failed_near(std::string_view left_expression, std::string_view right_expression,
                        std::string_view tolerance_expression, Shown left, Shown right,
                        long double difference, long double tolerance) {
  std::string difference_text;
  std::string tolerance_text;
  Printer difference_out(difference_text);
  Printer tolerance_out(tolerance_text);
  // Narrowed to double for printing only; nothing is compared here.
  difference_out.floating(static_cast<double>(difference));
  tolerance_out.floating(static_cast<double>(tolerance));
  return failed_with(headline("|" + std::string(left_expression) + " - " +
                              std::string(right_expression) +
                              "| <= " + std::string(tolerance_expression)) +
                     "\n  left: " + rendered(left) + "\n right: " + rendered(right) +
                     "\n  difference: " + difference_text + ", tolerance: " + tolerance_text);
}

// describe receives the matcher as an untyped pointer, so it must be the function written for that
// matcher's real type.
CheckResult failed_that(std::string_view expression, Shown value,
                        void (*describe)(Printer&, const void*), const void* matcher) {
  std::string description;
  Printer out(description);
  describe(out, matcher);
  return failed_with(headline(std::string(expression) + " " + description) +
                     "\n  value: " + rendered(value));
}

// Must be called inside a catch block. A runner failure or a skip is rethrown from here, and then
// no result is returned.
CheckResult failed_throws_other(std::string_view expression, std::string_view type) {
  inspect_current_exception();
  return failed_with(headline(std::string(expression) + " throws " + std::string(type)) +
                     describe_thrown());
}

CheckResult failed_throws_nothing(std::string_view expression, std::string_view type) {
  return failed_with(headline(std::string(expression) + " throws " + std::string(type)) +
                     "\n  it threw nothing");
}

CheckResult failed_nothrow(std::string_view expression) {
  inspect_current_exception();
  return failed_with(headline(std::string(expression) + " throws nothing") + describe_thrown());
}

// On true, text views the string held in inspected and is valid until the next inspection on this
// thread. On false, the exception carried no text and the argument is left untouched.
bool current_exception_text(std::string_view& text) {
  inspect_current_exception();
  if (!inspected.text) {
    return false;
  }
  text = *inspected.text;
  return true;
}

namespace {

// When nothing was thrown, inspected may still hold an earlier check's exception, so it is not
// read.
std::string what_was_thrown(Thrown thrown) {
  return thrown == Thrown::nothing ? std::string("\n  it threw nothing") : describe_thrown();
}

}  // namespace

CheckResult failed_throws_with(std::string_view expression, std::string_view expected,
                               Thrown thrown, std::string_view) {
  return failed_with(
      headline(std::string(expression) + " throws with " + runner::quoted(expected)) +
      what_was_thrown(thrown));
}

CheckResult failed_that_thrown(std::string_view expression, void (*describe)(Printer&, const void*),
                               const void* matcher, Thrown thrown, std::string_view) {
  std::string description;
  Printer out(description);
  describe(out, matcher);
  return failed_with(
      headline(std::string(expression) + " throws with a message that " + description) +
      what_was_thrown(thrown));
}

std::string render(Shown value) {
  return rendered(value);
}

}  // namespace dorvane::detail

// Moves out the calling thread's failures and leaves the list empty, so it must run on the thread
// that ran the body, and a second call returns nothing.
std::vector<std::string> runner::take_failed_checks() {
  return std::exchange(dorvane::detail::body_state.failures, {});
}

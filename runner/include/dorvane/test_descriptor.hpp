#pragma once
// The static description of one test: TestDescriptor with its PanicExpectation, TestKind and the
// function the runner calls. Test sources build constant tables of these and hand them to
// run_static_tests (dorvane/run.hpp).

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace runner {
class Bencher;  // the benchmark timer, runner/execution/benchmark.hpp
}  // namespace runner

namespace dorvane {

// What a test function returns: success, or failure carrying a message. The message lives on
// the heap, so that this header needs no more of the standard library than declarations.
class TestResult {
 public:
  static TestResult success() { return TestResult(); }
  static TestResult failure(std::string message);

  // The result of a body that ended with a termination status: 0 is success; any other status is
  // a failure naming the status as a signed 32-bit number.
  static TestResult from_status(std::int32_t status);

  TestResult(const TestResult& other);
  TestResult& operator=(const TestResult& other);
  TestResult(TestResult&& other) noexcept : message_(other.message_) { other.message_ = nullptr; }
  TestResult& operator=(TestResult&& other) noexcept;
  ~TestResult() {
    if (message_ != nullptr) {
      release();
    }
  }

  bool ok() const { return message_ == nullptr; }
  const std::string& message() const { return *message_; }

 private:
  TestResult() = default;
  void release() noexcept;
  std::string* message_ = nullptr;
};

using TestFn = TestResult (*)();
using BenchFn = TestResult (*)(runner::Bencher&);

// The function slot of a descriptor.
struct TestFunction {
  enum class Kind {
    test,           // a plain test function
    bench,          // a plain benchmark function
    bench_as_test,  // a benchmark the runner runs once as a test (benchmarks not requested)
    dynamic,        // anything else; the static entry refuses it
  };
  Kind kind = Kind::test;
  TestFn test = nullptr;
  BenchFn bench = nullptr;

  static constexpr TestFunction of(TestFn fn) { return {Kind::test, fn, nullptr}; }
  static constexpr TestFunction of(BenchFn fn) { return {Kind::bench, nullptr, fn}; }
};

// Whether a test is expected to fail by raising a failure: an expected failure, the one name the
// runner's code gives the concept (dorvane::expect_failure, exclude_expected_failures, ...). The
// descriptor table keeps the names its help text documents (PanicExpectation, .should_panic), and
// the reports keep their fixed words ("should panic", "panicked", --exclude-should-panic).
struct PanicExpectation {
  enum class Kind { no, yes, yes_with_text };
  Kind kind = Kind::no;
  std::string_view text;  // the text the failure message must contain, for yes_with_text

  static constexpr PanicExpectation no() { return {Kind::no, {}}; }
  static constexpr PanicExpectation yes() { return {Kind::yes, {}}; }
  static constexpr PanicExpectation with_text(std::string_view text) {
    return {Kind::yes_with_text, text};
  }
};

enum class TestKind { unit, integration, doc, unknown };

// How a report aligns the name: benchmarks are filled on the right to the name width.
enum class NamePadding { none, pad_on_right };

struct TestDescriptor {
  std::string_view name;
  bool ignore = false;
  std::optional<std::string_view> ignore_message;
  std::string_view source_file;  // relative to the workspace root, host path syntax
  std::uint64_t start_line = 0;
  std::uint64_t start_col = 0;
  std::uint64_t end_line = 0;
  std::uint64_t end_col = 0;
  PanicExpectation should_panic;
  bool compile_fail = false;
  bool no_run = false;
  TestKind kind = TestKind::unknown;
  TestFunction function;
  NamePadding padding = NamePadding::none;  // set by the runner on its own copies
  // A registered test's namespaces and fixture, "parser::Table" for "parser::Table::grows"; the
  // JUnit class name when set. Empty in hand-built tables.
  std::string_view group = {};
  // The test's own time limit, over the run's; 0: none of its own.
  std::chrono::nanoseconds timeout{0};
  // The test passes only when it crashes the process (a signal, an exit, a stack overflow); a
  // run without worker processes ignores it. Only a supervised run contains a crash.
  bool expect_crash = false;
};

}  // namespace dorvane

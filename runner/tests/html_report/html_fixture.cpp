// html_fixture: a run worth drawing, for the HTML report's browser test and its picture in the
// docs. HTML_FIXTURE_TESTS tests (default 48) in groups ("parser::", "storage::", "net::"), most
// of them passing after a short sleep of their own length, a few failing with output, one
// ignored with a reason, and one that aborts the process, so that a supervised run shows a
// crash, the tests run again beside it and the new worker. HTML_FIXTURE_QUICK set: no sleeps, for a
// run of thousands of tests.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "dorvane/run.hpp"
#include "dorvane/test_descriptor.hpp"
#include "runner/execution/failure.hpp"
#include "runner/system/environment.hpp"

namespace {

using runner::TestDescriptor;
using runner::TestFunction;
using runner::TestResult;

bool quick() {
  return runner::process_env("HTML_FIXTURE_QUICK").has_value();
}

// Each test sleeps a length of its own, read from the thread name it runs under.
void sleep_for_name() {
  if (quick()) {
    return;
  }
  const std::string name = runner::current_thread_name();
  std::size_t sum = 0;
  for (const char c : name) {
    sum = sum * 31 + static_cast<unsigned char>(c);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(4 + static_cast<int>(sum % 37)));
}

TestResult passes() {
  sleep_for_name();
  return TestResult::success();
}

TestResult fails_a_check() {
  sleep_for_name();
  std::cout << "connecting to 127.0.0.1:9\nretrying once\n";
  runner::raise_failure("check failed: reply.status == 200\n  left: 503\n right: 200");
}

TestResult returns_failure() {
  sleep_for_name();
  return TestResult::failure("checksum mismatch: expected 0x9e3779b9, got 0x00000000");
}

TestResult aborts() {
  if (!quick()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::cout << "about to dereference the cache\n" << std::flush;
  std::abort();
}

TestResult never_runs() {
  return TestResult::success();
}

const char* const groups[] = {"net::", "parser::", "storage::"};

// The table, in name order: a test's name is its group, a word and its number.
class Table {
 public:
  explicit Table(std::size_t count) {
    names_.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      std::string number = std::to_string(i);
      number.insert(0, number.size() < 5 ? 5 - number.size() : 0, '0');
      names_.push_back(std::string(groups[i % 3]) + "case_" + number);
    }
    for (std::size_t i = 0; i < count; ++i) {
      TestDescriptor desc;
      desc.name = names_[i];
      desc.source_file = "runner/tests/html_report/html_fixture.cpp";
      desc.start_line = 100 + i % 50;
      desc.start_col = 1;
      desc.kind = runner::TestKind::integration;
      desc.function = TestFunction::of(&passes);
      if (i == 7) {
        desc.function = TestFunction::of(&fails_a_check);
      } else if (i == 11) {
        desc.function = TestFunction::of(&returns_failure);
      } else if (i == 20) {
        desc.function = TestFunction::of(&aborts);
      } else if (i == 5) {
        desc.function = TestFunction::of(&never_runs);
        desc.ignore = true;
        desc.ignore_message = "needs a network namespace";
      }
      tests_.push_back(desc);
    }
    std::sort(tests_.begin(), tests_.end(),
              [](const TestDescriptor& a, const TestDescriptor& b) { return a.name < b.name; });
  }
  const std::vector<TestDescriptor>& tests() const { return tests_; }

 private:
  std::vector<std::string> names_;
  std::vector<TestDescriptor> tests_;
};

}  // namespace

int main() {
  std::size_t count = 48;
  if (auto value = runner::process_env("HTML_FIXTURE_TESTS")) {
    count = static_cast<std::size_t>(std::strtoul(value->c_str(), nullptr, 10));
  }
  const Table table(count < 24 ? 24 : count);
  runner::run_static_tests(table.tests());
  return 0;
}

#include "runner/authoring/registry.hpp"

#include <algorithm>
#include <deque>
#include <tuple>

#include "runner/execution/failure.hpp"
#include "runner/platform/platform.hpp"
#include "runner/system/std_streams.hpp"

namespace runner {
namespace {

// Constant-initialised, so registrations made by the dynamic initialisation of any translation
// unit find it ready. Written only before main, read only after.
constinit const TestRegistration* last = nullptr;

std::string position_text(const TestDescriptor& test) {
  return std::string(test.source_file) + ":" + std::to_string(test.start_line) + ":" +
         std::to_string(test.start_col);
}

auto order_key(const TestDescriptor& test) {
  return std::tuple(test.name, test.source_file, test.start_line, test.start_col);
}

// The compiler names sources with forward slashes; descriptors carry the host's path syntax.
std::string_view host_path(std::string_view file) {
  if (platform::path_separator() == "/" || file.find('/') == std::string_view::npos) {
    return file;
  }
  // Kept for the life of the process: the descriptors refer to them.
  static std::deque<std::string>* const paths = new std::deque<std::string>;
  std::string& path = paths->emplace_back(file);
  std::replace(path.begin(), path.end(), '/', platform::path_separator().front());
  return path;
}

}  // namespace

}  // namespace runner

void dorvane::TestRegistration::link() noexcept {
  previous_ = runner::last;
  runner::last = this;
}

const dorvane::TestRegistration* dorvane::last_registration() noexcept {
  return runner::last;
}

namespace runner {

std::vector<TestDescriptor> registered_descriptors() {
  std::vector<TestDescriptor> tests;
  for (const TestRegistration* r = last; r != nullptr; r = r->previous()) {
    tests.push_back(r->descriptor());
  }
  std::reverse(tests.begin(), tests.end());
  return tests;
}

Result<void, DuplicateTests> order_tests(std::vector<TestDescriptor>& tests) {
  std::sort(tests.begin(), tests.end(), [](const TestDescriptor& a, const TestDescriptor& b) {
    return order_key(a) < order_key(b);
  });
  const auto first = std::adjacent_find(
      tests.begin(), tests.end(),
      [](const TestDescriptor& a, const TestDescriptor& b) { return a.name == b.name; });
  if (first == tests.end()) {
    return {};
  }
  const auto end = std::find_if(first, tests.end(), [&first](const TestDescriptor& test) {
    return test.name != first->name;
  });
  const auto count = static_cast<std::size_t>(end - first);
  std::string message = (count == 2 ? std::string("two") : std::to_string(count)) +
                        " tests are named `" + std::string(first->name) + "`: ";
  for (auto test = first; test != end; ++test) {
    if (test != first) {
      message += test + 1 == end ? " and " : ", ";
    }
    message += position_text(*test);
  }
  const TestDescriptor& shown = *(end - 1);
  return DuplicateTests{message, std::string(shown.source_file),
                        static_cast<std::uint32_t>(shown.start_line),
                        static_cast<std::uint32_t>(shown.start_col)};
}

}  // namespace runner

void dorvane::run_registered_tests(DriverSettings settings) {
  using namespace runner;
  std::vector<TestDescriptor> tests = registered_descriptors();
  for (TestDescriptor& test : tests) {
    test.source_file = host_path(test.source_file);
  }
  if (const auto ordered = order_tests(tests); !ordered) {
    // Fatal on the runner's own thread, like a failure raised there: the notice on standard
    // error, then status 101.
    const DuplicateTests& duplicate = ordered.error();
    write_failure_notice(duplicate.message, duplicate.file, duplicate.line, duplicate.column);
    (void)stream_flush(StdStream::out);
    platform::exit_now(101);
  }
  run_static_tests(tests, std::move(settings));
}

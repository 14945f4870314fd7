#include "runner/authoring/registry.hpp"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <tuple>

#include "runner/cli/run_options.hpp"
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

namespace runner {
namespace {

// "(anonymous namespace)::" (Clang) and "{anonymous}::" (GCC) say nothing a name needs.
std::string without_anonymous(std::string_view text) {
  std::string result(text);
  for (const std::string_view marker : {"(anonymous namespace)::", "{anonymous}::"}) {
    for (std::size_t at = result.find(marker); at != std::string::npos; at = result.find(marker)) {
      result.erase(at, marker.size());
    }
  }
  return result;
}

// The namespaces of the probe function whose name the compiler wrote as
// "dorvane::detail::ScopeName ns1::ns2::probe()": "ns1::ns2::".
std::string scope_prefix(const char* function) {
  if (function == nullptr) {
    return {};
  }
  const std::string text = without_anonymous(function);
  const std::size_t open = text.rfind('(');
  const std::size_t space = text.find(' ');
  if (open == std::string::npos || space == std::string::npos || space > open) {
    return {};
  }
  const std::string qualified = text.substr(space + 1, open - space - 1);
  const std::size_t colons = qualified.rfind("::");
  return colons == std::string::npos ? std::string() : qualified.substr(0, colons + 2);
}

// The index-th of the types as written, "int, std::pair<int, long>": split at the commas that
// stand outside brackets, without the spaces around.
std::string type_at(std::string_view types, std::size_t index) {
  std::size_t depth = 0;
  std::size_t start = 0;
  std::size_t current = 0;
  for (std::size_t i = 0; i <= types.size(); ++i) {
    const char c = i < types.size() ? types[i] : ',';
    if (c == '<' || c == '(' || c == '[' || c == '{') {
      ++depth;
    } else if ((c == '>' || c == ')' || c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ',' && depth == 0) {
      if (current == index) {
        std::string_view type = types.substr(start, i - start);
        while (!type.empty() && type.front() == ' ') {
          type.remove_prefix(1);
        }
        while (!type.empty() && type.back() == ' ') {
          type.remove_suffix(1);
        }
        return std::string(type);
      }
      ++current;
      start = i + 1;
    }
  }
  return std::to_string(index);
}

std::string full_name(const dorvane::detail::TestName& name) {
  using Variant = dorvane::detail::TestName::Variant;
  std::string full = scope_prefix(name.scope);
  if (!name.fixture.empty()) {
    full += std::string(name.fixture) + "::";
  }
  full += name.name;
  if (name.variant == Variant::value) {
    full += "/" + std::to_string(name.index);
  } else if (name.variant == Variant::type) {
    full += "<" + type_at(name.types, name.index) + ">";
  }
  return full;
}

}  // namespace
}  // namespace runner

void dorvane::TestRegistration::link(const detail::TestName& name) noexcept {
  // Kept for the life of the process: the descriptors refer to them.
  // Registration runs before main: running out of memory there ends the program.
  static std::deque<std::string>* const names =
      new std::deque<std::string>;  // NOLINT(bugprone-unhandled-exception-at-new)
  if (name.scope != nullptr || !name.fixture.empty() ||
      name.variant != detail::TestName::Variant::none) {
    descriptor_.name = names->emplace_back(runner::full_name(name));
    std::string group = runner::scope_prefix(name.scope);
    if (!name.fixture.empty()) {
      group += std::string(name.fixture) + "::";
    }
    if (!group.empty()) {
      group.resize(group.size() - 2);
      descriptor_.group = names->emplace_back(std::move(group));
    }
  }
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

void dorvane::run_registered_tests() {
  run_registered_tests(DriverSettings{});
}

void dorvane::run_registered_tests(DriverSettings settings) {
  using namespace runner;
  set_test_dialect(TestDialect::registered_tests);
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

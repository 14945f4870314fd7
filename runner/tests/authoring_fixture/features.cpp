// The fixture of the end-to-end tests of groups, fixtures, parametrised and typed tests, skipped
// tests and checks that let the test go on (e2e/test_writing_tests.py). The script finds the
// checks by their text in this file, so each check's text appears only once.

#include <array>
#include <cstdlib>
#include <dorvane/test.hpp>
#include <iostream>
#include <stdexcept>
#include <string>

namespace parser {

DORVANE_TEST(splits_fields) {
  DORVANE_CHECK_EQ(std::string("a,b").find(','), 1u);
}

struct Table {
  Table() { rows = 2; }
  int rows = 0;
};

DORVANE_TEST_F(Table, grows) {
  rows += 1;
  DORVANE_CHECK_EQ(rows, 3);
}

}  // namespace parser

namespace lexer {

// The same short name as parser's.
DORVANE_TEST(splits_fields) {}

}  // namespace lexer

DORVANE_TEST(several_checks_fail) {
  const int width = 3;
  DORVANE_INFO(width);
  DORVANE_CHECK_EQ(width, 4) << "for the header";
  std::cout << "still running\n";
  DORVANE_CHECK(width > 5);
}

DORVANE_TEST(skips_itself) {
  std::cout << "looked for the network\n";
  DORVANE_SKIP("no network here");
}

struct NeedsDatabase {
  NeedsDatabase() { throw std::runtime_error("no database"); }
};

DORVANE_TEST_F(NeedsDatabase, cannot_start) {}

DORVANE_TEST_CASES(is_even, int, 2, 5) {
  DORVANE_CHECK_EQ(value % 2, 0);
}

DORVANE_TEST_TYPES(starts_empty, T, std::string, std::basic_string<char32_t>) {
  DORVANE_CHECK(T().empty());
}

namespace crash {

DORVANE_TEST(aborts, dorvane::expect_crash()) {
  std::abort();
}

DORVANE_TEST(exits, dorvane::expect_crash()) {
  std::exit(3);
}

// Deep enough to overflow any stack; the volatile frame keeps it from becoming a loop, and the
// depth that is never reached from being seen as endless.
volatile int never = -1;
[[gnu::noinline]] int deeper(int depth) {
  std::array<volatile char, 1024> frame{};
  frame[0] = static_cast<char>(depth);
  if (depth == never) {
    return 0;
  }
  return deeper(depth + 1) + frame[0];
}

DORVANE_TEST(overflows, dorvane::expect_crash()) {
  std::cout << deeper(0);
}

DORVANE_TEST(returns, dorvane::expect_crash()) {}

}  // namespace crash

int main() {
  dorvane::run_registered_tests();
}

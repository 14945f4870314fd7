/*
 * Registers five tests that show a pass, two failed checks, an expected failure and an ignored
 * test.
 */
#include <dorvane/test.hpp>
#include <iostream>
#include <stdexcept>
#include <string>

DORVANE_TEST(adds_two_numbers) {
  DORVANE_CHECK_EQ(2 + 2, 4);
}

DORVANE_TEST(compares_two_words) {
  const std::string word = "runner";
  DORVANE_CHECK_EQ(word, "runners");
}

DORVANE_TEST(prints_then_fails) {
  std::cout << "about to check the answer\n";
  // 6 * 7 is exactly 42, so this strict comparison fails after the line is printed.
  DORVANE_CHECK_GT(6 * 7, 42);
}

DORVANE_TEST(fails_as_expected, dorvane::expect_failure("out of range")) {
  throw std::out_of_range("index out of range");
}

DORVANE_TEST(not_ready_yet, dorvane::ignore("waits for the network layer")) {
  DORVANE_CHECK(false);
}

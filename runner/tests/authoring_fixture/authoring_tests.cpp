// The fixture of the authoring end-to-end tests: tests written with DORVANE_TEST and the checks
// of dorvane/test.hpp, one failing check per test, so that each notice shows one message layout.
// The end-to-end script finds every test and every check by its text in this file, so each
// check's text appears only once. Its main is the documented one for a program that writes its
// own; runner_authoring_duplicates uses dorvane::runner_main.

#include <dorvane/test.hpp>
#include <iostream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Version {
  Version(int major_number, int minor_number) : major(major_number), minor(minor_number) {}
  int major;
  int minor;
  friend bool operator>(const Version& a, const Version& b) {
    return a.major != b.major ? a.major > b.major : a.minor > b.minor;
  }
  friend std::ostream& operator<<(std::ostream& out, const Version& v) {
    return out << v.major << "." << v.minor;
  }
};

struct Opaque {
  int value;
  friend bool operator>=(const Opaque& a, const Opaque& b) { return a.value >= b.value; }
};

enum class Colour { red = 1, green = 2 };

// A frame of its own in every build, so the backtrace test finds it by name.
[[gnu::noinline]] void inner_check_fails() {
  DORVANE_REQUIRE(2 < 1);
}

}  // namespace

// ---- checks that hold ----------------------------------------------------------------------

DORVANE_TEST(check_passes) {
  DORVANE_CHECK(1 + 1 == 2);
  DORVANE_CHECK_EQ(std::string("a"), "a");
  DORVANE_CHECK_LT(-1, 0u);
  DORVANE_CHECK_NE(0.1 + 0.2, 0.3);
  const std::string copy = "abc";
  DORVANE_CHECK_EQ("abc", copy.c_str());
  DORVANE_CHECK_LE(2, 2);
  DORVANE_CHECK_GT(Version(1, 3), Version(1, 2));
  DORVANE_CHECK_GE(Opaque{2}, Opaque{2});
  DORVANE_CHECK_THROWS_AS(throw std::out_of_range("x"), std::logic_error);
  std::cout << "all checks held\n";
}

// ---- checks that fail ----------------------------------------------------------------------

DORVANE_TEST(check_fails) {
  DORVANE_CHECK(1 + 1 == 3);
}

DORVANE_TEST(eq_numbers_fails) {
  DORVANE_CHECK_EQ(2 + 2, 5);
}

DORVANE_TEST(eq_strings_fails) {
  const std::string word = "say \"hi\"\n";
  DORVANE_CHECK_EQ(word, "say hi");
}

DORVANE_TEST(eq_null_c_string_fails) {
  const char* missing = nullptr;
  DORVANE_CHECK_EQ(missing, "text");
}

DORVANE_TEST(eq_range_fails) {
  DORVANE_CHECK_EQ(std::vector<int>({1, 2, 3}), std::vector<int>({1, 2, 4}));
}

DORVANE_TEST(eq_enum_fails) {
  DORVANE_CHECK_EQ(Colour::red, Colour::green);
}

DORVANE_TEST(ne_characters_fails) {
  DORVANE_CHECK_NE('a', 'a');
}

DORVANE_TEST(lt_mixed_signs_fails) {
  DORVANE_CHECK_LT(0u, -1);
}

DORVANE_TEST(le_floating_fails) {
  DORVANE_CHECK_LE(0.1 + 0.2, 0.3);
}

DORVANE_TEST(gt_streamable_fails) {
  DORVANE_CHECK_GT(Version(1, 2), Version(1, 3));
}

DORVANE_TEST(ge_unprintable_fails) {
  DORVANE_CHECK_GE(Opaque{1}, Opaque{2});
}

DORVANE_TEST(throws_nothing_fails) {
  DORVANE_CHECK_THROWS_AS(std::stoi("12"), std::invalid_argument);
}

DORVANE_TEST(throws_other_fails) {
  DORVANE_CHECK_THROWS_AS(throw std::runtime_error("disk full"), std::invalid_argument);
}

DORVANE_TEST(throws_inner_check_fails) {
  DORVANE_CHECK_THROWS_AS(inner_check_fails(), std::invalid_argument);
}

DORVANE_TEST(prints_then_fails) {
  std::cout << "before the check\n";
  DORVANE_CHECK(false);
}

// ---- attributes ----------------------------------------------------------------------------

DORVANE_TEST(ignored_plain, dorvane::ignore()) {
  DORVANE_CHECK(1 + 1 == 5);
}

DORVANE_TEST(ignored_with_message, dorvane::ignore("needs a network")) {}

DORVANE_TEST(expect_failure_any, dorvane::expect_failure()) {
  DORVANE_CHECK(1 == 2);
}

DORVANE_TEST(expect_failure_text, dorvane::expect_failure("left: 4")) {
  DORVANE_CHECK_EQ(2 + 2, 6);
}

DORVANE_TEST(expect_failure_mismatch, dorvane::expect_failure("overflow")) {
  DORVANE_CHECK_EQ(1, 2);
}

DORVANE_TEST(expect_failure_not_raised, dorvane::expect_failure()) {}

DORVANE_TEST(kind_unit, dorvane::TestKind::unit) {}

DORVANE_TEST(kind_doc_ignored, dorvane::TestKind::doc, dorvane::ignore("two attributes")) {}

int main() {
  dorvane::run_registered_tests();
}

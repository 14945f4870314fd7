/*
 * Feeds terminfo-style capability strings and integer parameters to expand_capability and compares
 * the complete output. Successful cases are table rows run through expect_expansions, grouped by
 * output, arithmetic, conditionals and number formatting. Failing cases have their own table,
 * which fixes the error's category and exact message. The last test passes in a StaticVariables
 * object to show which variables outlive a call.
 */
#include "runner/terminal/capability_expansion.hpp"

#include <gtest/gtest.h>

#include "support/matchers.hpp"

#include <vector>

#include "runner/base/io_error.hpp"
#include "runner/terminal/terminal_errors.hpp"

namespace runner {
namespace {

using testing_support::is_ok;

// One row of a table. The texts are std::string because an expansion may contain a zero byte,
// which would cut a C string short; such rows give the length explicitly.
struct ExpansionCase {
  std::string capability;
  std::vector<std::int32_t> params;
  std::string expected;
};

void expect_expansions(const std::vector<ExpansionCase>& cases) {
  for (const auto& c : cases) {
    auto result = expand_capability(c.capability, c.params);
    // A failed assertion leaves only this helper: the remaining rows are skipped, but the calling
    // test goes on. The error is read only when the assertion fails, so a good result is never
    // asked for one.
    ASSERT_TRUE(is_ok(result)) << c.capability << ": " << result.error().message();
    EXPECT_EQ(*result, c.expected) << c.capability;
  }
}

// xterm-256color's setaf, a typical mix of conditionals, comparisons and arithmetic.
constexpr const char* xterm_setaf =
    "\x1b[%?%p1%{8}%<%t3%p1%d%e%p1%{16}%<%t9%p1%{8}%-%d%e38;5;%p1%d%;m";

// The three xterm_setaf rows take one branch each: 1 is below 8 and gives 31, 9 is below 16 and
// gives 9 followed by 9 - 8 = 1, and 200 falls through to the 38;5;200 form. In the row with
// 0x141, the low byte 0x41 is the letter A.
TEST(ExpandCapability, ParametersConstantsAndOutput) {
  expect_expansions({
      {"plain \x1b[m", {}, "plain \x1b[m"},
      {"100%%", {}, "100%"},
      {"\x1b[3%p1%dm", {2}, "\x1b[32m"},
      {xterm_setaf, {1}, "\x1b[31m"},
      {xterm_setaf, {9}, "\x1b[91m"},
      {xterm_setaf, {200}, "\x1b[38;5;200m"},
      {"%p2%d;%p1%d", {3, 4}, "4;3"},
      {"%p9%d", {1}, "0"},                              // parameters not given are 0
      {"%p1%d", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, "1"},  // a tenth is ignored
      {"%i%p1%d;%p2%d;%p3%d", {0, 9, 5}, "1;10;5"},     // %i: the first two only
      {"%p1%c", {65}, "A"},
      {"%p1%c", {0x141}, "A"},  // the low byte
      {std::string("x%p1%cy"), {0}, std::string("x\0y", 3)},
      {"%'A'%c%' '%d", {}, "A32"},
      {"%'''%c", {}, "'"},
      {"%{65}%c%{0}%d%{2147483647}%d", {}, "A02147483647"},
  });
}

// The value pushed first is the left operand. Division truncates towards zero and the remainder
// takes the sign of the dividend, so -7 / 2 is -3 and -7 % 3 is -1. Comparisons and logical
// operators push 1 or 0. Signed overflow is undefined in C++, so the wraparound rows matter: 65536
// * 65536 is 2^32, whose low 32 bits are 0.
TEST(ExpandCapability, ArithmeticAndLogic) {
  expect_expansions({
      {"%p1%p2%+%d", {7, 3}, "10"},
      {"%p1%p2%-%d", {7, 3}, "4"},  // operands in the order pushed
      {"%p1%p2%*%d", {7, 3}, "21"},
      {"%p1%p2%/%d", {7, 2}, "3"},
      {"%p1%p2%/%d", {-7, 2}, "-3"},
      {"%p1%p2%m%d", {7, 3}, "1"},
      {"%p1%p2%m%d", {-7, 3}, "-1"},
      {"%p1%p2%&%d %p1%p2%|%d %p1%p2%^%d", {12, 10}, "8 14 6"},
      {"%p1%p2%=%d%p1%p2%>%d%p1%p2%<%d", {3, 2}, "010"},
      {"%p1%p2%A%d%p1%p2%O%d", {0, 5}, "01"},
      {"%p1%!%d%p2%!%d%p1%~%d", {0, 4}, "10-1"},
      // 32-bit wraparound instead of overflow, including INT32_MIN / -1.
      {"%{2147483647}%{1}%+%d", {}, "-2147483648"},
      {"%p1%p2%/%d", {INT32_MIN, -1}, "-2147483648"},
      {"%p1%p2%m%d", {INT32_MIN, -1}, "0"},
      {"%p1%p1%*%d", {65536}, "0"},
  });
}

// Lower-case names are dynamic variables and upper-case ones static; both read as 0 until set.
// Skipping must count nesting: with parameters 0 and 1 the outer condition is false, so the scan
// has to pass the inner %e and %; before it stops at the outer %e and prints C.
TEST(ExpandCapability, VariablesAndConditionals) {
  expect_expansions({
      {"%p1%Pa%ga%ga%+%d", {5}, "10"},
      {"%gz%d%gZ%d", {}, "00"},
      {"%p1%PQ%p2%Pq%gQ%d%gq%d", {1, 2}, "12"},  // static and dynamic are separate sets
      {"%?%p1%tyes%eno%;", {1}, "yes"},
      {"%?%p1%tyes%eno%;", {0}, "no"},
      {"%?%p1%tyes%;.", {0}, "."},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {1}, "one"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {2}, "two"},
      {"%?%p1%{1}%=%tone%e%p1%{2}%=%ttwo%eother%;", {3}, "other"},
      // A nested conditional inside the part not taken is stepped over whole.
      {"%?%p1%t%?%p2%tA%eB%;%eC%;!", {0, 1}, "C!"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;!", {1, 0}, "B!"},
      {"%?%p1%t%?%p2%tA%eB%;%eC%;!", {1, 1}, "A!"},
      // "%%" and character constants in a skipped part are not read as "%;" or "%e".
      {"%?%p1%t%%;x%;y", {0}, "y"},
      {"%?%p1%t%%;x%;y", {1}, "%;xy"},
      {"%?%p1%t%';'%c%e%'e'%c%;z", {0}, "ez"},
      {"%?%p1%tnever", {0}, ""},  // an unterminated conditional ends the string
  });
}

// The colon separates a flag from an operator, since %- and %+ alone mean subtraction and
// addition. The width counts sign and prefix: 255 with %#06x becomes 0x00ff, six characters. The
// precision counts digits only, so -7 with %5.3d is -007 after one blank. Octal and hexadecimal
// show a negative number as its 32-bit pattern.
TEST(ExpandCapability, FormatFlagsWidthAndPrecision) {
  expect_expansions({
      {"[%p1%5d]", {42}, "[   42]"},
      {"[%p1%:-5d]", {42}, "[42   ]"},
      {"[%p1%05d]", {-42}, "[-0042]"},
      {"[%p1%:-05d]", {42}, "[42   ]"},  // left alignment pads with blanks
      {"[%p1%.3d]", {7}, "[007]"},
      {"[%p1%5.3d]", {-7}, "[ -007]"},
      {"[%p1%05.3d]", {7}, "[  007]"},  // a precision turns off zero padding
      {"[%p1%.0d]", {0}, "[]"},
      {"[%p1%:+d] [%p1% d] [%p1%:+ d]", {5}, "[+5] [ 5] [+5]"},
      {"[%p1%d]", {INT32_MIN}, "[-2147483648]"},
      {"%p1%o %p1%x %p1%X", {255}, "377 ff FF"},
      {"%p1%#o %p1%#x %p1%#X", {8}, "010 0x8 0X8"},
      {"%p1%#x %p1%#o", {0}, "0 0"},
      {"%p1%x %p1%o", {-1}, "ffffffff 37777777777"},
      {"[%p1%#6x]", {255}, "[  0xff]"},
      {"[%p1%#06x]", {255}, "[0x00ff]"},
      {"[%p1%2d]", {12345}, "[12345]"},
  });
  // 65535 is the largest width and precision accepted; the failure table holds 65536 for both. The
  // width fills up with blanks and the precision with zeros, so each result has exactly that many
  // characters.
  auto wide = expand_capability("%p1%65535d", std::vector<std::int32_t>{1});
  ASSERT_TRUE(is_ok(wide));
  EXPECT_EQ(wide->size(), 65535u);
  auto precise = expand_capability("%p1%.65535d", std::vector<std::int32_t>{1});
  ASSERT_TRUE(is_ok(precise));
  EXPECT_EQ(precise->size(), 65535u);
}

struct FailureCase {
  std::string capability;
  std::vector<std::int32_t> params;
  std::string message;
};

// Literal text before a fault does not rescue the call: "abc%" fails as a whole. An unknown
// character straight after the percent sign is an unrecognized option, but after a width it is an
// invalid specifier. The byte 0xe9 is reported as the character U+00E9 in UTF-8, so the message
// stays valid text. A width of 65536 is above the limit, while 99999999999 is reported as an
// overflow.
TEST(ExpandCapability, FailsWithTheMessageOfTheFault) {
  const FailureCase cases[] = {
      {"%d", {}, "stack is empty"},
      {"%c", {}, "stack is empty"},
      {"%p1%+", {1}, "stack is empty"},
      {"%!", {}, "stack is empty"},
      {"%?%t", {}, "stack is empty"},
      {"%Pa", {}, "stack is empty"},
      {"%l", {}, "stack is empty"},
      {"%p1%l", {1}, "a non-str was used with %l"},
      {"%p1%s", {1}, "non-number on stack with %s"},
      {"%p1%:-5s", {1}, "non-number on stack with %s"},
      {"%z", {}, "unrecognized format option z"},
      {"%\xe9", {}, "unrecognized format option \xc3\xa9"},
      {"%p1%P1", {1}, "bad variable name in %P"},
      {"%P", {}, "bad variable name in %P"},
      {"%g!", {}, "bad variable name in %g"},
      {"%p0", {}, "bad param number"},
      {"%pa", {}, "bad param number"},
      {"%p", {}, "bad param number"},
      {"%'a", {}, "malformed character constant"},
      {"%'ab'", {}, "malformed character constant"},
      {"%'", {}, "malformed character constant"},
      {"%{2147483648}", {}, "int constant too large"},
      {"%{99999999999999999999}", {}, "int constant too large"},
      {"%{12a}", {}, "bad int constant"},
      {"%{}", {}, "bad int constant"},
      {"%{-1}", {}, "bad int constant"},
      {"%{12", {}, "bad int constant"},
      {"%p1%99999999999d", {1}, "format width overflow"},
      {"%p1%65536d", {1}, "format width above 65535"},
      {"%p1%.99999999999d", {1}, "format precision overflow"},
      {"%p1%.65536d", {1}, "format precision above 65535"},
      {"%p1%5q", {1}, "invalid format specifier"},
      {"%p1%#c", {1}, "invalid format specifier"},
      {"%p1%5", {1}, "invalid format specifier"},
      {"abc%", {}, "invalid format specifier"},
      {"%p1%{0}%/", {1}, "division by zero in %/"},
      {"%p1%{0}%m", {1}, "remainder by zero in %m"},
  };
  for (const auto& c : cases) {
    auto result = expand_capability(c.capability, c.params);
    // An expansion that unexpectedly succeeds ends the test here, because the checks below need an
    // error to read.
    ASSERT_FALSE(result.ok()) << c.capability;
    EXPECT_EQ(result.error().category(), invalid_data_category()) << c.capability;
    EXPECT_EQ(result.error().message(), c.message) << c.capability;
    EXPECT_EQ(error_kind_name(result.error()), "invalid data");
  }
}

TEST(ExpandCapability, StaticVariablesLastWhileTheCallerKeepsThem) {
  StaticVariables statics;
  // Stores 7 in static A and 8 in dynamic a. Only A is kept in statics, so the next call reads 7
  // and 0.
  ASSERT_TRUE(is_ok(expand_capability("%{7}%PA%{8}%Pa", {}, statics)));
  auto later = expand_capability("%gA%d %ga%d", {}, statics);
  ASSERT_TRUE(is_ok(later));
  EXPECT_EQ(*later, "7 0");
  // Without a StaticVariables argument nothing carries over from the earlier calls, so A reads as
  // 0 again.
  auto fresh = expand_capability("%gA%d", {});
  ASSERT_TRUE(is_ok(fresh));
  EXPECT_EQ(*fresh, "0");
}

}  // namespace
}  // namespace runner

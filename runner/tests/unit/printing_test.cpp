// How the checks print values and compare them, and the matchers, as tables.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <climits>
#include <cstddef>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "dorvane/test.hpp"
#include "runner/base/public_api.hpp"

namespace {

struct Point {
  int x;
  int y;
};
std::ostream& operator<<(std::ostream& out, const Point& p) {
  return out << "(" << p.x << ", " << p.y << ")";
}
// Has neither a stream operator nor a print function, so it reaches the fallback that names only
// the type.
struct Opaque {};
// The scoped enum has an enumerator for -2, yet the expected text is the type with the number,
// because the value lies outside those whose names are looked up.
enum class Signed : int { minus = -2 };
// Too large for a signed 32-bit integer, so printing it through int would show a negative number.
enum Plain : unsigned { plain_big = 4000000000u };

struct Shape {
  int sides;
};
// Printed through the function of its own, found by argument-dependent lookup.
void dorvane_print(std::ostream& out, const Shape& shape) {
  // Writes the value alone; the container printer adds the braces around it, as in "{Shape with 4
  // sides}".
  out << "Shape with " << shape.sides << " sides";
}
// Red and green get the values 0 and 1, whose names are found, while 40 is beyond the lookup and
// prints as a number, just like 7, which has no enumerator.
enum class Colour { red, green, blue = 40 };
// The underlying type is a character type, which must not make the value print as a character.
enum class Small : unsigned char { one = 1 };

}  // namespace

namespace runner {
namespace {

TEST(CheckValues, PrintedByTypeWithQuotedTextAndAFallback) {
  using detail::show;
  // A null pointer of type const char*, which takes the text path and must not be read as a
  // string, unlike the nullptr literal in the table.
  const char* null_text = nullptr;
  // An array of char prints as a container of characters, not as text, so even the closing zero is
  // shown.
  const std::array<char, 4> chars{'a', 'b', 'c', '\0'};
  // Has 40 elements, of which the first 32 are printed and the other eight become a single "...".
  std::vector<int> many(40, 7);
  std::string many_text = "{";
  for (int i = 0; i < 32; ++i) {
    many_text += i == 0 ? "7" : ", 7";
  }
  many_text += ", ...}";
  // An unsigned char is a number but a plain char is a quoted character. Each quote mark is
  // escaped only inside its own kind of quotes: '\'' but '"'. A double gets as many digits as it
  // takes to tell it from its neighbours, hence 0.30000000000000004, and 1e300 * 1e10 overflows to
  // infinity.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {show(42), "42"},
      {show(-7LL), "-7"},
      {show(static_cast<unsigned char>(200)), "200"},
      {show(true), "true"},
      {show('x'), "'x'"},
      {show('\''), "'\\''"},
      {show('"'), "'\"'"},
      {show('\n'), "'\\n'"},
      {show(nullptr), "nullptr"},
      {show(0.1 + 0.2), "0.30000000000000004"},
      {show(1.5f), "1.5"},
      {show(1e300 * 1e10), "inf"},
      {show(std::string("tab\there \"q\"")), "\"tab\\there \\\"q\\\"\""},
      {show(std::string_view("view")), "\"view\""},
      {show("literal"), "\"literal\""},
      {show(null_text), "nullptr"},
      {show(std::string("\x01")), "\"\\u{1}\""},
      {show(Point{1, 2}), "(1, 2)"},
      {show(std::vector<int>{}), "{}"},
      {show(std::list<std::string>{"a", "b"}), "{\"a\", \"b\"}"},
      {show(chars), "{'a', 'b', 'c', '\\0'}"},
      {show(many), many_text},
      {show(Signed::minus), "(anonymous namespace)::Signed(-2)"},
      {show(plain_big), "4000000000"},  // an unscoped enum prints as its number
      {show(Opaque{}), "<unprintable (anonymous namespace)::Opaque>"},
  };
  for (const auto& [shown, expected] : cases) {
    EXPECT_EQ(shown, expected);
  }
}

TEST(CheckValues, StandardTypesByTheirParts) {
  using detail::show;
  using namespace std::chrono_literals;
  const int* null_pointer = nullptr;
  // An optional or a variant prints just the value it holds, with nothing to mark the wrapper. A
  // byte has two hex digits, so 7 gives 0x07. A duration whose period has no unit name shows its
  // ratio in brackets: four periods of 3/2 seconds give "4[3/2]s", and a whole ratio drops the
  // denominator.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {show(std::pair(1, std::string("a"))), "(1, \"a\")"},
      {show(std::make_tuple(1, 'c', 2.5)), "(1, 'c', 2.5)"},
      {show(std::tuple<>()), "()"},
      {show(std::optional<int>(3)), "3"},
      {show(std::optional<int>()), "nullopt"},
      {show(std::variant<int, std::string>("x")), "\"x\""},
      {show(std::map<int, std::string>{{1, "a"}, {2, "b"}}), "{1: \"a\", 2: \"b\"}"},
      {show(std::map<int, int>{}), "{}"},
      {show(std::set<int>{3, 1}), "{1, 3}"},
      {show(std::vector<std::pair<int, int>>{{1, 2}}), "{(1, 2)}"},
      {show(std::optional<std::vector<int>>(std::vector<int>{1})), "{1}"},
      {show(Colour::green), "(anonymous namespace)::Colour::green"},
      {show(Colour::blue), "(anonymous namespace)::Colour(40)"},  // past the names looked up
      {show(static_cast<Colour>(7)), "(anonymous namespace)::Colour(7)"},
      {show(Small::one), "(anonymous namespace)::Small::one"},
      {show(null_pointer), "nullptr"},
      {show(std::byte{0x2a}), "0x2a"},
      {show(std::byte{7}), "0x07"},
      {show(42ms), "42ms"},
      {show(3s), "3s"},
      {show(5min), "5min"},
      {show(2h), "2h"},
      {show(7us), "7\u00b5s"},
      {show(std::chrono::duration<double>(1.5)), "1.5s"},
      {show(std::chrono::duration<int, std::ratio<3, 2>>(4)), "4[3/2]s"},
      {show(std::chrono::duration<int, std::ratio<7>>(1)), "1[7]s"},
      {show(Shape{3}), "Shape with 3 sides"},
      {show(std::vector<Shape>{{4}}), "{Shape with 4 sides}"},
  };
  for (const auto& [shown, expected] : cases) {
    EXPECT_EQ(shown, expected);
  }
  int target = 0;
  const std::string address = show(&target);
  // The address differs between runs, so only its form is checked. Searching backwards from
  // position 0 can match at the start alone, which makes this a prefix test.
  EXPECT_EQ(address.rfind("0x", 0), 0u) << address;
  EXPECT_NE(address, "0x0");
}

TEST(Matchers, MatchAndDescribeThemselves) {
  // Both the match and the description are computed while the table is built, since each matcher
  // has its own type and could not be stored in one field.
  struct Case {
    bool matched;
    // Left empty, together with the expected one, where a case is only about matching.
    std::string description;
    bool expected;
    std::string expected_description;
  };
  // Generic because the matchers share no type here; the printer appends to the local string,
  // which is then returned.
  const auto describe = [](const auto& matcher) {
    std::string text;
    detail::Printer out(text);
    matcher.describe(out);
    return text;
  };
  const std::vector<std::string> words = {"apple", "avocado"};
  // For text, contains looks for a substring; for a container it compares whole elements or
  // applies an inner matcher to them. An invalid pattern such as "(" matches nothing, not even the
  // same text, and says so in its description. The each matcher holds for an empty container.
  const std::vector<Case> cases = {
      {dorvane::contains("pp").matches(std::string("apple")), describe(dorvane::contains("pp")),
       true, "contains \"pp\""},
      {dorvane::contains("x").matches(std::string_view("apple")), "", false, ""},
      {dorvane::contains(2).matches(std::vector<int>{1, 2}), describe(dorvane::contains(2)), true,
       "contains 2"},
      {dorvane::contains(std::string("pear")).matches(words), "", false, ""},
      {dorvane::contains("apple").matches(words), "", true, ""},
      {dorvane::contains(dorvane::ends_with("do")).matches(words),
       describe(dorvane::contains(dorvane::ends_with("do"))), true,
       "contains an element that ends with \"do\""},
      {dorvane::starts_with("ap").matches("apple"), describe(dorvane::starts_with("ap")), true,
       "starts with \"ap\""},
      {dorvane::starts_with("pl").matches("apple"), "", false, ""},
      {dorvane::ends_with("le").matches(std::string("apple")), describe(dorvane::ends_with("le")),
       true, "ends with \"le\""},
      {dorvane::ends_with("").matches(""), "", true, ""},
      {dorvane::matches("a.*e").matches("apple"), describe(dorvane::matches("a.*e")), true,
       "matches the regular expression \"a.*e\""},
      // The whole text, not a part of it.
      {dorvane::matches("pp").matches("apple"), "", false, ""},
      {dorvane::matches("(").matches("("), describe(dorvane::matches("(")), false,
       "matches the regular expression \"(\" (which is not valid)"},
      {dorvane::each(dorvane::starts_with("a")).matches(words),
       describe(dorvane::each(dorvane::starts_with("a"))), true,
       "has each element that starts with \"a\""},
      {dorvane::each(dorvane::ends_with("e")).matches(words), "", false, ""},
      {dorvane::each(dorvane::contains(1)).matches(std::vector<std::vector<int>>{}), "", true, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(cases[i].matched, cases[i].expected) << "case " << i;
    EXPECT_EQ(cases[i].description, cases[i].expected_description) << "case " << i;
  }
}

TEST(CheckValues, IntegersByValueCStringsByText) {
  using detail::compare;
  using detail::Comparison;
  // The built-in operator would convert -1 to the largest unsigned value and find it greater than
  // 0.
  EXPECT_TRUE((compare<Comparison::lt>(-1, 0u)));
  // Equal under the built-in conversion, but different as numbers.
  EXPECT_FALSE((compare<Comparison::eq>(-1, UINT_MAX)));
  EXPECT_TRUE((compare<Comparison::ge>(ULLONG_MAX, LLONG_MAX)));
  const std::string copy = "abc";
  // The string's copy lies at another address than the literal, so equality here can only come
  // from comparing the text.
  EXPECT_TRUE((compare<Comparison::eq>("abc", copy.c_str())));
  EXPECT_TRUE((compare<Comparison::lt>("abc", "abd")));
  const char* null_text = nullptr;
  // A null pointer differs from any text and equals another null, so neither check may read
  // through it.
  EXPECT_FALSE((compare<Comparison::eq>(null_text, "abc")));
  EXPECT_TRUE((compare<Comparison::eq>(null_text, static_cast<const char*>(nullptr))));
  EXPECT_TRUE((compare<Comparison::ne>(std::string("a"), "b")));
}
}  // namespace
}  // namespace runner

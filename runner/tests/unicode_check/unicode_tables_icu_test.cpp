// Checks the generated Unicode tables against ICU for every code point. Printable is defined as:
// U+0020 SPACE, or any code point whose general category is none of Cc, Cf, Cs, Co, Cn, Zl, Zp
// and Zs. Code points that ICU knows but that are newer than the tables' Unicode version are
// unassigned for the tables, so they must be neither printable nor grapheme extenders there.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>

#include "runner/text/unicode_tables.hpp"

namespace runner::unicode {
namespace {

constexpr UChar32 code_point_limit = 0x110000;

std::array<int, 3> as_triple(const UVersionInfo version) {
  return {version[0], version[1], version[2]};
}

std::array<int, 3> tables_version() {
  const Version v = table_version();
  return {v.major, v.minor, v.update};
}

bool printable_by_definition(UChar32 c) {
  if (c == 0x20) {
    return true;
  }
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

// Whether c was assigned after the Unicode version of the tables.
bool newer_than_tables(UChar32 c) {
  UVersionInfo age;
  u_charAge(c, age);
  return as_triple(age) > tables_version();
}

std::string hex(UChar32 c) {
  char text[16];
  std::snprintf(text, sizeof(text), "U+%04X", static_cast<unsigned>(c));
  return text;
}

class UnicodeTablesAgainstIcu : public ::testing::Test {
 protected:
  void SetUp() override {
    UVersionInfo icu;
    u_getUnicodeVersion(icu);
    if (as_triple(icu) < tables_version()) {
      GTEST_SKIP() << "ICU's Unicode data is older than the tables'";
    }
  }

  // Compares table with expected for every code point; reports the first few differences.
  template <class Table, class Expected>
  void compare_all(Table table, Expected expected) {
    int mismatches = 0;
    for (UChar32 c = 0; c < code_point_limit; ++c) {
      const bool want = !newer_than_tables(c) && expected(c);
      const bool have = table(static_cast<char32_t>(c));
      if (want != have && ++mismatches <= 10) {
        ADD_FAILURE() << hex(c) << ": table says " << have << ", ICU says " << want;
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
};

TEST_F(UnicodeTablesAgainstIcu, PrintableForEveryCodePoint) {
  compare_all(is_printable, printable_by_definition);
}

TEST_F(UnicodeTablesAgainstIcu, GraphemeExtendForEveryCodePoint) {
  compare_all(is_grapheme_extend,
              [](UChar32 c) { return u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND) != 0; });
}

TEST(UnicodeTables, NothingAboveTheCodeSpace) {
  for (const char32_t c : {char32_t{0x110000}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
    EXPECT_FALSE(is_printable(c)) << static_cast<unsigned>(c);
    EXPECT_FALSE(is_grapheme_extend(c)) << static_cast<unsigned>(c);
  }
}

}  // namespace
}  // namespace runner::unicode

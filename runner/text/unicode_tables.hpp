#pragma once
// The Unicode character data the quoted form needs: which code points are printable and which
// extend a grapheme. The tables in unicode_tables.cpp are generated from the Unicode Character
// Database by runner/tools/gen_unicode_tables.py (its header says how to regenerate them); a test
// under runner/tests/unicode_check compares them with ICU for every code point.

namespace runner::unicode {

struct Version {
  int major = 0;
  int minor = 0;
  int update = 0;
};

// The Unicode version the tables were generated from; later code points count as unassigned.
Version table_version();

// Whether code_point is printable: assigned, and of a general category other than Cc, Cf, Cs,
// Co, Zl, Zp and Zs; U+0020 SPACE is printable too. False above U+10FFFF.
bool is_printable(char32_t code_point);

// Whether code_point has the Grapheme_Extend property. False above U+10FFFF.
bool is_grapheme_extend(char32_t code_point);

}  // namespace runner::unicode

#include <gtest/gtest.h>

#include <string>

#include "runner/text/text.hpp"

namespace runner {
namespace {

struct QuotedCase {
  const char* what;
  // A std::string, not a pointer, so that a row can hold a NUL: that row passes its length, 7, or
  // the input would end before the zero byte.
  std::string input;
  // Raw literals keep backslashes as text; rows whose result holds non-ASCII bytes need ordinary
  // literals, where \x still makes a byte.
  std::string expected;
};

// Inputs are UTF-8 bytes; letters after a \x escape are ones that are not hex digits.
TEST(QuotedForm, EscapesAsDocumented) {
  const QuotedCase cases[] = {
      {"empty", "", R"("")"},
      {"file with a line", "hello\n", R"("hello\n")"},
      {"double quote and backslash", R"(say "a\b")", R"("say \"a\\b\"")"},
      {"tab, carriage return, NUL", std::string("a\tb\rc\0d", 7), R"("a\tb\rc\0d")"},
      {"single quotes stay", "it's 'x'", R"("it's 'x'")"},
      {"ASCII space stays", "a b", R"("a b")"},
      {"other C0 control and DEL", "\x07\x1b\x7f", R"("\u{7}\u{1b}\u{7f}")"},
      {"C1 control", "\xC2\x85", R"("\u{85}")"},
      {"no-break space", "x\xC2\xA0y", R"("x\u{a0}y")"},
      {"ideographic space", "\xE3\x80\x80", R"("\u{3000}")"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u{2028}\u{2029}")"},
      {"format characters: zero width joiner, BOM", "\xE2\x80\x8D\xEF\xBB\xBF",
       R"("\u{200d}\u{feff}")"},
      {"precomposed letters and CJK stay", "\xC3\xA9\xE4\xB8\xAD", "\"\xC3\xA9\xE4\xB8\xAD\""},
      {"emoji stays", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
      {"combining acute after e", "e\xCC\x81", R"("e\u{301}")"},
      {"first combining mark U+0300", "\xCC\x80", R"("\u{300}")"},
      {"modifier letters up to U+02FF stay", "\xCA\xB0\xCB\xBF", "\"\xCA\xB0\xCB\xBF\""},
      {"emoji variation selector", "\xE2\x9D\xA4\xEF\xB8\x8F", "\"\xE2\x9D\xA4\\u{fe0f}\""},
      {"grapheme-extending letter (halfwidth voiced mark)", "\xEF\xBE\x9E", R"("\u{ff9e}")"},
      {"spacing mark that extends no grapheme stays", "\xE0\xA4\x83", "\"\xE0\xA4\x83\""},
      {"unassigned", "\xCD\xB8", R"("\u{378}")"},
      {"noncharacters", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", R"("\u{ffff}\u{10ffff}")"},
      {"private use", "\xEE\x80\x80\xF3\xB0\x80\x80", R"("\u{e000}\u{f0000}")"},
      {"invalid byte between letters", "x\xFFy", R"("x\xffy")"},
      {"lone continuation byte", "\x80", R"("\x80")"},
      {"truncated sequence then letter", "\xE2\x82x", R"("\xe2\x82x")"},
      {"truncated four-byte sequence at end", "\xF0\x9F\x98", R"("\xf0\x9f\x98")"},
      {"overlong encoding", "\xC0\xAF", R"("\xc0\xaf")"},
      {"encoded surrogate", "\xED\xA0\x80", R"("\xed\xa0\x80")"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},
  };
  // EXPECT_EQ lets the later rows run after a mismatch.
  for (const auto& c : cases) {
    // Qualified: with a std::string argument, argument-dependent lookup also finds std::quoted.
    EXPECT_EQ(runner::quoted(c.input), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace runner

// The quoted form of a text, as failure messages show it.
//
// The text is read as UTF-8. Each character that is not printable (runner/text/unicode_tables.hpp),
// and each grapheme-extending mark above U+02FF, is written as \u{hex} with lowercase digits and
// no leading zeros, so a mark that would otherwise combine with the opening quote or a preceding
// escape stays visible. A byte that does not start a valid UTF-8 sequence is written as \xNN,
// two lowercase hex digits, and reading resumes at the next byte; a broken sequence therefore
// shows every one of its bytes.
#include <cstdint>

#include "runner/text/text.hpp"
#include "runner/text/unicode_tables.hpp"

namespace runner {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

void append_unicode_escape(std::string& out, char32_t code_point) {
  char digits[8];
  std::size_t count = 0;
  do {
    digits[count++] = hex_digits[code_point & 0xFu];
    code_point >>= 4;
  } while (code_point != 0);
  out += "\\u{";
  while (count > 0) {
    out += digits[--count];
  }
  out += '}';
}

void append_byte_escape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += hex_digits[byte >> 4];
  out += hex_digits[byte & 0xFu];
}

bool needs_unicode_escape(char32_t code_point) {
  return !unicode::is_printable(code_point) ||
         (code_point > 0x2FF && unicode::is_grapheme_extend(code_point));
}

}  // namespace

std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  while (!text.empty()) {
    const Utf8Step step = decode_utf8_step(text);
    const char32_t code_point = step.code_point;
    const std::size_t length = step.length;
    if (length == 0) {
      append_byte_escape(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    switch (code_point) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\0':
        out += "\\0";
        break;
      default:
        if (needs_unicode_escape(code_point)) {
          append_unicode_escape(out, code_point);
        } else {
          out.append(text.substr(0, length));
        }
    }
    text.remove_prefix(length);
  }
  out += '"';
  return out;
}

}  // namespace runner

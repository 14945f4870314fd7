// The quoted form of a text, as failure messages show it.
//
// The text is read as UTF-8. Each character that is not printable (runner/unicode_tables.hpp),
// and each grapheme-extending mark above U+02FF, is written as \u{hex} with lowercase digits and
// no leading zeros, so a mark that would otherwise combine with the opening quote or a preceding
// escape stays visible. A byte that does not start a valid UTF-8 sequence is written as \xNN,
// two lowercase hex digits, and reading resumes at the next byte; a broken sequence therefore
// shows every one of its bytes.
#include <cstdint>

#include "runner/text.hpp"
#include "runner/unicode_tables.hpp"

namespace runner {
namespace {

constexpr char hex_digits[] = "0123456789abcdef";

// Decodes the valid UTF-8 sequence at the start of bytes (not empty) into *code_point and
// returns its length, or returns 0 when the first byte does not start one.
std::size_t decode_utf8(std::string_view bytes, char32_t* code_point) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  std::size_t length = 0;
  char32_t value = 0;
  // The allowed range of the second byte excludes overlong forms, surrogates and values above
  // U+10FFFF; later continuation bytes are always 0x80..0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0Fu;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (bytes.size() < length) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(i);
    if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
      return 0;
    }
    value = (value << 6) | (next & 0x3Fu);
  }
  *code_point = value;
  return length;
}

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
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text, &code_point);
    if (length == 0) {
      append_byte_escape(out, static_cast<unsigned char>(text.front()));
      text.remove_prefix(1);
      continue;
    }
    switch (code_point) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\r': out += "\\r"; break;
      case U'\0': out += "\\0"; break;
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

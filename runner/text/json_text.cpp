/*
 * Escapes text for JSON and assembles one event line in memory. Each JsonLine method appends its
 * field to fields_ through key, which places the separators, and returns the object so that calls
 * can be chained. finish wraps the fields in braces without changing them.
 */
#include "runner/text/json_text.hpp"

#include "runner/text/text.hpp"

namespace runner {
namespace {

// The escape of one byte, or an empty view when the byte passes unchanged.
std::string_view json_escape_of(unsigned char byte, char (&hex)[7]) {
  switch (byte) {
    case 0x22:
      return "\\\"";
    case 0x5C:
      return "\\\\";
    case 0x08:
      return "\\b";
    case 0x09:
      return "\\t";
    case 0x0A:
      return "\\n";
    case 0x0C:
      return "\\f";
    case 0x0D:
      return "\\r";
    default:
      break;
  }
  if (byte < 0x20 || byte == 0x7F) {
    static constexpr char digits[] = "0123456789abcdef";
    hex[0] = '\\';
    hex[1] = 'u';
    hex[2] = '0';
    hex[3] = '0';
    hex[4] = digits[byte >> 4];
    hex[5] = digits[byte & 0x0F];
    hex[6] = '\0';
    return std::string_view(hex, 6);
  }
  return {};
}

void append_json_escaped(std::string& out, std::string_view text) {
  // Unchanged bytes are copied in runs, not one at a time.
  std::size_t run_start = 0;
  char hex[7];
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string_view escape = json_escape_of(static_cast<unsigned char>(text[i]), hex);
    if (escape.empty()) {
      continue;
    }
    // For a"b the quote at i = 1 flushes "a", appends the escape and moves run_start to 2; the
    // final append adds "b".
    out.append(text.substr(run_start, i - run_start));
    out.append(escape);
    run_start = i + 1;
  }
  if (run_start < text.size()) {
    out.append(text.substr(run_start));
  }
}

}  // namespace

std::string escape_json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_json_escaped(out, text);
  return out;
}

void JsonLine::key(std::string_view key) {
  if (!fields_.empty()) {
    fields_.append(", ");
  }
  fields_ += '"';
  // Keys are copied without escaping, so they must contain nothing that JSON would need escaped.
  fields_.append(key);
  fields_.append("\": ");
}

JsonLine& JsonLine::text(std::string_view key, std::string_view value) {
  this->key(key);
  fields_ += '"';
  // Decoding comes first, so the escaper sees valid UTF-8 and keeps its multi-byte sequences
  // intact.
  append_json_escaped(fields_, lossy_utf8(value));
  fields_ += '"';
  return *this;
}

JsonLine& JsonLine::word(std::string_view key, std::string_view value) {
  this->key(key);
  fields_ += '"';
  fields_.append(value);
  fields_ += '"';
  return *this;
}

JsonLine& JsonLine::count(std::string_view key, std::uint64_t value) {
  return number(key, std::to_string(value));
}

JsonLine& JsonLine::flag(std::string_view key, bool value) {
  return number(key, value ? "true" : "false");
}

JsonLine& JsonLine::number(std::string_view key, std::string_view decimal) {
  this->key(key);
  fields_.append(decimal);
  return *this;
}

std::string JsonLine::finish() const {
  std::string line;
  // The 5 is the two characters before the fields and the three after them.
  line.reserve(fields_.size() + 5);
  line.append("{ ");
  line.append(fields_);
  line.append(" }\n");
  return line;
}

}  // namespace runner

#pragma once
// The text pieces of the JSON event stream: string escaping, and JsonLine, which assembles one
// event line "{ key: value, ... }" with its line feed in memory so that it can be written at once.

#include <cstdint>
#include <string>
#include <string_view>

namespace runner {

// The bytes of text with double quote, backslash, the control bytes 0x00-0x1F and DEL (0x7F)
// escaped for a JSON string ("\"", "\\", "\b", "\t", "\n", "\f", "\r", else "\u00xx" in lowercase
// hexadecimal); every other byte, including those of multi-byte UTF-8 sequences, is kept. Never
// fails.
std::string escape_json_string(std::string_view text);

// One event line, built field by field in the order of the calls. Values are written as the
// stream writes them: texts quoted and escaped, fixed words quoted as they are, counts in unsigned
// decimal, flags as true or false, and numbers already in their decimal form.
class JsonLine {
 public:
  JsonLine() = default;

  // A text value: decoded lossily as UTF-8 (each invalid sequence becomes U+FFFD), then escaped,
  // so that a malformed name, message or output never makes the line invalid JSON.
  JsonLine& text(std::string_view key, std::string_view value);
  // A fixed word of the stream, such as "suite" or "ok", in double quotes without escaping.
  JsonLine& word(std::string_view key, std::string_view value);
  JsonLine& count(std::string_view key, std::uint64_t value);
  JsonLine& flag(std::string_view key, bool value);
  // A number already printed in decimal, such as a duration in seconds.
  JsonLine& number(std::string_view key, std::string_view decimal);

  // The complete line: "{ ", the fields separated by ", ", " }" and a line feed.
  std::string finish() const;

 private:
  void key(std::string_view key);

  std::string fields_;
};

}  // namespace runner

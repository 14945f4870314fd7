// Fuzzes the JSON text of the event stream over arbitrary bytes: an escaped string must be a
// valid JSON string body that reads back as the input bytes, and an event line must be one line
// of valid UTF-8 whatever its texts hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/text/json_text.hpp"
#include "runner/text/text.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads a JSON string body (without its quotes) back into bytes; traps on anything JSON does not
// allow there. The escaper writes \u only for bytes below 0x80, so each one stands for one byte.
std::string read_back(std::string_view body) {
  std::string bytes;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    check(c != '"' && static_cast<unsigned char>(c) >= 0x20);
    if (c != '\\') {
      bytes += c;
      continue;
    }
    check(i + 1 < body.size());
    const char escape = body[++i];
    switch (escape) {
      case '"':
      case '\\':
      case '/':
        bytes += escape;
        break;
      case 'b':
        bytes += '\b';
        break;
      case 'f':
        bytes += '\f';
        break;
      case 'n':
        bytes += '\n';
        break;
      case 'r':
        bytes += '\r';
        break;
      case 't':
        bytes += '\t';
        break;
      case 'u': {
        check(i + 4 < body.size());
        int value = 0;
        for (int k = 0; k < 4; ++k) {
          const int digit = hex_value(body[++i]);
          check(digit >= 0);
          value = value * 16 + digit;
        }
        check(value < 0x80);
        bytes += static_cast<char>(value);
        break;
      }
      default:
        check(false);
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check(read_back(runner::escape_json_string(bytes)) == bytes);

  // The first half as a key-like text, the rest as a value: both go through the same path.
  const std::string_view first = bytes.substr(0, size / 2);
  const std::string_view second = bytes.substr(size / 2);
  const std::string line = runner::JsonLine()
                               .word("type", "test")
                               .text("name", first)
                               .text("stdout", second)
                               .count("count", size)
                               .flag("flag", size % 2 == 0)
                               .finish();
  check(runner::is_valid_utf8(line));
  check(!line.empty() && line.back() == '\n');
  check(line.find('\n') == line.size() - 1);
  check(line.starts_with("{ ") && line.ends_with(" }\n"));
  const std::string lossy = runner::lossy_utf8(second);
  check(line.find("\"stdout\": \"" + runner::escape_json_string(lossy) + "\"") !=
        std::string::npos);
  return 0;
}

// terminfo_dump: what the runner reads from compiled terminal descriptions and how it expands
// their colour capabilities, as one JSON object per line for compare_with_ncurses.py.
//
//   terminfo_dump FILE...
//
// For each file: {"path": P, "names": [...], "booleans": [...], "numbers": {...},
// "strings": {...}, "setaf": [...], "setab": [...], "sgr0": X, "sgr0_unexpanded": Y} or
// {"path": P, "error": MESSAGE}. Names and string values are hexadecimal bytes, so no escaping is
// involved; "setaf" and "setab" hold what the report terminal writes for colours 0-255 (the
// expansion without its padding; absent when the entry lacks the capability), each hexadecimal or
// {"error": MESSAGE}; "sgr0" the same for sgr0, and "sgr0_unexpanded" the string as read without
// its padding.

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>

#include "runner/terminal/capability_expansion.hpp"
#include "runner/terminal/padding.hpp"
#include "runner/terminal/terminfo.hpp"

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    text += digits[byte >> 4];
    text += digits[byte & 0xF];
  }
  return text + "\"";
}

// Capability names and error messages are plain ASCII text without quotes or backslashes, but
// a message may quote a byte of the file ("unrecognized format option"), so escape anyway.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20) {
      static constexpr char digits[] = "0123456789abcdef";
      out += "\\u00";
      out += digits[byte >> 4];
      out += digits[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string expansion(const std::string& capability, std::span<const std::int32_t> params) {
  auto bytes = runner::expand_capability(capability, params);
  if (!bytes) {
    return "{\"error\": " + quoted(bytes.error().message()) + "}";
  }
  return hex(runner::drop_padding(*bytes));
}

std::string describe(const std::string& path) {
  auto read = runner::read_terminal_description(path);
  if (!read) {
    return "{\"path\": " + quoted(path) + ", \"error\": " + quoted(read.error().message()) + "}";
  }
  const runner::TerminalDescription& d = *read;
  std::string line = "{\"path\": " + quoted(path) + ", \"names\": [";
  for (std::size_t i = 0; i < d.names.size(); ++i) {
    line += (i ? ", " : "") + hex(d.names[i]);
  }
  line += "], \"booleans\": [";
  bool first = true;
  for (const auto& [name, flag] : d.booleans) {
    if (flag) {
      line += (first ? "" : ", ") + quoted(name);
      first = false;
    }
  }
  line += "], \"numbers\": {";
  first = true;
  for (const auto& [name, value] : d.numbers) {
    line += (first ? "" : ", ") + quoted(name) + ": " + std::to_string(value);
    first = false;
  }
  line += "}, \"strings\": {";
  first = true;
  for (const auto& [name, value] : d.strings) {
    line += (first ? "" : ", ") + quoted(name) + ": " + hex(value);
    first = false;
  }
  line += "}";
  for (const char* colour_capability : {"setaf", "setab"}) {
    const auto found = d.strings.find(colour_capability);
    if (found == d.strings.end()) {
      continue;
    }
    line += ", " + quoted(colour_capability) + ": [";
    for (std::int32_t colour = 0; colour < 256; ++colour) {
      const std::int32_t params[] = {colour};
      line += (colour ? ", " : "") + expansion(found->second, params);
    }
    line += "]";
  }
  if (const auto sgr0 = d.strings.find("sgr0"); sgr0 != d.strings.end()) {
    line += ", \"sgr0\": " + expansion(sgr0->second, {});
    line += ", \"sgr0_unexpanded\": " + hex(runner::drop_padding(sgr0->second));
  }
  return line + "}";
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::cout << describe(argv[i]) << '\n';
  }
  return std::cout.good() ? 0 : 1;
}

// Fuzzes the UTF-8 decoder behind validity, lossy decoding and the quoted form over arbitrary
// bytes. The decoding steps must cover the input exactly; lossy decoding must give valid UTF-8
// that equals the input exactly when the input is valid; the quoted form must be valid UTF-8 in
// double quotes with every double quote, backslash and control character inside escaped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/text/text.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

void check_steps(std::string_view bytes, bool valid) {
  bool all_valid = true;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const runner::Utf8Step step = runner::decode_utf8_step(bytes.substr(at));
    const std::size_t taken = step.length != 0 ? step.length : step.invalid_length;
    check(taken >= 1 && taken <= 4 && taken <= bytes.size() - at);
    if (step.length != 0) {
      check(step.code_point <= 0x10FFFF && (step.code_point < 0xD800 || step.code_point > 0xDFFF));
    } else {
      all_valid = false;
    }
    at += taken;
  }
  check(all_valid == valid);
}

void check_quoted(const std::string& text) {
  check(text.size() >= 2 && text.front() == '"' && text.back() == '"');
  check(runner::is_valid_utf8(text));
  const std::string_view inside = std::string_view(text).substr(1, text.size() - 2);
  for (std::size_t i = 0; i < inside.size(); ++i) {
    const auto byte = static_cast<unsigned char>(inside[i]);
    check(byte >= 0x20 && byte != 0x7F);
    if (inside[i] == '\\') {
      check(i + 1 < inside.size());
      ++i;  // the escaped character
    } else {
      check(inside[i] != '"');
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool valid = runner::is_valid_utf8(bytes);
  check_steps(bytes, valid);

  const std::string lossy = runner::lossy_utf8(bytes);
  check(runner::is_valid_utf8(lossy));
  check((lossy == bytes) == valid);
  check(runner::lossy_utf8(lossy) == lossy);

  check_quoted(runner::quoted(bytes));
  if (!valid) {
    check_quoted(runner::quoted(lossy));
  }
  return 0;
}

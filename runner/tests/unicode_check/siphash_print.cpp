// Prints, for each argument (bytes in hexadecimal), the SipHash-1-3 value of those bytes under
// the zero key twice: hashed in one write, and written one byte at a time. Both are unsigned
// decimals on one line. siphash_compare.py compares them with Python's hash().
#include <iostream>
#include <string>
#include <string_view>

#include "runner/run/siphash.hpp"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool decode_hex(std::string_view hex, std::string* bytes) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    *bytes += static_cast<char>(high * 16 + low);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string bytes;
    if (!decode_hex(argv[i], &bytes)) {
      std::cerr << "not hexadecimal: " << argv[i] << '\n';
      return 2;
    }
    runner::SipHasher13 byte_at_a_time;
    for (const char c : bytes) {
      byte_at_a_time.write(std::string_view(&c, 1));
    }
    std::cout << runner::siphash13(bytes) << ' ' << byte_at_a_time.finish() << '\n';
  }
  return 0;
}

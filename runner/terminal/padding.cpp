#include "runner/terminal/padding.hpp"

namespace runner {
namespace {

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Whether a ">" follows from position at on, before the end or a NUL.
bool closes_later(std::string_view bytes, std::size_t at) {
  for (; at < bytes.size() && bytes[at] != '\0'; ++at) {
    if (bytes[at] == '>') {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string drop_padding(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes[at] != '$') {
      out += bytes[at++];
      continue;
    }
    ++at;
    if (at == bytes.size()) {
      out += '$';
      break;
    }
    if (bytes[at] != '<') {
      // "$" and the byte after it go out together; "$$<2>" is therefore no padding.
      out += '$';
      out += bytes[at++];
      continue;
    }
    ++at;
    if (at == bytes.size() || (!is_digit(bytes[at]) && bytes[at] != '.') ||
        !closes_later(bytes, at)) {
      out += "$<";
      continue;
    }
    while (at < bytes.size() && is_digit(bytes[at])) {
      ++at;
    }
    if (at < bytes.size() && bytes[at] == '.') {
      ++at;
      while (at < bytes.size() && is_digit(bytes[at])) {
        ++at;
      }
    }
    while (at < bytes.size() && (bytes[at] == '*' || bytes[at] == '/')) {
      ++at;
    }
    // The byte that ends the padding, whatever it is (ncurses skips it unseen).
    if (at < bytes.size()) {
      ++at;
    }
  }
  return out;
}

}  // namespace runner

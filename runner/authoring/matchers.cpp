// The text matchers of dorvane/test.hpp.

#include <regex>
#include <string>

#include "dorvane/test.hpp"

namespace dorvane::detail {
namespace {

// The pattern compiled, or nothing when it is not a valid regular expression.
bool compile(std::string_view pattern, std::regex& compiled) {
  try {
    compiled.assign(pattern.begin(), pattern.end(), std::regex::ECMAScript);
    return true;
  } catch (const std::regex_error&) {
    return false;
  }
}

}  // namespace

// An empty part is found at position 0, so it counts as contained in every text, even an empty
// one.
bool text_contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool text_starts_with(std::string_view text, std::string_view part) {
  return text.starts_with(part);
}

bool text_ends_with(std::string_view text, std::string_view part) {
  return text.ends_with(part);
}

// The whole text has to match, not just a piece of it: "b" does not match "abc", while ".*b.*"
// does. An invalid pattern gives false before any match is tried.
bool text_matches(std::string_view text, std::string_view pattern) {
  std::regex compiled;
  return compile(pattern, compiled) && std::regex_match(text.begin(), text.end(), compiled);
}

void describe_pattern(Printer& out, std::string_view pattern) {
  out.text("matches the regular expression ");
  out.quoted(pattern);
  std::regex compiled;
  // Compiled again here because text_matches returns false both for an invalid pattern and for a
  // text that does not match.
  if (!compile(pattern, compiled)) {
    out.text(" (which is not valid)");
  }
}

}  // namespace dorvane::detail

// Fuzzes the XML text of the JUnit report over arbitrary bytes: the characters kept must be
// valid UTF-8 that XML 1.0 can carry; an escaped attribute must hold no markup character and read
// back as its text; the CDATA form must be one line of well-formed sections that read back as the
// characters kept.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/text/text.hpp"
#include "runner/text/xml_text.hpp"

namespace {

void check(bool condition) {
  if (!condition) {
    __builtin_trap();
  }
}

// Whether XML 1.0 allows the character anywhere in a document.
bool xml_allows(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

void check_characters(std::string_view text) {
  check(runner::is_valid_utf8(text));
  std::size_t at = 0;
  while (at < text.size()) {
    const runner::Utf8Step step = runner::decode_utf8_step(text.substr(at));
    check(step.length != 0 && xml_allows(step.code_point));
    at += step.length;
  }
}

std::string read_attribute(std::string_view escaped) {
  static constexpr std::pair<std::string_view, char> entities[] = {
      {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},   {"&quot;", '"'},
      {"&#xA;", '\n'}, {"&#xD;", '\r'}, {"&#x9;", '\t'},
  };
  std::string text;
  for (std::size_t i = 0; i < escaped.size();) {
    const char c = escaped[i];
    check(c != '<' && c != '>' && c != '"' && c != '\n' && c != '\r' && c != '\t');
    if (c != '&') {
      text += c;
      ++i;
      continue;
    }
    bool known = false;
    for (const auto& [entity, character] : entities) {
      if (escaped.substr(i).starts_with(entity)) {
        text += character;
        i += entity.size();
        known = true;
        break;
      }
    }
    check(known);
  }
  return text;
}

// The text of the CDATA form: sections joined, each "&#xA;" between them a line feed.
std::string read_cdata(std::string_view form) {
  constexpr std::string_view open = "<![CDATA[";
  constexpr std::string_view close = "]]>";
  constexpr std::string_view line_feed = "&#xA;";
  std::string text;
  std::size_t at = 0;
  for (;;) {
    check(form.substr(at).starts_with(open));
    at += open.size();
    const std::size_t end = form.find(close, at);
    check(end != std::string_view::npos);
    const std::string_view section = form.substr(at, end - at);
    check(section.find("<?") == std::string_view::npos);
    text += section;
    at = end + close.size();
    if (at == form.size()) {
      return text;
    }
    while (form.substr(at).starts_with(line_feed)) {
      text += '\n';
      at += line_feed.size();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string characters = runner::xml_characters(bytes);
  check_characters(characters);
  check(runner::xml_characters(characters) == characters);

  check(read_attribute(runner::escape_xml_attribute(bytes)) == bytes);

  const std::string cdata = runner::to_cdata(bytes);
  check(cdata.find('\n') == std::string::npos);
  check(read_cdata(cdata) == characters);
  return 0;
}

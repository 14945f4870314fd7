#include "runner/text/xml_text.hpp"

#include "runner/text/text.hpp"

namespace runner {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

// Every non-overlapping occurrence of from, scanning left to right, replaced by to.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t start = 0;
  for (std::size_t found = text.find(from); found != std::string_view::npos;
       found = text.find(from, start)) {
    out.append(text.substr(start, found - start));
    out.append(to);
    start = found + from.size();
  }
  out.append(text.substr(start));
  return out;
}

}  // namespace

std::string xml_characters(std::string_view bytes) {
  const std::string text = lossy_utf8(bytes);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') {
      out.append(replacement_character);
      continue;
    }
    // U+FFFE and U+FFFF are EF BF BE and EF BF BF; the decoded text is valid UTF-8, so a lead
    // byte EF is always followed by two more bytes.
    if (byte == 0xEF && i + 2 < text.size() && text[i + 1] == '\xBF' &&
        (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
      out.append(replacement_character);
      i += 2;
      continue;
    }
    out += text[i];
  }
  return out;
}

std::string escape_markup(std::string_view text, MarkupEscapes escapes) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    std::string_view reference;
    switch (c) {
      case '&':
        reference = "&amp;";
        break;
      case '<':
        reference = "&lt;";
        break;
      case '>':
        reference = "&gt;";
        break;
      case '"':
        reference = escapes.double_quote ? "&quot;" : "";
        break;
      case '\'':
        reference = escapes.apostrophe ? "&#39;" : "";
        break;
      case '\n':
        reference = escapes.line_feed_and_tab ? "&#xA;" : "";
        break;
      case '\t':
        reference = escapes.line_feed_and_tab ? "&#x9;" : "";
        break;
      case '\r':
        reference = escapes.carriage_return ? "&#xD;" : "";
        break;
      default:
        break;
    }
    if (reference.empty()) {
      out += c;
    } else {
      out.append(reference);
    }
  }
  return out;
}

std::string escape_xml_attribute(std::string_view text) {
  return escape_markup(
      text,
      MarkupEscapes{.double_quote = true, .line_feed_and_tab = true, .carriage_return = true});
}

std::string to_cdata(std::string_view output) {
  // A section cannot hold "]]>", so it is split across two sections.
  std::string text = replace_all(xml_characters(output), "]]>", "]]]]><![CDATA[>");
  text = replace_all(text, "<?", "<]]><![CDATA[?");

  // A line feed inside a section would break the one-line document, so each one is written
  // between sections as a character reference. A run of line feeds shares one pair of section
  // ends instead of leaving empty sections between them. Only the sections made here are
  // merged: text in the output that merely looks like a section start stays as it is.
  std::string out = "<![CDATA[";
  out.reserve(text.size() + 24);
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '\n') {
      const std::size_t next = text.find('\n', i);
      const std::size_t end = next == std::string::npos ? text.size() : next;
      out.append(text, i, end - i);
      i = end;
      continue;
    }
    out.append("]]>");
    for (; i < text.size() && text[i] == '\n'; ++i) {
      out.append("&#xA;");
    }
    out.append("<![CDATA[");
  }
  out.append("]]>");
  return out;
}

}  // namespace runner

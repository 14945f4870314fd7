#pragma once
// The text pieces of the XML and HTML documents: characters an XML document can carry, the
// escaping of markup characters, and captured output as CDATA sections that keep the document on
// one line.

#include <string>
#include <string_view>

namespace runner {

// The bytes decoded as UTF-8 with each invalid sequence replaced by U+FFFD, and each character
// that XML 1.0 cannot carry at all, escaped or not (the control characters other than tab, line
// feed and carriage return, U+FFFE and U+FFFF), replaced by U+FFFD as well.
std::string xml_characters(std::string_view bytes);

// Which characters escape_markup writes as references besides "&", "<" and ">", which it always
// writes as "&amp;", "&lt;" and "&gt;".
struct MarkupEscapes {
  bool double_quote = false;       // "&quot;"
  bool apostrophe = false;         // "&#39;"
  bool line_feed_and_tab = false;  // "&#xA;" and "&#x9;"
  bool carriage_return = false;    // "&#xD;"
};

// The text with the characters above escaped; every other byte is kept.
std::string escape_markup(std::string_view text, MarkupEscapes escapes);

// The text with "&", "<", ">", double quote, line feed, carriage return and tab written as
// "&amp;", "&lt;", "&gt;", "&quot;", "&#xA;", "&#xD;" and "&#x9;"; every other byte is kept.
std::string escape_xml_attribute(std::string_view text);

// Captured output as CDATA, free of line feeds: the bytes made XML characters (xml_characters),
// every "]]>" split as "]]]]><![CDATA[>", every "<?" as "<]]><![CDATA[?", every run of line feeds
// written between sections as "&#xA;" each ("]]>&#xA;&#xA;<![CDATA["), all wrapped in
// "<![CDATA[" and "]]>". The sections at the very start and end stay even when empty.
std::string to_cdata(std::string_view output);

}  // namespace runner

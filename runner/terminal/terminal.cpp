/*
 * Chooses the terminal the report is written to and, separately, tells whether standard output is
 * interactive; neither answer depends on the other. The interactive test asks for a console first
 * and falls back to matching the name of a pipe, which is decoded to UTF-8 before the comparison.
 */
#include "runner/terminal/terminal.hpp"

#include <cstdint>
#include <string>

#include "runner/platform/platform.hpp"
#include "runner/terminal/capability_terminal.hpp"
#include "runner/terminal/console_attribute_terminal.hpp"
#include "runner/terminal/terminfo.hpp"

namespace runner {
namespace {

constexpr std::size_t max_pipe_name_units = 260;

// Appends one code point as one to four bytes, chosen by its size: U+FFFD becomes EF BF BD. The
// range is not checked; lossy_utf16 passes nothing above U+10FFFF and no surrogates.
void append_utf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// UTF-16 as UTF-8, each unpaired surrogate replaced by U+FFFD.
std::string lossy_utf16(std::u16string_view units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const std::uint32_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      // Each half supplies ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The extra
      // step of i then skips the low half.
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Just this one unit is replaced; the unit after it is looked at on its own in the next
      // round.
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

}  // namespace

std::unique_ptr<ReportTerminal> open_report_terminal() {
  if (auto description = find_terminal_description()) {
    return std::make_unique<CapabilityTerminal>(std::move(*description));
  }
  return std::make_unique<ConsoleAttributeTerminal>();
}

bool is_terminal_pipe_name(std::u16string_view name) {
  // The limit counts UTF-16 units of the whole name, including what stands before the last
  // backslash.
  if (name.size() > max_pipe_name_units) {
    return false;
  }
  const std::size_t backslash = name.rfind(u'\\');
  const std::string last =
      lossy_utf16(backslash == std::u16string_view::npos ? name : name.substr(backslash + 1));
  const std::string_view text = last;
  // Both marks must be in the last component: "\msys-1-pty0" matches, but "\msys-1\pty0" does not,
  // as it leaves "pty0".
  return (text.starts_with("msys-") || text.starts_with("cygwin-")) &&
         text.find("-pty") != std::string_view::npos;
}

bool stdout_is_terminal() {
  if (platform::stdout_is_console()) {
    return true;
  }
  const auto pipe_name = platform::stdout_pipe_name();
  // Output that is neither a console nor a pipe with a name counts as not interactive.
  return pipe_name && is_terminal_pipe_name(*pipe_name);
}

}  // namespace runner

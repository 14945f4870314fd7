/*
 * Goes from the TERM value to a parsed description. The environment and the home directory give an
 * ordered list of directories, the name gives two candidate subdirectories, and the first path
 * whose metadata can be read is the one parsed. If that file turns out to be unreadable or
 * malformed, later directories are not tried; only the mintty fallback remains.
 */
#include "runner/terminal/terminfo_search.hpp"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "runner/platform/platform.hpp"
#include "runner/terminal/terminfo.hpp"
#include "runner/text/text.hpp"

namespace runner {
namespace {

constexpr std::string_view shared_terminfo = "/usr/share/terminfo";

// Only the error counts, not the file type, so this serves for directories and files alike.
bool metadata_readable(const std::string& path) {
  std::error_code error;
  // Handed over as UTF-8 text: a path made from char text is read in the ANSI code page on
  // Windows, which would miss a directory whose name is not ASCII.
  (void)std::filesystem::status(std::filesystem::path(std::u8string(path.begin(), path.end())),
                                error);
  return !error;
}

// The first character of valid UTF-8 text: its bytes and its code point.
struct FirstCharacter {
  std::string_view bytes;
  std::uint32_t code = 0;
};

// Needs non-empty, valid UTF-8, which locate_terminal_file ensures by testing the name first;
// nothing is checked here.
FirstCharacter first_character(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  // The mask drops the length bits of the lead byte: for C3 A9, 0xC3 & 0x1F is 3, and the loop
  // makes it (3 << 6) | 0x29 = 0xE9. A single byte is taken whole, since the mask for length 1
  // would lose a bit.
  std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    code = (code << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
  }
  return {text.substr(0, length), code};
}

std::string lower_hex(std::uint32_t value) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  // Digits come lowest first and go in at the front: 0xE9 gives "9", then "e9". The test at the
  // end lets 0 give "0" rather than nothing.
  do {
    text.insert(text.begin(), digits[value % 16]);
    value /= 16;
  } while (value != 0);
  return text;
}

std::string join(std::string_view dir, std::string_view sub, std::string_view name) {
  std::string path(dir);
  path += platform::path_separator();
  path += sub;
  path += platform::path_separator();
  path += name;
  return path;
}

}  // namespace

bool is_acceptable_terminal_name(std::string_view term) {
  if (term.empty() || !is_valid_utf8(term)) {
    return false;
  }
  // Both are tested because Windows accepts "/" beside its own separator.
  return term.find('/') == std::string_view::npos &&
         term.find(platform::path_separator()) == std::string_view::npos;
}

std::optional<std::string> user_home_dir(const EnvLookup& env) {
  if (auto home = env(platform::home_variable()); home && !home->empty()) {
    return home;
  }
  if (auto home = platform::home_dir(); home && !home->empty()) {
    return home;
  }
  return std::nullopt;
}

std::vector<std::string> terminfo_search_dirs(const EnvLookup& env,
                                              const std::optional<std::string>& home) {
  std::vector<std::string> dirs;
  if (auto terminfo = env("TERMINFO")) {
    dirs.push_back(*terminfo);
  }
  if (auto list = env("TERMINFO_DIRS")) {
    std::string_view rest = *list;
    // The part is added before the test for the last one, so "/a::/b" gives /a,
    // /usr/share/terminfo and /b, and a list that is set but empty gives /usr/share/terminfo
    // alone.
    for (;;) {
      const std::size_t colon = rest.find(':');
      const std::string_view part = rest.substr(0, colon);
      dirs.emplace_back(part.empty() ? shared_terminfo : part);
      if (colon == std::string_view::npos) {
        break;
      }
      rest.remove_prefix(colon + 1);
    }
    // Leaves out the home and default directories; a TERMINFO entry added above stays first.
    return dirs;
  }
  if (home) {
    dirs.push_back(*home + std::string(platform::path_separator()) + ".terminfo");
  }
  for (std::string_view dir :
       {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo", "/boot/system/data/terminfo"}) {
    dirs.emplace_back(dir);
  }
  return dirs;
}

std::optional<std::string> locate_terminal_file(std::string_view term,
                                                const std::vector<std::string>& dirs) {
  if (!is_acceptable_terminal_name(term)) {
    return std::nullopt;
  }
  const FirstCharacter first = first_character(term);
  const std::string hex = lower_hex(first.code);
  for (const std::string& dir : dirs) {
    if (!metadata_readable(dir)) {
      continue;
    }
    // For "xterm" in /etc/terminfo on POSIX this tries /etc/terminfo/x/xterm, then
    // /etc/terminfo/78/xterm.
    for (std::string_view sub : {first.bytes, std::string_view(hex)}) {
      std::string path = join(dir, sub, term);
      if (metadata_readable(path)) {
        return path;
      }
    }
  }
  return std::nullopt;
}

std::optional<TerminalDescription> find_terminal_description(const EnvLookup& env) {
  const auto term = env("TERM");
  if (!term) {
    return std::nullopt;  // no terminal named: not even the console's built-in description
  }
  const auto path = locate_terminal_file(*term, terminfo_search_dirs(env, user_home_dir(env)));
  if (path) {
    // A read error is dropped here, and control falls through to the mintty check.
    if (auto description = read_terminal_description(*path)) {
      return std::move(description).value();
    }
  }
  if (env("MSYSCON") == std::optional<std::string>("mintty.exe")) {
    return builtin_mintty_description();
  }
  return std::nullopt;
}

}  // namespace runner

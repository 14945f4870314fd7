#pragma once
// The steps of finding a terminal's description file: which terminal names are looked up, the
// directories searched and in which order, and the file a name selects in a directory.
// find_terminal_description (terminfo.hpp) puts them together.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/system/environment.hpp"

namespace runner {

// Whether a TERM value is looked up at all: not empty, valid UTF-8, and free of path separators,
// so that it names a file inside a terminfo directory and never one elsewhere ("../../x").
bool is_acceptable_terminal_name(std::string_view term);

// The user's home directory: HOME when set and not empty, else the operating system's record of
// the current user; nothing when neither gives a non-empty directory.
std::optional<std::string> user_home_dir(const EnvLookup& env);

// The directories to search, in order: TERMINFO when set; then the parts of TERMINFO_DIRS split
// at ":" (an empty part is /usr/share/terminfo) when it is set, or else ~/.terminfo (when home is
// known), /etc/terminfo, /lib/terminfo, /usr/share/terminfo and /boot/system/data/terminfo.
std::vector<std::string> terminfo_search_dirs(const EnvLookup& env,
                                              const std::optional<std::string>& home);

// The path of the terminal's file: in the first directory whose metadata can be read that holds
// it, under the subdirectory named by the name's first character or, failing that, by that
// character's code in lowercase hexadecimal ("78" for "x"). Nothing when no such path exists or
// the name is not acceptable.
std::optional<std::string> locate_terminal_file(std::string_view term,
                                                const std::vector<std::string>& dirs);

}  // namespace runner

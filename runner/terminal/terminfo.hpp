#pragma once
// Terminal descriptions in the compiled terminfo format: reading one from bytes or from a file,
// and finding the one for the terminal named by TERM.
//
// A compiled description is a header of six little-endian 16-bit integers (magic number, size of
// the names, counts of booleans, numbers and strings, size of the string table), the names
// separated by "|", one byte per boolean, an alignment byte when the numbers would start at an
// odd offset, the numbers (16-bit for magic 0x011A, 32-bit for magic 0x021E), one 16-bit offset
// into the string table per string, and the NUL-terminated strings. Negative numbers and offsets
// mark capabilities that are absent or cancelled. A user-defined section may follow; it is not
// read. The file is outside input: every size, count and offset is checked against the data, and
// a file that does not hold together is a read failure.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "runner/base/result.hpp"
#include "runner/system/environment.hpp"

namespace runner {

// The content of one terminal description, under the capabilities' short names.
struct TerminalDescription {
  std::vector<std::string> names;
  std::map<std::string, bool, std::less<>> booleans;
  std::map<std::string, std::uint32_t, std::less<>> numbers;
  std::map<std::string, std::string, std::less<>> strings;

  bool operator==(const TerminalDescription&) const = default;
};

// The largest description file read; the format's own limit for an entry is 32768 bytes.
inline constexpr std::size_t max_terminal_description_size = 32768;

// Reads a compiled description from its bytes. Fails with an invalid_data_category() error on an
// unknown magic number, a header with negative sizes, data shorter than the header says, names
// without their NUL, a string offset outside the string table, or more than
// max_terminal_description_size bytes. Counts beyond the known capabilities are skipped.
IoResult<TerminalDescription> read_terminal_description(std::span<const std::uint8_t> bytes);

// Reads the compiled description file at path through an 8192-byte buffer. Fails with the
// operating system's error when its metadata cannot be read or it cannot be opened or read, with
// "terminfo path is not a regular file" for anything else than a regular file (a FIFO would
// block), and as above when its content is not a description.
IoResult<TerminalDescription> read_terminal_description(const std::string& path);

// The description for the terminal named by TERM, searched in the TERMINFO directory, the
// TERMINFO_DIRS list or the default directories (terminfo_search.hpp); when TERM is set but no
// file is found and read, the built-in one for the mintty console when MSYSCON is "mintty.exe".
// Nothing when TERM is unset. Never fails: a missing, unreadable or malformed file is nothing.
std::optional<TerminalDescription> find_terminal_description(const EnvLookup& env = process_env);

// The description used for the mintty console when no file is found: "cygwin", 8 colours,
// sgr0, bold, setaf and setab.
TerminalDescription builtin_mintty_description();

}  // namespace runner

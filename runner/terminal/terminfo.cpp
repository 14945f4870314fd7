/*
 * Turns a compiled terminal description into maps keyed by capability name. The path overload
 * collects a regular file's content in memory, within the size limit, and hands it to the span
 * overload, which does the parsing. That one works out where each section lies and compares the
 * end with the data before it reads any section, so its loops index without checks of their own;
 * string offsets are checked one by one.
 */
#include "runner/terminal/terminfo.hpp"

#include <array>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "runner/platform/platform.hpp"
#include "runner/terminal/terminal_errors.hpp"
#include "runner/terminal/terminfo_names.hpp"

namespace runner {
namespace {

constexpr std::uint16_t magic_16_bit_numbers = 0x011A;  // octal 0432
constexpr std::uint16_t magic_32_bit_numbers = 0x021E;  // octal 01036
constexpr std::size_t header_size = 12;
constexpr std::size_t read_buffer_size = 8192;

// Little-endian reads at positions the caller has checked to lie inside the data.
std::int32_t read_i16(std::span<const std::uint8_t> data, std::size_t at) {
  // The bytes are combined as int, so the casts through 16 bits are what restore the sign: FE FF
  // gives 0xFFFE, which becomes -2.
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(data[at] | (data[at + 1] << 8)));
}

std::int32_t read_i32(std::span<const std::uint8_t> data, std::size_t at) {
  // Each byte is widened to unsigned first; as a plain int, a high byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  const std::uint32_t value = std::uint32_t{data[at]} | (std::uint32_t{data[at + 1]} << 8) |
                              (std::uint32_t{data[at + 2]} << 16) |
                              (std::uint32_t{data[at + 3]} << 24);
  return static_cast<std::int32_t>(value);
}

std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> names;
  // The part after the last bar is added before the loop ends, so "a|b" gives two names and text
  // without a bar gives one, even when it is empty.
  for (;;) {
    const std::size_t bar = text.find('|');
    names.emplace_back(text.substr(0, bar));
    if (bar == std::string_view::npos) {
      return names;
    }
    text.remove_prefix(bar + 1);
  }
}

}  // namespace

IoResult<TerminalDescription> read_terminal_description(std::span<const std::uint8_t> bytes) {
  if (bytes.size() > max_terminal_description_size) {
    return invalid_data_error(InvalidData::terminfo_too_large);
  }
  // Must come before the header reads, the last of which takes bytes 10 and 11.
  if (bytes.size() < header_size) {
    return invalid_data_error(InvalidData::terminfo_truncated);
  }
  const auto magic = static_cast<std::uint16_t>(read_i16(bytes, 0));
  std::size_t number_size = 0;
  if (magic == magic_16_bit_numbers) {
    number_size = 2;
  } else if (magic == magic_32_bit_numbers) {
    number_size = 4;
  } else {
    return invalid_data_error(InvalidData::terminfo_bad_magic);
  }
  const std::int32_t names_size = read_i16(bytes, 2);
  const std::int32_t boolean_count = read_i16(bytes, 4);
  const std::int32_t number_count = read_i16(bytes, 6);
  const std::int32_t string_count = read_i16(bytes, 8);
  const std::int32_t table_size = read_i16(bytes, 10);
  // A field of 0x8000 or more reads as negative; let through, it would become a huge value in the
  // casts to std::size_t below.
  if (names_size < 0 || boolean_count < 0 || number_count < 0 || string_count < 0 ||
      table_size < 0) {
    return invalid_data_error(InvalidData::terminfo_bad_header);
  }

  // Every section's start and end; each term is below 2^17, so the sums cannot overflow.
  const std::size_t names_at = header_size;
  const std::size_t booleans_at = names_at + static_cast<std::size_t>(names_size);
  // With 10 bytes of names, 3 booleans, 5 16-bit numbers, 4 strings and a 20-byte table, the
  // booleans start at 22 and end at 25, the numbers move up to 26, the strings start at 36, the
  // table at 44, and the end is 64.
  std::size_t numbers_at = booleans_at + static_cast<std::size_t>(boolean_count);
  numbers_at += numbers_at % 2;  // the alignment byte
  const std::size_t strings_at = numbers_at + static_cast<std::size_t>(number_count) * number_size;
  const std::size_t table_at = strings_at + static_cast<std::size_t>(string_count) * 2;
  const std::size_t end = table_at + static_cast<std::size_t>(table_size);
  if (end > bytes.size()) {
    return invalid_data_error(InvalidData::terminfo_truncated);
  }

  TerminalDescription description;
  const auto names = bytes.subspan(names_at, static_cast<std::size_t>(names_size));
  // The names stop at the first NUL, and bytes after it in the section are ignored. An empty
  // section has no NUL and fails below.
  const auto* names_end =
      static_cast<const std::uint8_t*>(std::memchr(names.data(), 0, names.size()));
  if (names_end == nullptr) {
    return invalid_data_error(InvalidData::terminfo_bad_names);
  }
  description.names =
      split_names(std::string_view(reinterpret_cast<const char*>(names.data()),
                                   static_cast<std::size_t>(names_end - names.data())));

  // A boolean is a capability when positive; 0 is absent and negative bytes (-2) cancelled.
  const std::size_t known_booleans = std::min<std::size_t>(static_cast<std::size_t>(boolean_count),
                                                           terminfo_names::booleans.size());
  for (std::size_t i = 0; i < known_booleans; ++i) {
    // Read as signed so that a cancelled 0xFE is -2; as an unsigned byte it would be 254 and count
    // as present.
    const auto flag = static_cast<std::int8_t>(bytes[booleans_at + i]);
    if (flag > 0) {
      description.booleans.emplace(terminfo_names::booleans[i], true);
    }
  }

  const std::size_t known_numbers =
      std::min<std::size_t>(static_cast<std::size_t>(number_count), terminfo_names::numbers.size());
  for (std::size_t i = 0; i < known_numbers; ++i) {
    const std::size_t at = numbers_at + i * number_size;
    const std::int32_t value = number_size == 2 ? read_i16(bytes, at) : read_i32(bytes, at);
    if (value >= 0) {  // -1 absent, -2 cancelled
      description.numbers.emplace(terminfo_names::numbers[i], static_cast<std::uint32_t>(value));
    }
  }

  const auto table = bytes.subspan(table_at, static_cast<std::size_t>(table_size));
  const std::size_t known_strings =
      std::min<std::size_t>(static_cast<std::size_t>(string_count), terminfo_names::strings.size());
  for (std::size_t i = 0; i < known_strings; ++i) {
    const std::int32_t offset = read_i16(bytes, strings_at + i * 2);
    if (offset < 0) {  // -1 absent, -2 cancelled
      continue;
    }
    const auto start = static_cast<std::size_t>(offset);
    // An offset equal to the table's size fails too, because even an empty string needs its NUL
    // inside the table. One bad offset rejects the whole description, not just that capability.
    if (start >= table.size()) {
      return invalid_data_error(InvalidData::terminfo_bad_string_offset);
    }
    const auto* value = table.data() + start;
    // The search covers only the rest of the table, so a last string without its NUL cannot run on
    // into the bytes that follow.
    const auto* nul = static_cast<const std::uint8_t*>(std::memchr(value, 0, table.size() - start));
    if (nul == nullptr) {
      return invalid_data_error(InvalidData::terminfo_bad_string_offset);
    }
    description.strings.emplace(
        terminfo_names::strings[i],
        std::string(reinterpret_cast<const char*>(value), static_cast<std::size_t>(nul - value)));
  }
  return description;
}

IoResult<TerminalDescription> read_terminal_description(const std::string& path) {
  std::error_code status_error;
  // As UTF-8 text, which a path made from char text is not on Windows (the ANSI code page).
  const auto status = std::filesystem::status(
      std::filesystem::path(std::u8string(path.begin(), path.end())), status_error);
  if (status_error) {
    return status_error;
  }
  if (!std::filesystem::is_regular_file(status)) {
    return invalid_data_error(InvalidData::terminfo_not_a_file);
  }
  auto file = platform::open_file(path, platform::OpenMode::read);
  if (!file) {
    return file.error();
  }
  std::vector<std::uint8_t> content;
  std::array<char, read_buffer_size> buffer;
  for (;;) {
    auto got = (*file)->read(buffer.data(), buffer.size());
    if (!got) {
      return got.error();
    }
    if (*got == 0) {
      break;
    }
    content.insert(content.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    // Checked after every chunk, so an oversized file is given up after at most 32768 + 8192 =
    // 40960 bytes instead of being read to its end.
    if (content.size() > max_terminal_description_size) {
      return invalid_data_error(InvalidData::terminfo_too_large);
    }
  }
  return read_terminal_description(std::span<const std::uint8_t>(content));
}

TerminalDescription builtin_mintty_description() {
  TerminalDescription description;
  description.names = {"cygwin"};
  description.numbers.emplace("colors", 8);
  description.strings.emplace("sgr0", "\x1b[0m");
  description.strings.emplace("bold", "\x1b[1m");
  // "%p1%d" stands for the first parameter in decimal: colour 1 makes setaf ESC[31m and setab
  // ESC[41m.
  description.strings.emplace("setaf", "\x1b[3%p1%dm");
  description.strings.emplace("setab", "\x1b[4%p1%dm");
  return description;
}

}  // namespace runner

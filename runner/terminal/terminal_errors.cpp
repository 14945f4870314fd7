// The terminal layer's "invalid data" category: the messages of capability expansion and
// description reading.
#include "runner/terminal/terminal_errors.hpp"

#include <string>

#include "runner/base/io_error.hpp"

namespace runner {
namespace {

// Values from this base up to base + 255 each carry one byte. The fixed messages must stay below
// the base, or message() would read them as option bytes.
constexpr int option_base = static_cast<int>(InvalidData::unrecognized_format_option);

// The byte as the character with the same code, UTF-8 encoded.
std::string byte_as_character(int byte) {
  if (byte < 0x80) {
    return std::string(1, static_cast<char>(byte));
  }
  std::string text;
  // Two bytes are enough because the value is at most 0xFF: 0xE9 becomes C3 A9.
  text += static_cast<char>(0xC0 | (byte >> 6));
  text += static_cast<char>(0x80 | (byte & 0x3F));
  return text;
}

// Gives the text for the values that carry no byte. The switch has no default label, so a compiler
// can warn when an enumerator is added without a message; values that match no enumerator fall
// through to the general text at the end.
std::string fixed_message(InvalidData error) {
  switch (error) {
    case InvalidData::stack_is_empty:
      return "stack is empty";
    case InvalidData::non_str_with_l:
      return "a non-str was used with %l";
    case InvalidData::bad_variable_name_set:
      return "bad variable name in %P";
    case InvalidData::bad_variable_name_get:
      return "bad variable name in %g";
    case InvalidData::bad_param_number:
      return "bad param number";
    case InvalidData::malformed_character_constant:
      return "malformed character constant";
    case InvalidData::int_constant_too_large:
      return "int constant too large";
    case InvalidData::bad_int_constant:
      return "bad int constant";
    case InvalidData::format_width_overflow:
      return "format width overflow";
    case InvalidData::invalid_format_specifier:
      return "invalid format specifier";
    case InvalidData::format_precision_overflow:
      return "format precision overflow";
    case InvalidData::non_number_with_s:
      return "non-number on stack with %s";
    case InvalidData::division_by_zero:
      return "division by zero in %/";
    case InvalidData::remainder_by_zero:
      return "remainder by zero in %m";
    case InvalidData::format_width_too_large:
      return "format width above 65535";
    case InvalidData::format_precision_too_large:
      return "format precision above 65535";
    case InvalidData::terminfo_bad_magic:
      return "not a compiled terminfo description (unknown magic number)";
    case InvalidData::terminfo_truncated:
      return "terminfo description is truncated";
    case InvalidData::terminfo_too_large:
      return "terminfo description is larger than 32768 bytes";
    case InvalidData::terminfo_bad_header:
      return "terminfo header holds a negative size or count";
    case InvalidData::terminfo_bad_names:
      return "terminfo names are not terminated";
    case InvalidData::terminfo_bad_string_offset:
      return "terminfo string lies outside the string table";
    case InvalidData::terminfo_not_a_file:
      return "terminfo path is not a regular file";
    // message() handles this value before calling here, so the case serves to keep the switch
    // complete.
    case InvalidData::unrecognized_format_option:
      break;
  }
  return "invalid data";
}

// Makes the text when it is asked for, from the integer alone, so an error code needs no storage
// for the offending byte.
class TerminalDataCategory final : public InvalidDataCategory {
 public:
  std::string message(int value) const override {
    // This test has to come before the lookup of fixed messages. For "%z" the value is 256 + 122 =
    // 378, and subtracting the base gives back 122, the "z".
    if (value >= option_base && value <= option_base + 0xFF) {
      return "unrecognized format option " + byte_as_character(value - option_base);
    }
    // The enum has int as its fixed underlying type, so converting an unknown value is well
    // defined.
    return fixed_message(static_cast<InvalidData>(value));
  }
};

}  // namespace

const std::error_category& invalid_data_category() {
  // Error categories compare by address, so every code must refer to this one object. It is built
  // on first use, which also makes it available during the initialisation of other static objects.
  static const TerminalDataCategory category;
  return category;
}

std::error_code invalid_data_error(InvalidData error) {
  return {static_cast<int>(error), invalid_data_category()};
}

// The unsigned parameter keeps the sum within the option range; a signed char holding 0xE9 would
// add -23 and give 233, below the base.
std::error_code unrecognized_format_option(unsigned char option) {
  return {option_base + option, invalid_data_category()};
}

}  // namespace runner

#pragma once
// The terminal layer's "invalid data" errors: why a terminal capability failed to expand, or why
// a compiled terminal description could not be used. Each value of invalid_data_category()
// selects one message; the unrecognized-format-option error carries the offending byte in its
// value.

#include <system_error>

namespace runner {

enum class InvalidData : int {
  // Expansion of a parameterized capability string.
  stack_is_empty = 1,
  non_str_with_l,
  bad_variable_name_set,
  bad_variable_name_get,
  bad_param_number,
  malformed_character_constant,
  int_constant_too_large,
  bad_int_constant,
  format_width_overflow,
  invalid_format_specifier,
  format_precision_overflow,
  non_number_with_s,
  division_by_zero,
  remainder_by_zero,
  format_width_too_large,
  format_precision_too_large,
  // Reading a compiled terminal description.
  terminfo_bad_magic = 64,
  terminfo_truncated,
  terminfo_too_large,
  terminfo_bad_header,
  terminfo_bad_names,
  terminfo_bad_string_offset,
  terminfo_not_a_file,
  // "unrecognized format option {}": this base plus the byte that followed the "%".
  unrecognized_format_option = 256,
};

// The category of these errors, an InvalidDataCategory.
const std::error_category& invalid_data_category();

// The error for one of the fixed messages above (not unrecognized_format_option itself).
std::error_code invalid_data_error(InvalidData error);

// "unrecognized format option {}" naming the byte after "%"; a byte above 0x7F is shown as the
// character with that code (U+0080 to U+00FF), so the message stays valid UTF-8.
std::error_code unrecognized_format_option(unsigned char option);

}  // namespace runner

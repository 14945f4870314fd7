#pragma once
// Describing I/O errors to people: the kind of an error and its diagnostic ("debug") form,
// which names the kind, the operating system's code and its message.

#include <string>
#include <system_error>

namespace runner {

// A short lower-case name of the error's kind, such as "not found", "permission denied",
// "broken pipe", "storage full", "would block", "invalid data" or "other".
std::string error_kind_name(const std::error_code& error);

// The diagnostic form used in failure messages and the runner's error line, for example
// `Os { code: 2, kind: not found, message: "No such file or directory" }` for an operating-system
// error and `Custom { kind: invalid data, error: "stack is empty" }` for one of the runner's own.
std::string error_debug_form(const std::error_code& error);

// The runner's own error category for data that cannot be used, such as a terminal capability
// that fails to expand. Its kind is "invalid data"; the value selects the message.
const std::error_category& invalid_data_category();

}  // namespace runner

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

// The base of the runner's own error categories for data that cannot be used, such as a terminal
// capability that fails to expand. Their errors are of the kind "invalid data"; each category's
// values select its messages.
class InvalidDataCategory : public std::error_category {
 public:
  const char* name() const noexcept final { return "invalid data"; }
};

// Whether the error belongs to an InvalidDataCategory.
bool is_invalid_data(const std::error_code& error);

}  // namespace runner

/*
 * Turns error codes into text for people, splitting them by the type of their category. The
 * runner's own errors get a fixed kind and the Custom form; others get their kind from a portable
 * condition, and the Os form keeps their number.
 */
#include "runner/base/io_error.hpp"

#include <cerrno>

namespace runner {

bool is_invalid_data(const std::error_code& error) {
  return dynamic_cast<const InvalidDataCategory*>(&error.category()) != nullptr;
}

std::string error_kind_name(const std::error_code& error) {
  // Has to come first: by default such a code maps to a condition in its own category, which would
  // end as "other" below.
  if (is_invalid_data(error)) {
    return "invalid data";
  }
  const std::error_condition condition = error.default_error_condition();
  // The errno constants below have their meaning only in the generic category; a system code
  // without a portable equivalent stays outside it.
  if (condition.category() != std::generic_category()) {
    return "other";
  }
  switch (condition.value()) {
    case ENOENT:
      return "not found";
    case EACCES:
    case EPERM:
      return "permission denied";
    case EEXIST:
      return "already exists";
    case EAGAIN:
      return "would block";
    case EPIPE:
      return "broken pipe";
    case ENOSPC:
      return "storage full";
    case EINTR:
      return "interrupted";
    case EINVAL:
      return "invalid input";
    case ENOTDIR:
      return "not a directory";
    case EISDIR:
      return "is a directory";
    case ENOTEMPTY:
      return "directory not empty";
    case EROFS:
      return "read-only filesystem";
    case ELOOP:
      return "filesystem loop";
    case EBADF:
      return "bad file descriptor";
    default:
      return "other";
  }
}

std::string error_debug_form(const std::error_code& error) {
  if (is_invalid_data(error)) {
    return "Custom { kind: invalid data, error: \"" + error.message() + "\" }";
  }
  return "Os { code: " + std::to_string(error.value()) + ", kind: " + error_kind_name(error) +
         ", message: \"" + error.message() + "\" }";
}

}  // namespace runner

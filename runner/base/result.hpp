#pragma once
// IoResult<T>: the value of an operation that touches files or streams, or the operating
// system's error exactly as it was reported. Callers pass the error up unchanged. Reading the
// value of a result that holds an error is a programming error: it asserts in debug builds.

#include <cassert>
#include <optional>
#include <system_error>
#include <utility>

namespace runner {

template <typename T>
class [[nodiscard]] IoResult {
 public:
  IoResult(T value) : value_(std::move(value)) {}     // NOLINT(google-explicit-constructor)
  IoResult(std::error_code error) : error_(error) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return value_.has_value(); }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return (assert(ok()), *value_); }
  T& value() & { return (assert(ok()), *value_); }
  T&& value() && { return (assert(ok()), std::move(*value_)); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  std::error_code error() const { return error_; }

 private:
  std::optional<T> value_;
  std::error_code error_;
};

template <>
class [[nodiscard]] IoResult<void> {
 public:
  IoResult() = default;
  IoResult(std::error_code error) : error_(error) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_; }
  explicit operator bool() const { return ok(); }
  std::error_code error() const { return error_; }

 private:
  std::error_code error_;
};

// The error code of the C library's errno, as the operating system reported it.
inline std::error_code last_os_error(int errno_value) {
  return {errno_value, std::system_category()};
}

}  // namespace runner

// Propagates the error of an IoResult expression to the caller; evaluates to nothing.
#define DORVANE_TRY(expr)                 \
  do {                                    \
    auto dorvane_try_result_ = (expr);    \
    if (!dorvane_try_result_.ok()) {      \
      return dorvane_try_result_.error(); \
    }                                     \
  } while (false)

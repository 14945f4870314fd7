#pragma once
// Result<T, E>: the value of an operation, or the error that stopped it. One shape for every
// operation that can fail in a way the caller handles: I/O, number syntax, the command line.
// Reading the side a result does not hold is a programming error that asserts in debug builds,
// with one exception: the error of a successful IoResult reads as the zero error code.
//
// IoResult<T>: the value of an operation that touches files or streams, or the operating
// system's error exactly as it was reported. Callers pass the error up unchanged.

#include <cassert>
#include <optional>
#include <system_error>
#include <type_traits>
#include <utility>
#include <variant>

namespace runner {

namespace result_detail {

// std::error_code has a value that means "no error": a zero error code makes a successful
// Result<void, std::error_code>, and the error of a successful result reads as it. Other error
// types have none.
template <typename E>
inline constexpr bool is_error_code = std::is_same_v<E, std::error_code>;

// The error code is a small value and is read as a copy; other errors are read in place.
template <typename E>
using ErrorRead = std::conditional_t<is_error_code<E>, E, const E&>;

}  // namespace result_detail

template <typename T, typename E>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "the two sides of a Result need different types");

 public:
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(E error) : held_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return (assert(ok()), *std::get_if<0>(&held_)); }
  T& value() & { return (assert(ok()), *std::get_if<0>(&held_)); }
  T&& value() && { return (assert(ok()), std::move(*std::get_if<0>(&held_))); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  // A temporary result gives its error away, so that no reference outlives the result.
  result_detail::ErrorRead<E> error() const& {
    if constexpr (result_detail::is_error_code<E>) {
      if (ok()) {
        return E();
      }
    }
    return (assert(!ok()), *std::get_if<1>(&held_));
  }
  E error() && {
    if constexpr (result_detail::is_error_code<E>) {
      if (ok()) {
        return E();
      }
    }
    return (assert(!ok()), std::move(*std::get_if<1>(&held_)));
  }

 private:
  std::variant<T, E> held_;
};

// An operation that has no value: success, or the error.
template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  // NOLINTNEXTLINE(google-explicit-constructor)
  Result(E error) {
    if constexpr (result_detail::is_error_code<E>) {
      if (!error) {
        return;  // the operating system reported success
      }
    }
    error_.emplace(std::move(error));
  }

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }

  result_detail::ErrorRead<E> error() const& {
    if constexpr (result_detail::is_error_code<E>) {
      if (ok()) {
        return E();
      }
    }
    return (assert(!ok()), *error_);
  }
  E error() && {
    if constexpr (result_detail::is_error_code<E>) {
      if (ok()) {
        return E();
      }
    }
    return (assert(!ok()), std::move(*error_));
  }

 private:
  std::optional<E> error_;
};

template <typename T>
using IoResult = Result<T, std::error_code>;

// The error code of the C library's errno, as the operating system reported it.
inline std::error_code last_os_error(int errno_value) {
  return {errno_value, std::system_category()};
}

}  // namespace runner

// Propagates the error of a Result expression to the caller; evaluates to nothing.
#define DORVANE_TRY(expr)                            \
  do {                                               \
    auto dorvane_try_result_ = (expr);               \
    if (!dorvane_try_result_.ok()) {                 \
      return std::move(dorvane_try_result_).error(); \
    }                                                \
  } while (false)

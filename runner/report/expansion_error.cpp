#include "runner/io_error.hpp"

// Placeholder category; the terminal capability expansion gives it its messages.
namespace runner {
namespace {
class InvalidDataCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "invalid data"; }
  std::string message(int) const override { return "invalid data"; }
};
}  // namespace

const std::error_category& invalid_data_category() {
  static const InvalidDataCategory category;
  return category;
}
}  // namespace runner

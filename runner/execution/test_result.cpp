// TestResult (dorvane/test_descriptor.hpp): its message, kept on the heap.

#include <string>
#include <utility>

#include "dorvane/test_descriptor.hpp"

namespace dorvane {

TestResult TestResult::failure(std::string message) {
  TestResult result;
  result.message_ = new std::string(std::move(message));
  return result;
}

TestResult TestResult::from_status(std::int32_t status) {
  if (status == 0) {
    return success();
  }
  // The status becomes part of the text, so a status of 3 reads "status code (3)"; negative values
  // take this path too, since only 0 counts as success.
  return failure("the test returned a termination value with a non-zero status code (" +
                 std::to_string(status) + ") which indicates a failure");
}

// Each copy owns a string of its own, and a null message stays null.
TestResult::TestResult(const TestResult& other)
    : message_(other.message_ != nullptr ? new std::string(*other.message_) : nullptr) {}

// The copy is made in a temporary before the old message is deleted, so an allocation that throws
// leaves this object unchanged.
TestResult& TestResult::operator=(const TestResult& other) {
  if (this != &other) {
    *this = TestResult(other);
  }
  return *this;
}

TestResult& TestResult::operator=(TestResult&& other) noexcept {
  // Without this test a self-move would delete the string and then keep the pointer to it.
  if (this != &other) {
    delete message_;
    message_ = std::exchange(other.message_, nullptr);
  }
  return *this;
}

void TestResult::release() noexcept {
  delete message_;
  message_ = nullptr;
}

}  // namespace dorvane

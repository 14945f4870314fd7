// The Windows tests' entry: GoogleTest, or the work of a child run (see run_as_child).

#include <gtest/gtest.h>

#include "windows_test_support.hpp"

int main(int argc, char** argv) {
  if (const auto status = windows_tests::run_as_child()) {
    return *status;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

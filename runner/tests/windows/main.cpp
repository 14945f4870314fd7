// The Windows tests' entry: GoogleTest, or, with the flag of print_arguments_as_hex, the child
// run that shows how the platform layer reads this process's command line.

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cwchar>

#include "windows_test_support.hpp"

int main(int argc, char** argv) {
  // The flag is checked in the system's own UTF-16 form of the command line, so that checking it
  // does not depend on the conversion under test.
  if (std::wcsstr(::GetCommandLineW(), windows_tests::print_arguments_flag) != nullptr) {
    return windows_tests::print_arguments_as_hex();
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}

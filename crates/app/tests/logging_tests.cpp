// Placeholder: the logging test suite.
#include "runner/driver.hpp"

int main() {
  runner::run_static_tests({});
  return 0;
}

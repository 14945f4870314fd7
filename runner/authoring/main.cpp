// dorvane::runner_main: a main that runs the tests registered with DORVANE_TEST.

#include "dorvane/test.hpp"

int main() {
  runner::run_registered_tests();
  return 0;
}

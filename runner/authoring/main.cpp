// dorvane::runner_main: a main that runs the tests registered with DORVANE_TEST.

#include "dorvane/test.hpp"
#include "runner/base/public_api.hpp"

int main() {
  dorvane::run_registered_tests();
  return 0;
}

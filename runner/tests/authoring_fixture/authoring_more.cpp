// A second source of registered tests: their names sort before, between and after those of
// authoring_tests.cpp, so the listing shows that the runner orders them by name whatever the
// order in which the linker placed their registrations.

#include <dorvane/test.hpp>

DORVANE_TEST(aa_first_by_name) {}

DORVANE_TEST(ignored_between_sources, dorvane::ignore()) {}

DORVANE_TEST(zz_last_by_name) {
  DORVANE_CHECK_EQ(1, 1);
}

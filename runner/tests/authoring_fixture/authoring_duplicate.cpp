// Registers a second test named like one of authoring_more.cpp: the executable must refuse to
// run, naming both positions.

#include <dorvane/test.hpp>

DORVANE_TEST(zz_last_by_name) {}

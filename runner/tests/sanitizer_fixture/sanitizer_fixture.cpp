// The fixture of the sanitizer end-to-end tests, built with a sanitizer (while the runner it links
// may be built without): one test per kind of error (a heap buffer overflow, a use after free, a
// write through null, a signed overflow, a data race, a leak) beside tests that pass. Each error
// happens in a function of its own.

#include <dorvane/test.hpp>

#include <climits>
#include <iostream>
#include <thread>

namespace {

volatile int index_past_end = 4;
int* volatile kept = nullptr;

[[gnu::noinline]] int read_past_the_end() {
  int* values = new int[4]{1, 2, 3, 4};
  const int value = values[index_past_end];
  delete[] values;
  return value;
}

[[gnu::noinline]] int read_after_free() {
  int* values = new int[4]{1, 2, 3, 4};
  kept = values;
  delete[] values;
  return kept[1];
}

[[gnu::noinline]] int overflow(int value) {
  return value + 1;
}

int shared_counter = 0;

[[gnu::noinline]] void race() {
  std::thread other([] { ++shared_counter; });
  ++shared_counter;
  other.join();
}

[[gnu::noinline]] void leak() {
  kept = new int[25];
  kept = nullptr;
}

int* volatile null_pointer = nullptr;

[[gnu::noinline]] void write_through_null() {
  *null_pointer = 1;
}

volatile int sink = 0;

}  // namespace

DORVANE_TEST(address_heap_overflow) {
  std::cout << "before the overflow\n";
  sink = read_past_the_end();
}

DORVANE_TEST(address_segv) {
  write_through_null();
}

DORVANE_TEST(address_use_after_free) {
  sink = read_after_free();
}

DORVANE_TEST(leak_new) {
  leak();
}

DORVANE_TEST(pass_first) {
  std::cout << "first passes\n";
}

DORVANE_TEST(pass_second) {}

DORVANE_TEST(thread_data_race) {
  race();
}

DORVANE_TEST(undefined_signed_overflow) {
  volatile int most = INT_MAX;
  sink = overflow(most);
}

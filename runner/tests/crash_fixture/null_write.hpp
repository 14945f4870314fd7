// The write through null of the fixtures' tests that end with SIGSEGV. The pointer is read at
// run time, so the compiler cannot prove the write away. UndefinedBehaviorSanitizer's null check
// is left out of this one function: in a build sanitized as a whole the write still raises the
// signal the tests expect, instead of becoming the sanitizer's report.

#pragma once

namespace fixture {

inline int* volatile null_pointer = nullptr;

[[gnu::noinline]] __attribute__((no_sanitize("null"))) inline void write_through_null() {
  *null_pointer = 1;
}

}  // namespace fixture

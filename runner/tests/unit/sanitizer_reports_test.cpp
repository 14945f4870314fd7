/*
 * Passes pairs of summary line and report text, written as literals, to sanitizer_error_kind and
 * checks the short kind it returns: the sanitizer's name and the error, without address, process
 * id, operands or source position.
 */
#include "runner/supervise/sanitizer_reports.hpp"

#include <gtest/gtest.h>

#include <string>

namespace runner {
namespace {

TEST(SanitizerReports, ErrorKindFromTheFirstErrorLineElseTheSummary) {
  struct Case {
    std::string summary;
    std::string report;
    std::string kind;
  };
  // The leak row tells the two sources apart: its summary names AddressSanitizer, its report
  // LeakSanitizer, and the report must win. With an empty report the summary decides, and one that
  // ends after the sanitizer's name gives that name alone.
  const Case cases[] = {
      {"SUMMARY: AddressSanitizer: heap-buffer-overflow t.cpp:19 in f",
       "====\n==12==ERROR: AddressSanitizer: heap-buffer-overflow on address 0x60 at pc 0x1\nREAD",
       "AddressSanitizer: heap-buffer-overflow"},
      {"SUMMARY: AddressSanitizer: 100 byte(s) leaked in 1 allocation(s).",
       "\n==12==ERROR: LeakSanitizer: detected memory leaks\n\nDirect leak of 100 byte(s)",
       "LeakSanitizer: detected memory leaks"},
      {"SUMMARY: ThreadSanitizer: data race t.cpp:39 in race",
       "==================\nWARNING: ThreadSanitizer: data race (pid=10152)\n  Read of size 4",
       "ThreadSanitizer: data race"},
      // UndefinedBehaviorSanitizer writes no error line: its runtime error names the kind.
      {"SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior t.cpp:32:18 in",
       "t.cpp:32:18: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented",
       "UndefinedBehaviorSanitizer: signed integer overflow"},
      {"SUMMARY: UndefinedBehaviorSanitizer: undefined-behavior t.cpp:1:2 in", "",
       "UndefinedBehaviorSanitizer: undefined-behavior"},
      {"SUMMARY: MemorySanitizer", "", "MemorySanitizer"},
  };
  for (const Case& c : cases) {
    // A mismatch does not stop the loop, so the summary is printed to tell which row failed.
    EXPECT_EQ(sanitizer_error_kind(c.summary, c.report), c.kind) << c.summary;
  }
}

}  // namespace
}  // namespace runner

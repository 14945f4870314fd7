/*
 * Checks how a crash is pinned on a test from two inputs: an optional crash record and the ids of
 * the tests still running. One table feeds both to blame_crash and compares kind and id. A record
 * with a nonzero tag decides first; otherwise the running list does, and only a single entry there
 * names a test.
 */
#include "runner/supervise/crash_attribution.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace runner {
namespace {

using Kind = CrashBlame::Kind;

// A tag is a test's id plus one: 3 stands for test 2, and 0 is left for a thread that belongs to
// no test.
std::optional<platform::CrashRecord> record_with_tag(std::uint64_t tag) {
  platform::CrashRecord record;
  record.tag = tag;
  record.code = 11;
  return record;
}

TEST(CrashAttribution, BlamesByRecordThenByTheOnlyRunningTest) {
  struct Case {
    std::string what;
    std::optional<platform::CrashRecord> record;
    std::vector<std::uint64_t> running;
    CrashBlame expected;
  };
  const std::vector<Case> cases = {
      {"the record names a running test", record_with_tag(3), {4, 2, 7}, {Kind::test, 2}},
      {"the record names a test with its result",
       record_with_tag(9),
       {4},
       {Kind::finished_test, 8}},
      {"  ... also with nothing running", record_with_tag(1), {}, {Kind::finished_test, 0}},
      {"no test's thread, one running", record_with_tag(0), {5}, {Kind::test, 5}},
      {"no record, one running", std::nullopt, {5}, {Kind::test, 5}},
      {"no record, several running", std::nullopt, {5, 6}, {Kind::one_of_several, 0}},
      {"no test's thread, several running", record_with_tag(0), {5, 6}, {Kind::one_of_several, 0}},
      {"nothing running", std::nullopt, {}, {Kind::nobody, 0}},
  };
  for (const Case& c : cases) {
    const CrashBlame blame = blame_crash(c.record, c.running);
    EXPECT_EQ(blame.kind, c.expected.kind) << c.what;
    EXPECT_EQ(blame.id, c.expected.id) << c.what;
  }
}

}  // namespace
}  // namespace runner

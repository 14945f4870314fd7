#pragma once
// Who a worker's death belongs to, from its crash record and the tests that were running in it
// (started, no result). Plain code: the supervisor acts on the answer.

#include <cstdint>
#include <optional>
#include <span>

#include "runner/platform/worker_process.hpp"

namespace runner {

struct CrashBlame {
  enum class Kind {
    test,            // the test `id` crashed: it fails with the crash notice
    finished_test,   // a thread of the test `id`, already reported, crashed after its result
    one_of_several,  // not known which of the running tests: they run again one at a time
    nobody,          // no test was running
  };
  Kind kind = Kind::nobody;
  std::uint64_t id = 0;

  bool operator==(const CrashBlame&) const = default;
};

// The record's tag is the crashing thread's test id plus one (0: no test's thread).
CrashBlame blame_crash(const std::optional<platform::CrashRecord>& record,
                       std::span<const std::uint64_t> running);

}  // namespace runner

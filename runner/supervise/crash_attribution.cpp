/*
 * Decides whom to blame for a worker's death: a nonzero tag in the record settles it, otherwise
 * the number of running tests does.
 */
#include "runner/supervise/crash_attribution.hpp"

#include <algorithm>

namespace runner {

CrashBlame blame_crash(const std::optional<platform::CrashRecord>& record,
                       std::span<const std::uint64_t> running) {
  if (record && record->tag != 0) {
    // Tag 0 is excluded above, so this cannot wrap; tag 1 gives id 0.
    const std::uint64_t id = record->tag - 1;
    const bool is_running = std::find(running.begin(), running.end(), id) != running.end();
    return {is_running ? CrashBlame::Kind::test : CrashBlame::Kind::finished_test, id};
  }
  if (running.size() == 1) {
    return {CrashBlame::Kind::test, running.front()};
  }
  if (running.size() > 1) {
    return {CrashBlame::Kind::one_of_several, 0};
  }
  return {};
}

}  // namespace runner

#pragma once
// What the POSIX and Windows worker processes share: the byte layout of a crash record and the
// shape of the worker-pipes variable. Plain code, no operating-system call. Included only by
// runner/platform/.

#include <array>
#include <optional>
#include <string_view>

#include "runner/platform/worker_process.hpp"

namespace runner::platform {

// Writes the record into bytes in the layout decode_crash_record() reads. Async-signal-safe:
// plain stores only, no allocation.
void encode_crash_record(const CrashRecord& record, unsigned char (&bytes)[crash_record_size]);

// The three comma-separated fields of the worker-pipes variable, control first; nothing when the
// value has more or fewer. The fields themselves are for the caller to read.
std::optional<std::array<std::string_view, 3>> split_worker_pipes(std::string_view value);

}  // namespace runner::platform

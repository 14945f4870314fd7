#pragma once
// What the POSIX and Windows worker processes share: the byte layout of a crash record and the
// shape of the worker-pipes variable. Plain code, no operating-system call. Included only by
// runner/platform/.

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "runner/platform/worker_process.hpp"

namespace runner::platform {

// Writes the record into bytes in the layout decode_crash_record() reads. Async-signal-safe:
// plain stores only, no allocation.
void encode_crash_record(const CrashRecord& record, unsigned char (&bytes)[crash_record_size]);

// The three comma-separated fields of the worker-pipes variable, control first; nothing when the
// value has more or fewer. The fields themselves are for the caller to read.
// A field for the output region may follow them after a semicolon: it is cut off value and
// returned (empty when there is none).
std::optional<std::array<std::string_view, 3>> split_worker_pipes(std::string_view value);
std::string_view take_region_field(std::string_view& value);

// A new output region for a worker (WorkerPipes::region), or nothing when the system cannot make
// one: as large as the address space takes, up to 4 GiB (256 MiB where addresses have 32 bits).
std::shared_ptr<SharedMemory> make_output_region();

// The worker's output region, mapped from the variable's field; nothing without one, or when it
// cannot be mapped.
std::shared_ptr<SharedMemory> open_output_region(std::string_view field);

}  // namespace runner::platform

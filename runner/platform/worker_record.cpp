// The crash record's bytes and the worker-pipes variable's shape, the same on every host.

#include "runner/platform/worker_record.hpp"

namespace runner::platform {
namespace {

// put_u32() stores the low byte first, so in the pipe these bytes stand as 31 52 43 44, the text
// backwards.
constexpr std::uint32_t kRecordMagic = 0x44435231;  // "DCR1"

// Shifting fixes the order, low byte first, whatever the host's own byte order.
void put_u32(unsigned char* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<unsigned char>(value >> (8 * i));
  }
}

void put_u64(unsigned char* at, std::uint64_t value) {
  put_u32(at, static_cast<std::uint32_t>(value));
  put_u32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

// The fields start at 0, 4, 8, 16, 24 and 28 and fill all 32 bytes, so none is left unset. An
// offset changed here must change in decode_crash_record() too.
void encode_crash_record(const CrashRecord& record, unsigned char (&bytes)[crash_record_size]) {
  put_u32(bytes, kRecordMagic);
  put_u32(bytes + 4, static_cast<std::uint32_t>(record.kind));
  put_u64(bytes + 8, record.tag);
  put_u64(bytes + 16, record.thread_id);
  put_u32(bytes + 24, record.code);
  put_u32(bytes + 28, record.stack_overflow ? 1U : 0U);
}

std::optional<CrashRecord> decode_crash_record(std::string_view bytes) {
  if (bytes.size() != crash_record_size) {
    return std::nullopt;
  }
  const auto u32 = [&bytes](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    }
    return value;
  };
  const auto u64 = [&u32](std::size_t at) {
    return static_cast<std::uint64_t>(u32(at)) | (static_cast<std::uint64_t>(u32(at + 4)) << 32);
  };
  // The kind is range-checked before the cast below, so a decoded record never holds a value
  // outside the enum; a new kind needs the upper bound raised.
  if (u32(0) != kRecordMagic || u32(4) < 1 || u32(4) > 3) {
    return std::nullopt;
  }
  CrashRecord record;
  record.kind = static_cast<CrashRecord::Kind>(u32(4));
  record.tag = u64(8);
  record.thread_id = u64(16);
  record.code = u32(24);
  record.stack_overflow = u32(28) != 0;
  return record;
}

std::optional<std::array<std::string_view, 3>> split_worker_pipes(std::string_view value) {
  std::array<std::string_view, 3> fields;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::size_t comma = value.find(',');
    const bool last = i + 1 == fields.size();
    // A comma must follow the first two fields but not the third: "3,4" fails at the second field,
    // "3,4,5,6" at the third. Empty fields pass.
    if ((comma == std::string_view::npos) != last) {
      return std::nullopt;
    }
    fields[i] = value.substr(0, comma);
    value.remove_prefix(last ? value.size() : comma + 1);
  }
  return fields;
}

// Must run before split_worker_pipes(), which would leave the semicolon and the rest in the third
// field. "3,4,5;r" returns "r" and leaves "3,4,5".
std::string_view take_region_field(std::string_view& value) {
  const std::size_t semicolon = value.find(';');
  if (semicolon == std::string_view::npos) {
    return {};
  }
  const std::string_view field = value.substr(semicolon + 1);
  value = value.substr(0, semicolon);
  return field;
}

std::shared_ptr<SharedMemory> make_output_region() {
  constexpr std::size_t size = sizeof(void*) >= 8 ? std::size_t{1} << 32 : std::size_t{1} << 28;
  auto made = SharedMemory::create(size, std::size_t{1} << 24);
  // The error is dropped: a null region means output comes through the events pipe instead.
  return made ? std::shared_ptr<SharedMemory>(std::move(*made)) : nullptr;
}

std::shared_ptr<SharedMemory> open_output_region(std::string_view field) {
  if (field.empty()) {
    return nullptr;
  }
  auto opened = SharedMemory::open(field);
  return opened ? std::shared_ptr<SharedMemory>(std::move(*opened)) : nullptr;
}

}  // namespace runner::platform

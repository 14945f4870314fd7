/*
 * Encodes and decodes the messages between parent and worker. Each is a kind byte, a four-byte
 * payload length and the payload, its numbers low byte first. The encode functions fill a Writer
 * and finish it; on the other side MessageReader::feed collects bytes in whatever pieces the pipe
 * delivers and next() cuts out whole messages and decodes them through a Reader. Fields carry no
 * names, so each encoder and its case in next() must keep the same order and widths. select_job
 * turns a decoded job back into a selection of the worker's own table.
 */
#include "runner/supervise/worker_protocol.hpp"

#include <bit>
#include <limits>
#include <utility>

#include "runner/execution/failure.hpp"

namespace runner {
namespace {

class Writer {
 public:
  // Reserves the five header bytes; the length in bytes 1 to 4 stays zero until finish() knows it.
  explicit Writer(MessageKind kind) : bytes_(5, '\0') { bytes_[0] = static_cast<char>(kind); }
  void u8(std::uint8_t value) { bytes_ += static_cast<char>(value); }
  // Shifting makes the byte order independent of the machine: 0x01020304 goes out as 04 03 02 01.
  void u32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
      bytes_ += static_cast<char>(static_cast<unsigned char>(value >> (8 * i)));
    }
  }
  void u64(std::uint64_t value) {
    u32(static_cast<std::uint32_t>(value));
    u32(static_cast<std::uint32_t>(value >> 32));
  }
  void f64(double value) { u64(std::bit_cast<std::uint64_t>(value)); }
  // The length in front lets other fields follow the text. rest() writes none, so it must come
  // last in a payload.
  void text(std::string_view value) {
    u32(static_cast<std::uint32_t>(value.size()));
    bytes_ += value;
  }
  void rest(std::string_view value) { bytes_ += value; }
  // The length leaves out the header: a start event holds one u64, so its length is 8 and the
  // message takes 13 bytes. The writer's bytes are moved out, hence the rvalue qualifier.
  std::string finish() && {
    const auto length = static_cast<std::uint32_t>(bytes_.size() - 5);
    for (std::size_t i = 0; i < 4; ++i) {
      bytes_[1 + i] = static_cast<char>(static_cast<unsigned char>(length >> (8 * i)));
    }
    return std::move(bytes_);
  }

 private:
  std::string bytes_;
};

// Takes fields off the front of one payload. The first field that does not fit clears ok_ for
// good, and later numbers read as 0 and texts as empty, so a caller can read a whole run of fields
// and check ok() once.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  bool ok() const { return ok_; }
  bool at_end() const { return bytes_.empty(); }
  std::uint8_t u8() {
    if (!take(1)) {
      return 0;
    }
    return static_cast<std::uint8_t>(taken_[0]);
  }
  std::uint32_t u32() {
    if (!take(4)) {
      return 0;
    }
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      // The step through unsigned char matters where char is signed: a byte of 0x80 would
      // otherwise extend its sign over the higher bits.
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(taken_[i])) << (8 * i);
    }
    return value;
  }
  std::uint64_t u64() {
    // The low half is read in its own statement because the operands of | have no fixed order of
    // evaluation.
    const std::uint64_t low = u32();
    return low | (static_cast<std::uint64_t>(u32()) << 32);
  }
  double f64() { return std::bit_cast<double>(u64()); }
  std::string text() {
    const std::uint32_t size = u32();
    // The size is checked against the bytes present before a string is made, so a wrong size
    // allocates nothing.
    if (!take(size)) {
      return {};
    }
    return std::string(taken_);
  }
  std::size_t left() const { return bytes_.size(); }
  std::string rest() {
    std::string all(bytes_);
    bytes_ = {};
    return all;
  }

 private:
  bool take(std::size_t size) {
    if (!ok_ || bytes_.size() < size) {
      ok_ = false;
      return false;
    }
    // taken_ views the payload and holds only until the next take(), so callers copy what they
    // keep.
    taken_ = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return true;
  }

  std::string_view bytes_;
  std::string_view taken_;
  bool ok_ = true;
};

// next() treats a result with a greater outcome byte as broken; a kind numbered above this one
// needs the bound moved.
constexpr std::uint8_t kMaxOutcomeKind =
    static_cast<std::uint8_t>(TestOutcome::Kind::time_limit_exceeded);

}  // namespace

namespace {

// One bit for each change, so they combine in a byte: clear_ignore with pad_name is 5. read_tests
// refuses any bit outside these three.
constexpr std::uint8_t kClearIgnore = 1;
constexpr std::uint8_t kBenchAsTest = 2;
constexpr std::uint8_t kPadName = 4;

// The casts here and in nanos_of keep the bits, so a negative count comes back unchanged.
std::uint64_t nanos_bits(Nanos value) {
  return static_cast<std::uint64_t>(value.count());
}

Nanos nanos_of(std::uint64_t bits) {
  return Nanos(static_cast<Nanos::rep>(bits));
}

void write_tests(Writer& out, const std::vector<JobTest>& tests) {
  out.u64(tests.size());
  for (const JobTest& test : tests) {
    out.u64(test.id);
    out.u64(test.from.index);
    const SelectionChange& change = test.from.change;
    out.u8((change.clear_ignore ? kClearIgnore : 0) | (change.bench_as_test ? kBenchAsTest : 0) |
           (change.pad_name ? kPadName : 0));
  }
}

// False for a change this side does not know.
bool read_tests(Reader& in, std::vector<JobTest>& tests) {
  const std::uint64_t count = in.u64();
  // Each test takes 17 bytes: a count beyond what the payload holds is broken, not allocated.
  if (!in.ok() || count > in.left() / 17) {
    return false;
  }
  tests.resize(static_cast<std::size_t>(count));
  for (JobTest& test : tests) {
    test.id = in.u64();
    test.from.index = in.u64();
    const std::uint8_t bits = in.u8();
    if ((bits & ~(kClearIgnore | kBenchAsTest | kPadName)) != 0) {
      return false;
    }
    test.from.change = SelectionChange{(bits & kClearIgnore) != 0, (bits & kBenchAsTest) != 0,
                                       (bits & kPadName) != 0};
  }
  return in.ok();
}

// Writes 83 bytes whatever is set: an absent optional still sends its flag and filler values.
// read_job_settings must read the same fields in the same order.
void write_job_settings(Writer& out, const Job& job) {
  const ScheduleSettings& schedule = job.schedule;
  out.u64(schedule.thread_count);
  out.u8(schedule.fail_fast ? 1 : 0);
  out.u8(schedule.long_running_interval ? 1 : 0);
  // The flag tells an absent interval from one of zero, as both send 0 here. A negative interval
  // is sent as 0.
  out.u64(schedule.long_running_interval ? static_cast<std::uint64_t>(std::max<std::int64_t>(
                                               schedule.long_running_interval->count(), 0))
                                         : 0);
  out.u64(job.one_at_a_time);
  const TestSettings& settings = job.settings;
  out.u8(settings.run_tests ? 1 : 0);
  out.u8(settings.run_benchmarks ? 1 : 0);
  out.u8(settings.capture ? 1 : 0);
  out.u8(settings.watch_stacks ? 1 : 0);
  out.u8(settings.leak_check ? 1 : 0);
  out.u8(settings.time_thresholds ? 1 : 0);
  const TimeThresholds thresholds = settings.time_thresholds.value_or(TimeThresholds{});
  for (const Nanos value :
       {thresholds.unit_warn, thresholds.unit_critical, thresholds.integration_warn,
        thresholds.integration_critical, thresholds.doc_warn, thresholds.doc_critical}) {
    out.u64(nanos_bits(value));
  }
  out.u8(thresholds.fail_on_excess ? 1 : 0);
  out.u8(job.notice_written ? 1 : 0);
  out.u8(job.passing_output ? 1 : 0);
}

// Checks nothing itself: a short payload leaves the Reader failed, which read_tests and next()
// notice. Any flag byte but 0 counts as true.
void read_job_settings(Reader& in, Job& job) {
  ScheduleSettings& schedule = job.schedule;
  schedule.thread_count = in.u64();
  schedule.fail_fast = in.u8() != 0;
  const bool has_interval = in.u8() != 0;
  const std::uint64_t interval = in.u64();
  if (has_interval) {
    // A value above the signed maximum would turn negative in the cast, so it is capped first.
    schedule.long_running_interval = std::chrono::nanoseconds(static_cast<std::int64_t>(
        std::min<std::uint64_t>(interval, std::numeric_limits<std::int64_t>::max())));
  }
  job.one_at_a_time = in.u64();
  TestSettings& settings = job.settings;
  settings.run_tests = in.u8() != 0;
  settings.run_benchmarks = in.u8() != 0;
  settings.capture = in.u8() != 0;
  settings.watch_stacks = in.u8() != 0;
  settings.leak_check = in.u8() != 0;
  const bool has_thresholds = in.u8() != 0;
  TimeThresholds thresholds;
  for (Nanos* value :
       {&thresholds.unit_warn, &thresholds.unit_critical, &thresholds.integration_warn,
        &thresholds.integration_critical, &thresholds.doc_warn, &thresholds.doc_critical}) {
    *value = nanos_of(in.u64());
  }
  thresholds.fail_on_excess = in.u8() != 0;
  // The threshold fields are read even when the flag is off, to keep the reader in step with the
  // writer, and are then dropped.
  if (has_thresholds) {
    settings.time_thresholds = thresholds;
  }
  job.notice_written = in.u8() != 0;
  job.passing_output = in.u8() != 0;
}

}  // namespace

std::string encode_job(const Job& job) {
  Writer out(MessageKind::job);
  out.u64(job.table_size);
  out.u64(job.names_hash);
  write_job_settings(out, job);
  write_tests(out, job.tests);
  write_tests(out, job.benchmarks);
  return std::move(out).finish();
}

// Tests travel as indexes into the table, which mean the same only if both sides have the same
// table. The size, each index and the hash of the selected names are checked before the selection
// is returned.
JobSelection select_job(std::span<const TestDescriptor> table, const Job& job) {
  if (table.size() != job.table_size) {
    raise_failure("the worker's tests are not the ones its parent selected");
  }
  JobSelection selection{SelectedTests(table), SelectedTests(table)};
  NamesHash names;
  for (const auto* part : {&job.tests, &job.benchmarks}) {
    SelectedTests& kept = part == &job.tests ? selection.tests : selection.benchmarks;
    for (const JobTest& test : *part) {
      // The bound must be checked before the name is looked up in the table.
      if (test.from.index >= table.size()) {
        raise_failure("the worker was given a test it does not have");
      }
      names.add(table[test.from.index].name);
      kept.select(test.from.index, test.from.change);
    }
  }
  // Catches a table of equal size with other names at the selected indexes. The hash takes the
  // tests first, then the benchmarks, so the parent's must be built in that order.
  if (names.value() != job.names_hash) {
    raise_failure("the worker's tests are not the ones its parent selected");
  }
  return selection;
}

std::string encode_event(MessageKind kind, std::uint64_t id) {
  Writer out(kind);
  // Other kinds drop the id and send an empty payload; next() would take an id after "done" as
  // leftover bytes and break.
  if (kind == MessageKind::start || kind == MessageKind::long_running) {
    out.u64(id);
  }
  return std::move(out).finish();
}

std::string encode_output(std::uint64_t id, std::string_view bytes) {
  Writer out(MessageKind::output);
  out.u64(id);
  out.rest(bytes);
  return std::move(out).finish();
}

// Sends only the place of the output, not its bytes: the payload is 24 bytes however large the
// block is.
std::string encode_block(std::uint64_t id, OutputBlock block) {
  Writer out(MessageKind::block);
  out.u64(id);
  out.u64(block.offset);
  out.u64(block.size);
  return std::move(out).finish();
}

std::string encode_result(std::uint64_t id, const FinishedTest& finished, bool notice_written,
                          bool output_lent) {
  Writer out(MessageKind::result);
  out.u64(id);
  const TestOutcome& outcome = finished.outcome;
  out.u8(static_cast<std::uint8_t>(outcome.kind));
  out.text(outcome.message);
  out.f64(outcome.bench.median);
  out.f64(outcome.bench.deviation);
  out.f64(outcome.bench.sum);
  out.u64(outcome.bench.mb_per_second);
  out.u8(notice_written ? 1 : 0);
  out.u8(output_lent ? 1 : 0);
  out.u8(finished.exec_time ? 1 : 0);
  out.u64(finished.exec_time ? static_cast<std::uint64_t>(finished.exec_time->count()) : 0);
  // The pieces are joined without marks between them and arrive as one string in the message's
  // bytes.
  for (const std::string_view piece : finished.output.pieces()) {
    out.rest(piece);
  }
  return std::move(out).finish();
}

std::string encode_stack(std::uint64_t id, std::uint64_t thread_id,
                         const std::optional<std::string>& frames_text) {
  Writer out(MessageKind::stack);
  out.u64(id);
  out.u64(thread_id);
  // The flag keeps a stack that could not be taken apart from one whose text is empty.
  out.u8(frames_text ? 1 : 0);
  out.rest(frames_text ? *frames_text : std::string_view());
  return std::move(out).finish();
}

// The tag is the test's id plus one, with 0 for no test: test 4 travels as 5 and next() turns it
// back into 4.
std::string encode_sanitizer(std::uint64_t tag, std::string_view error_kind,
                             std::string_view report) {
  Writer out(MessageKind::sanitizer);
  out.u64(tag);
  out.text(error_kind);
  out.rest(report);
  return std::move(out).finish();
}

void MessageReader::feed(std::string_view bytes) {
  // Consumed bytes are dropped only here. An emptied buffer is cleared at no cost; otherwise the
  // unread tail is moved only once more than 65536 consumed bytes lie before it, not at each feed.
  if (position_ == buffer_.size()) {
    buffer_.clear();
    position_ = 0;
  } else if (position_ > 65536) {
    buffer_.erase(0, position_);
    position_ = 0;
  }
  buffer_ += bytes;
}

// Returns nothing both when more bytes are needed and when the stream is broken; broken() tells
// which. One feed can complete several messages, so callers repeat this until it returns nothing.
// Once broken, the reader stays so.
std::optional<Message> MessageReader::next() {
  if (broken_ || buffer_.size() - position_ < 5) {
    return std::nullopt;
  }
  const std::string_view available = std::string_view(buffer_).substr(position_);
  Reader header(available.substr(1, 4));
  const std::uint32_t length = header.u32();
  // position_ has not moved yet, so an incomplete message is looked at afresh after the next feed:
  // with length 8 and 10 bytes present, only 5 of the payload are there.
  if (available.size() - 5 < length) {
    return std::nullopt;
  }
  Message message;
  message.kind = static_cast<MessageKind>(available[0]);
  Reader in(available.substr(5, length));
  // Moving on before decoding leaves the payload's view valid, since the buffer itself changes
  // only in feed(). Widening length first keeps the sum from wrapping at 32 bits.
  position_ += 5 + std::size_t{length};

  switch (message.kind) {
    case MessageKind::job: {
      Job& job = message.job;
      job.table_size = in.u64();
      job.names_hash = in.u64();
      read_job_settings(in, job);
      if (!read_tests(in, job.tests) || !read_tests(in, job.benchmarks)) {
        broken_ = true;
        return std::nullopt;
      }
      break;
    }
    case MessageKind::ack:
    case MessageKind::done:
    case MessageKind::fatal:
    case MessageKind::stacks_end:
      break;
    case MessageKind::sanitizer: {
      const std::uint64_t tag = in.u64();
      message.has_test = tag != 0;
      message.id = tag == 0 ? 0 : tag - 1;
      message.error_kind = in.text();
      message.bytes = in.rest();
      break;
    }
    case MessageKind::stack:
      message.id = in.u64();
      message.thread_id = in.u64();
      message.stack_taken = in.u8() != 0;
      message.bytes = in.rest();
      break;
    case MessageKind::start:
    case MessageKind::long_running:
      message.id = in.u64();
      break;
    case MessageKind::output:
      message.id = in.u64();
      message.bytes = in.rest();
      break;
    case MessageKind::block:
      message.id = in.u64();
      message.block.offset = in.u64();
      message.block.size = in.u64();
      break;
    case MessageKind::result: {
      message.id = in.u64();
      const std::uint8_t kind = in.u8();
      // Checked while still a plain byte, so no outcome kind beyond the known range reaches the
      // caller.
      if (kind > kMaxOutcomeKind) {
        broken_ = true;
        return std::nullopt;
      }
      message.outcome.kind = static_cast<TestOutcome::Kind>(kind);
      message.outcome.message = in.text();
      message.outcome.bench.median = in.f64();
      message.outcome.bench.deviation = in.f64();
      message.outcome.bench.sum = in.f64();
      message.outcome.bench.mb_per_second = in.u64();
      message.notice_written = in.u8() != 0;
      message.output_lent = in.u8() != 0;
      const bool has_time = in.u8() != 0;
      const std::uint64_t nanos = in.u64();
      if (has_time) {
        message.exec_time = Nanos(static_cast<Nanos::rep>(nanos));
      }
      message.bytes = in.rest();
      break;
    }
    // The length would allow skipping an unknown kind, but it ends the stream instead.
    default:
      broken_ = true;
      return std::nullopt;
  }
  // The payload must be used up exactly: a start event of 7 bytes fails ok(), one of 9 fails
  // at_end(), and either breaks the stream.
  if (!in.ok() || !in.at_end()) {
    broken_ = true;
    return std::nullopt;
  }
  return message;
}

}  // namespace runner

#pragma once
// The messages between the parent and a worker. Every message is a kind byte, the payload's
// length (32 bits, least significant byte first) and the payload. The parent sends one job and,
// while output is not captured, an acknowledgement for each start; the worker sends the events of
// its run as they happen: a start, a long-running notice, a block of the output region that a
// test's output goes to next (or, without a region, a piece of captured output), a result, and at
// the end "done", or "fatal" when a failure on its own thread ends it. Asked for the
// stacks of its tests (a signal, since its threads may all be stuck), it sends one stack message
// per test thread and then "stacks end".
//
// Tests are named by their id: the test's index in the run's selection, tests first, then
// benchmarks. The job gives each test's entry of the table and what selection changed in it: the
// worker selects nothing itself, and checks that its table is the parent's.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runner/execution/outcome.hpp"
#include "runner/execution/test_execution.hpp"
#include "runner/run/scheduler.hpp"
#include "runner/run/selection.hpp"
#include "runner/run/siphash.hpp"

namespace runner {

enum class MessageKind : std::uint8_t {
  job = 'J',
  ack = 'A',
  start = 'S',
  long_running = 'L',
  output = 'O',
  block = 'B',
  result = 'R',
  done = 'D',
  fatal = 'F',
  stack = 'K',
  stacks_end = 'E',
  sanitizer = 'Z',
};

// One test of a job: its id, and the entry of the table it comes from with its change.
struct JobTest {
  std::uint64_t id = 0;
  TableRef from;
};

struct Job {
  // The size of the parent's table, and the names of the job's entries in order (NamesHash over
  // the tests, then the benchmarks): a worker whose table differs is an error, never a run of
  // the wrong tests.
  std::uint64_t table_size = 0;
  std::uint64_t names_hash = 0;
  std::vector<JobTest> tests;       // in the order they run
  std::vector<JobTest> benchmarks;  // measured after the tests, in order
  // How many of the first tests run one at a time before the others.
  std::uint64_t one_at_a_time = 0;
  // The tests' schedule: thread count, fail fast and long-running interval. The parent keeps the
  // time limits: they travel as none.
  ScheduleSettings schedule;
  // What test execution takes from the run's options, watch_stacks included (a time limit may
  // stop a test: its stack can be asked for). The tag travels as 0: each test's is its id + 1.
  TestSettings settings;
  bool notice_written = false;  // the backtrace note has been reported already
  // The output of passing tests is reported (--show-output): it is wanted with their results, as
  // that of every other outcome always is.
  bool passing_output = false;
};

// The hash of the names, in order, as Job::names_hash holds it.
class NamesHash {
 public:
  void add(std::string_view name) {
    hasher_.write(name);
    hasher_.write(std::string_view("\0", 1));
  }
  std::uint64_t value() const { return hasher_.finish(); }

 private:
  SipHasher13 hasher_;
};

// Where a block is in the worker's output region: its first byte, and its size with its header.
struct OutputBlock {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The job's tests and benchmarks, made from this process's table as the parent selected them.
struct JobSelection {
  SelectedTests tests;
  SelectedTests benchmarks;
};

// Rebuilds the job's descriptors from the table, each entry with its change. A table of another
// size, an index beyond it or other names than the parent's raise a failure (fatal on the
// worker's own thread): no test runs that the parent did not select.
JobSelection select_job(std::span<const TestDescriptor> table, const Job& job);

struct Message {
  MessageKind kind = MessageKind::done;
  std::uint64_t id = 0;            // start, long_running, output, result
  std::string bytes;               // output: the piece; result: the captured output
  TestOutcome outcome;             // result
  std::optional<Nanos> exec_time;  // result
  // result: output is not captured and the worker has written a failure notice by now, so the
  // process's backtrace note has gone to standard error, where the parent does not see it
  bool notice_written = false;
  // result: the test's output in the region goes with it: the parent reads its blocks and gives
  // them back (else the worker has them back once the result is out)
  bool output_lent = false;
  OutputBlock block;            // block
  Job job;                      // job
  std::uint64_t thread_id = 0;  // stack: the test's thread
  bool stack_taken = false;     // stack: bytes holds its frames' lines
  std::string error_kind;       // sanitizer: "AddressSanitizer: heap-buffer-overflow"
  bool has_test = false;        // sanitizer: the report came from a thread of test id
};

std::string encode_job(const Job& job);
std::string encode_event(MessageKind kind, std::uint64_t id = 0);  // ack, start, long_running,
                                                                   // done, fatal
std::string encode_output(std::uint64_t id, std::string_view bytes);
std::string encode_block(std::uint64_t id, OutputBlock block);
std::string encode_result(std::uint64_t id, const FinishedTest& finished,
                          bool notice_written = false, bool output_lent = false);
// A sanitizer's report (bytes: its whole text) from a thread with the crash tag (0: of no test).
std::string encode_sanitizer(std::uint64_t tag, std::string_view error_kind,
                             std::string_view report);
// The stack of a test's thread: the lines of its frames, or nothing when it did not answer.
std::string encode_stack(std::uint64_t id, std::uint64_t thread_id,
                         const std::optional<std::string>& frames_text);

// Splits a byte stream into messages. A message that is not well formed ends the stream: next()
// gives nothing from then on and broken() says so.
class MessageReader {
 public:
  void feed(std::string_view bytes);
  // The next complete message, or nothing until more bytes arrive.
  std::optional<Message> next();
  bool broken() const { return broken_; }
  // Whether bytes of an incomplete message are left.
  bool has_partial() const { return position_ < buffer_.size(); }

 private:
  std::string buffer_;
  std::size_t position_ = 0;
  bool broken_ = false;
};

}  // namespace runner
